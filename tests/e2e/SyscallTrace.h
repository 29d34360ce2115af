#pragma once

// What strace -ff -yy -s 0 -e trace=connect,sendto,sendmsg,sendmmsg wrote of the browser's processes
// (one trace.<thread id> file each), judged: every connect and send on an inet socket goes to the
// proxy, or is a UDP connect, which sends nothing.
#include "TestFiles.h"

#include <QDir>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace SyscallTrace {

inline const QString Proxy = QStringLiteral("127.0.0.1:6006");

// What the traced processes did with inet sockets: sends and connects that went to the proxy, UDP
// connects elsewhere (routing probes, which send nothing: what is sent on them is a send here, or
// leaves by the namespace's interface, whose packets are counted), and the rest.
struct Result {
    int proxied = 0;
    QStringList probes;
    QStringList leaks;
};

// The trace files (trace.<thread id>) of every process but the ones left out.
inline Result read(const QString& folder, const QList<qint64>& leftOut) {
    static const QRegularExpression call(
        QString::fromLatin1(R"re(^(connect|sendto|sendmsg|sendmmsg)\(\d+<([A-Za-z0-9]+):\[([^\]]*)\]>)re"));
    static const QRegularExpression v4(
        QString::fromLatin1(R"re(sin_port=htons\((\d+)\), sin_addr=inet_addr\("([^"]+)"\))re"));
    static const QRegularExpression v6(
        QString::fromLatin1(R"re(sin6_port=htons\((\d+)\).*inet_pton\(AF_INET6, "([^"]+)")re"));
    static const QRegularExpression peer(QString::fromLatin1(R"re(->([^\]]+)$)re"));
    Result trace;
    QStringList skipped;
    for (qint64 pid : leftOut) {
        for (const QString& thread :
             QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            skipped << "trace." + thread;
    }
    for (const QString& name : QDir(folder).entryList({QStringLiteral("trace.*")}, QDir::Files)) {
        if (skipped.contains(name))
            continue;
        for (const QByteArray& bytes : TestFiles::read(folder + "/" + name).split('\n')) {
            const QString line = QString::fromUtf8(bytes);
            const auto m = call.match(line);
            const bool inet = line.contains(QStringLiteral("sa_family=AF_INET"));
            if (!m.hasMatch() && !inet)
                continue;
            const QString kind = m.captured(2);
            if (!inet && !kind.startsWith(QStringLiteral("TCP")) && !kind.startsWith(QStringLiteral("UDP")))
                continue;
            QString target;
            if (const auto a = v4.match(line); a.hasMatch())
                target = a.captured(2) + ":" + a.captured(1);
            else if (const auto b = v6.match(line); b.hasMatch())
                target = "[" + b.captured(2) + "]:" + b.captured(1);
            else if (const auto c = peer.match(m.captured(3)); c.hasMatch())
                target = c.captured(1);
            if (target == Proxy)
                ++trace.proxied;
            else if (m.captured(1) == "connect" && kind.startsWith(QStringLiteral("UDP")))
                trace.probes << target;
            else
                trace.leaks << name + ": " + line.left(300);
        }
    }
    return trace;
}

} // namespace SyscallTrace
