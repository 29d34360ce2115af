#include "SingleInstance.h"

#include "RuntimeFolder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char LockName[] = "SingleBrackenfoldRun";

// The abstract address of a name: a leading NUL, then the name, with the length counting both.
socklen_t abstractAddress(const QByteArray& name, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const size_t length = std::min<size_t>(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.constData(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool peerIsThisUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

QByteArray messageText() {
    return QByteArray::number(SingleInstance::RestoreMessage) + '\n';
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockFilePath() {
    return runtimePath(QString::fromLatin1(LockName), QStringLiteral(".lock"));
}

QByteArray SingleInstance::socketName(const QString& caption) {
    // The user and the runtime folder are part of the name: users on one machine, and sessions
    // with their own runtime folders, never hear each other's messages.
    const QByteArray folderHash =
        QCryptographicHash::hash(lockFilePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    return caption.toUtf8() + '.' + QByteArray::number(getuid()) + '.' + folderHash;
}

bool SingleInstance::acquire() {
    if (m_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true; // no lock can be had at all: run, rather than refuse to start
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

bool SingleInstance::signalWindow(const QString& caption) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr;
    const socklen_t len = abstractAddress(socketName(caption), addr);
    bool sent = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && peerIsThisUser(fd)) {
        const QByteArray message = messageText();
        sent = ::send(fd, message.constData(), message.size(), MSG_NOSIGNAL) == message.size();
    }
    ::close(fd);
    return sent;
}

bool SingleInstance::listen(const QString& caption) {
    if (m_listenFd >= 0)
        return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr;
    const socklen_t len = abstractAddress(socketName(caption), addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection() {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (!peerIsThisUser(fd)) {
        ::close(fd);
        return;
    }
    // The sender writes its few bytes right after connecting; wait for them briefly, never long.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, fd] {
        char buffer[32];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
        if (n > 0 && QByteArray(buffer, n) == messageText())
            emit restoreRequested();
    });
}
