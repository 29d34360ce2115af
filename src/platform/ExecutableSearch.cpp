/*
 * Looks up programs as Windows does. The application folder comes first (only when a
 * QCoreApplication exists), then the current folder, then each PATH entry in order. findExecutable
 * returns the first candidate that is a regular file and passes access(X_OK), as an absolute path.
 */
#include "ExecutableSearch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

QStringList pathFolders() {
    // Empty PATH entries are dropped; the current folder is searched anyway.
    return qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
}

QStringList executableSearchFolders() {
    QStringList folders;
    // applicationDirPath needs an application instance, so without one the search starts at the
    // current folder.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    folders << QDir::currentPath();
    return folders + pathFolders();
}

namespace {

QString executableAt(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    // access() asks the kernel, which knows about mount options and ACLs that the mode bits miss.
    if (::access(QFile::encodeName(path).constData(), X_OK) != 0)
        return {};
    return info.absoluteFilePath();
}

} // namespace

QString findExecutable(const QString& name, const QStringList& folders) {
    if (name.isEmpty())
        return {};
    // A relative name with a slash is resolved against the current folder by QFileInfo.
    if (name.contains(u'/'))
        return executableAt(name);
    for (const QString& folder : folders) {
        const QString found = executableAt(QDir(folder).filePath(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}
