/*
 * Decides whether a process listens on a TCP port by matching LISTEN socket inodes from
 * /proc/net/tcp and tcp6 with the socket links in /proc/<pid>/fd. waitUntilListening repeats that
 * check with growing pauses until the port is listened on, the child has exited or the bound has
 * passed. isFree and firstFree test ports by binding a throwaway socket on IPv4 loopback.
 */
#include "ListeningSocket.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ListeningSocket {

namespace {

// The inodes of the sockets listening on the port, from /proc/net/tcp and tcp6: "sl local_address
// rem_address st ... inode", local_address being hex address ":" hex port, state 0A being LISTEN.
QSet<QByteArray> listeningInodes(quint16 port) {
    QSet<QByteArray> inodes;
    // Port 9050 becomes "235A". Padding to four digits matches the table's fixed-width port field.
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // simplified collapses the runs of spaces that align the columns, so fields[3] is the
            // state and fields[9] the inode.
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 10 || fields[3] != "0A")
                continue;
            // The ':' in front ties the match to the port part of the local address.
            if (fields[1].endsWith(':' + portHex))
                inodes.insert(fields[9]);
        }
    }
    return inodes;
}

} // namespace

bool isListening(pid_t pid, quint16 port) {
    const QSet<QByteArray> inodes = listeningInodes(port);
    // With no listening socket on the port, the descriptor scan is skipped.
    if (inodes.isEmpty())
        return false;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // Socket links point at no real file, so they look like broken links, and QDir lists those
    // only with System.
    const QStringList entries = QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        char target[64];
        const QByteArray link = QFile::encodeName(fds + u'/' + entry);
        // readlink writes no terminating zero, so only n bytes are used; a failed read gives an
        // empty text.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        // "socket:[12345]"
        const QByteArray text(target, n > 0 ? n : 0);
        if (text.startsWith("socket:[") && text.endsWith(']') &&
            inodes.contains(text.mid(8, text.size() - 9)))
            return true;
    }
    return false;
}

Wait waitUntilListening(pid_t pid, quint16 port, std::chrono::milliseconds bound,
                        const std::function<bool()>& exited) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (isListening(pid, port))
            return Wait::Listening;
        if (exited())
            return Wait::Exited;
        // The deadline is tested last, so a bound of 0 still looks once.
        if (Clock::now() >= deadline)
            return Wait::TimedOut;
        std::this_thread::sleep_for(pause);
        // The pauses run 2, 4, 8, 16, then 25 ms each time.
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
}

bool isFree(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

std::optional<quint16> firstFree(quint16 from, int count) {
    // Counting in int avoids quint16 wrap-around: from 65530 with a count of 10, the loop stops
    // after 65535.
    for (int port = from; port < from + count && port <= 65535; ++port)
        if (isFree(static_cast<quint16>(port)))
            return static_cast<quint16>(port);
    return std::nullopt;
}

} // namespace ListeningSocket
