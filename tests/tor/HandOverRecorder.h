#pragma once

#include "BootstrapMonitor.h"
#include "Torthd.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

// Receives a runner's signals as the connection does, on the user-interface thread: each hand-over
// blocks the runner until it has been recorded, and a chunk that reads as connected tells the runner
// so. Records what it got and on which thread.
class HandOverRecorder : public QObject {
public:
    // Connects to the runner and starts it.
    explicit HandOverRecorder(TthdTor* runner) {
        connect(
            runner, &TthdTor::started, this,
            [this](qint64 pid) {
                check();
                torPid = pid;
            },
            Qt::BlockingQueuedConnection);
        connect(
            runner, &TthdTor::output, this,
            [this, runner](const QString& chunk) {
                check();
                chunks << chunk;
                const Bootstrap::Reading reading = Bootstrap::readChunk(chunk);
                if (reading.status)
                    status = *reading.status;
                if (reading.progress)
                    progress = *reading.progress;
                if (reading.connected) {
                    ++connected;
                    runner->ShowConnected();
                }
            },
            Qt::BlockingQueuedConnection);
        connect(
            runner, &TthdTor::ended, this,
            [this](const QString& lastWarning, const QString& startError) {
                check();
                ++ended;
                warning = lastWarning;
                error = startError;
            },
            Qt::BlockingQueuedConnection);
        connect(runner, &TthdTor::failed, this, [this](const QString& message) { failures << message; });
        runner->start();
    }

    QStringList chunks;
    QString status;
    int progress = -1;
    int connected = 0;
    int wrongThread = 0;
    qint64 torPid = 0;
    int ended = 0;
    QString warning;
    QString error;
    QStringList failures;

private:
    void check() {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++wrongThread;
    }
};
