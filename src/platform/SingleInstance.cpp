/*
 * Keeps one instance per user with an flock on a lock file, and passes a restore request over a
 * Unix socket; both live in the runtime folder. acquire is called first, and when it fails the
 * caller uses signalWindow to reach the running instance, whose window has called listen. listen
 * puts a notifier on the listening socket. acceptConnection gives each accepted peer of this user
 * its own notifier, and a read of exactly the message text emits restoreRequested.
 */
#include "SingleInstance.h"

#include "RuntimeFolder.h"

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

// The socket's address; false when the path does not fit (107 bytes).
bool socketAddress(const QByteArray& path, sockaddr_un& addr, socklen_t& length) {
    // Zeroing leaves sun_path NUL-terminated after the copy, and the length counts that NUL. A
    // path that leaves no room for the NUL is refused.
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

bool peerIsThisUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the credentials of the process at the other end, so both sender and
    // listener drop peers of other users.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Whether something listens on the socket at addr.
bool isAnswered(const sockaddr_un& addr, socklen_t length) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    // Only ECONNREFUSED proves nobody listens. Any other failure, or no socket at all, counts as
    // answered, so listen does not unlink a path it could not probe.
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 || errno != ECONNREFUSED;
    ::close(fd);
    return answered;
}

QByteArray messageText() {
    // The message is the decimal RestoreMessage followed by a newline, "32868\n".
    return QByteArray::number(SingleInstance::RestoreMessage) + '\n';
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_socketPath.constData());
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockFilePath() {
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString()
                            : folder + u'/' + QString::fromLatin1(LockName) + QStringLiteral(".lock");
}

QByteArray SingleInstance::socketName(const QString& caption) {
    // In the private runtime folder, where nobody else can take the name or connect.
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return {};
    QString name = caption;
    name.replace(u'/', u'_');
    return QFile::encodeName(folder + u'/' + name + QStringLiteral(".socket"));
}

bool SingleInstance::acquire() {
    if (m_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(lockFilePath());
    if (path.isEmpty())
        return true; // no private folder for a lock: run, rather than refuse to start
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true; // no lock can be had at all: run, rather than refuse to start
    // LOCK_NB makes a held lock fail at once instead of waiting. The kernel drops the lock when
    // the descriptor closes, so m_lockFd must stay open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

bool SingleInstance::signalWindow(const QString& caption) {
    sockaddr_un addr;
    socklen_t len = 0;
    if (!socketAddress(socketName(caption), addr, len))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool sent = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && peerIsThisUser(fd)) {
        const QByteArray message = messageText();
        // MSG_NOSIGNAL turns a receiver that closed early into an error instead of SIGPIPE; only a
        // complete send counts.
        sent = ::send(fd, message.constData(), message.size(), MSG_NOSIGNAL) == message.size();
    }
    ::close(fd);
    return sent;
}

bool SingleInstance::listen(const QString& caption) {
    if (m_listenFd >= 0)
        return true;
    sockaddr_un addr;
    socklen_t len = 0;
    if (!socketAddress(socketName(caption), addr, len))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    // bind never reuses an existing path, so the stale socket file must be removed before binding
    // again.
    if (!bound && errno == EADDRINUSE && !isAnswered(addr, len)) {
        // Left by an instance that died: nobody listens there any more.
        ::unlink(addr.sun_path);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    }
    if (!bound || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    // Kept so the destructor can unlink the socket file this object created.
    m_socketPath = QByteArray(addr.sun_path);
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
        // A non-blocking read with nothing yet leaves the notifier armed for the next activation;
        // any other result ends the connection.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
        // End of stream (n == 0), an error or any other text closes the connection quietly without
        // a restore.
        if (n > 0 && QByteArray(buffer, n) == messageText())
            emit restoreRequested();
    });
}
