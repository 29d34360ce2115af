#pragma once

// Small file and environment helpers shared by the Qt tests.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace TestFiles {

inline QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Points the application's per-user folders (settings, instance lock) into a temporary folder,
// so a test never meets the settings or the running instance of the person at the machine.
inline void usePrivateUserFolders(const QTemporaryDir& dir) {
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
}

// A runtime folder of the test's own (0700, as the application demands): Tor's control socket and
// the instance lock go there, so two tests running at once never meet each other's.
inline bool usePrivateRuntimeFolder(const QString& path) {
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
    return QDir().mkpath(path) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The settings file under usePrivateUserFolders(dir), with its folders made private, as the
// application makes them.
inline QString settingsFile(const QTemporaryDir& dir) {
    const QString folder = dir.filePath(QStringLiteral("config/Orlenmoor/Brackenfold"));
    QDir().mkpath(folder);
    for (const QString& level : {QStringLiteral("config"), QStringLiteral("config/Orlenmoor"),
                                 QStringLiteral("config/Orlenmoor/Brackenfold")})
        QFile::setPermissions(dir.filePath(level), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder + QStringLiteral("/Brackenfold.ini");
}

} // namespace TestFiles
