#include "AppDataFolder.h"

#include <QDir>
#include <QFileInfo>

std::optional<QString> applicationDataFolder() {
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || QDir::isRelativePath(home))
            return std::nullopt;
        folder = home + QStringLiteral("/.config");
    }
    folder = QDir::cleanPath(folder);
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return std::nullopt;
    return folder;
}
