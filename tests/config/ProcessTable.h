#pragma once

#include <QFile>
#include <QList>

#include <sys/types.h>

// What /proc says about the processes a test started.
namespace ProcessTable {

// The children that parent's main thread started (the lookup starts its script's process there).
inline QList<pid_t> childrenOf(pid_t parent) {
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
    QList<pid_t> children;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& pid : file.readAll().split(' ')) {
            if (pid.toInt() > 0)
                children << pid.toInt();
        }
    }
    return children;
}

// True while the process exists and is not a zombie.
inline bool isRunning(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": the name may hold blanks and parentheses, the last ")" ends it.
    const QByteArray line = stat.readAll();
    return line.at(line.lastIndexOf(')') + 2) != 'Z';
}

} // namespace ProcessTable
