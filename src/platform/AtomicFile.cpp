#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file a write lands in. A symbolic link (a settings file kept in a dotfiles folder) is followed
// to the file it names, which is replaced, so the link stays a link. Empty for a loop of links.
QByteArray followLinks(QByteArray path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
        if (n <= 0 || n >= target.size())
            return {};
        target.truncate(n);
        if (!target.startsWith('/'))
            target = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath()) + '/' + target;
        path = target;
    }
    return {};
}

} // namespace

bool replaceFileAtomically(const QString& path, const QByteArray& content) {
    const QByteArray target = followLinks(QFile::encodeName(QFileInfo(path).absoluteFilePath()));
    if (target.isEmpty())
        return false;
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(target)).absolutePath());
    struct stat old {};
    if (::stat(target.constData(), &old) == 0 && !S_ISREG(old.st_mode))
        return false;

    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp makes the file 0600 already; the mode is set again so no umask or default can widen it.
    bool ok =
        ::fchmod(fd, 0600) == 0 && writeAll(fd, content.constData(), content.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    syncFolder(folder);
    return true;
}
