/*
 * Finds the per-user application data folder and creates any missing levels with owner-only
 * access.
 */
#include "AppDataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

bool makePrivateFolder(const QString& path) {
    // mkdir fails on a path that exists, so an existing folder still counts as made.
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || QFileInfo(path).isDir();
}

bool isOpenToOthers(const QString& path) {
    struct stat st {};
    // A path that cannot be stat'ed counts as closed to others.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 077) != 0;
}

std::optional<QString> applicationDataFolder() {
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || QDir::isRelativePath(home))
            return std::nullopt;
        folder = home + QStringLiteral("/.config");
    }
    folder = QDir::cleanPath(folder);
    if (QFileInfo(folder).isDir())
        return folder;
    // The missing levels, outermost first, each made for this user alone.
    QStringList missing;
    // Walks up from the folder until a level exists; when only HOME exists, missing holds
    // HOME/.config alone.
    for (QString level = folder; !QFileInfo(level).exists() && level != QDir::rootPath();
         level = QFileInfo(level).path())
        missing.prepend(level);
    for (const QString& level : std::as_const(missing))
        if (!makePrivateFolder(level))
            return std::nullopt;
    return QFileInfo(folder).isDir() ? std::optional<QString>(folder) : std::nullopt;
}
