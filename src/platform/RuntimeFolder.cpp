/*
 * Picks the per-user session folder in three steps. It takes the preferred name when mkdir makes
 * it or finds it already private. Otherwise it takes an existing private sibling with a
 * six-character suffix, or else a fresh one from mkdtemp.
 */
#include "RuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

bool isPrivateFolder(const QString& path) {
    struct stat st {};
    // lstat does not follow a link, so a link to a private folder is refused; mask 077 covers
    // every group and other permission bit.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

QString runtimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString place = !runtime.isEmpty() && QFileInfo(runtime).isDir()
                              ? runtime + QStringLiteral("/brackenfold")
                              : QStringLiteral("%1/brackenfold-%2").arg(QDir::tempPath()).arg(::getuid());
    const QByteArray name = QFile::encodeName(place);
    // EEXIST still needs the privacy check, as an existing name may be a link or another user's
    // folder.
    if ((::mkdir(name.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(place))
        return place;

    // The name is somebody else's, a link, or open to others: it is left alone.
    const QFileInfo info(place);
    const QString prefix = info.fileName() + u'.';
    const QStringList candidates =
        QDir(info.path())
            .entryList({prefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QString& candidate : candidates) {
        const QString path = info.path() + u'/' + candidate;
        // The six extra characters match mkdtemp's XXXXXX, e.g. brackenfold-1000.a1B2c3 for the
        // prefix brackenfold-1000.
        if (candidate.size() == prefix.size() + 6 && isPrivateFolder(path))
            return path;
    }
    QByteArray fresh = name + ".XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr)
        return QString();
    return QFile::decodeName(fresh);
}
