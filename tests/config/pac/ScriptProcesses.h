#pragma once

#include "ProcessTable.h"

#include <QFile>
#include <QList>

#include <sys/types.h>

// What /proc says about the processes a lookup started to run its script.
namespace ScriptProcesses {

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
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    const auto stat = ProcessTable::parseStat(std::string_view(text.constData(), size_t(text.size())));
    return stat && stat->state != 'Z';
}

} // namespace ScriptProcesses
