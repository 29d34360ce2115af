#pragma once

#include "BootstrapView.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

// A window stand-in that records what the runner and the monitor do to it, and on which thread.
class RecordingView : public BootstrapView {
public:
    void appendLog(const QString& text) override {
        check();
        log << text;
    }
    void setStatusText(const QString& text) override {
        check();
        status = text;
    }
    void setProgress(int position) override {
        check();
        progress = position;
    }
    void showConnected() override {
        check();
        ++connected;
    }
    // False whenever current is false, whatever attempt is asked about; otherwise only attempt 1
    // matches unless the test changes currentAttempt.
    bool isCurrentAttempt(quint64 attempt) const override { return current && attempt == currentAttempt; }
    bool usesBridges() const override { return bridges; }
    void torStarted(quint64 attempt, qint64 pid) override {
        check();
        startedAttempt = attempt;
        torPid = pid;
    }
    void torOutputEnded(quint64 attempt, const QString& lastWarning, const QString& startError) override {
        check();
        endedAttempt = attempt;
        ++ended;
        warning = lastWarning;
        error = startError;
    }

    // The chunks handed over: every log entry after a separator.
    QStringList chunks() const {
        QStringList result;
        // Reads log as separator, chunk pairs. With 5 entries, i = 0 and i = 2 take entries 1 and
        // 3, and i = 4 stops because 5 < 5 fails, so an unpaired last entry is dropped.
        for (qsizetype i = 0; i + 1 < log.size(); i += 2)
            result << log[i + 1];
        return result;
    }

    QStringList log;
    QString status;
    // -1 means setProgress was never called; 0 in torPid or startedAttempt likewise means
    // torStarted never came.
    int progress = -1;
    int connected = 0;
    int wrongThread = 0;
    bool current = true;
    bool bridges = false;
    quint64 currentAttempt = 1;
    quint64 startedAttempt = 0;
    qint64 torPid = 0;
    quint64 endedAttempt = 0;
    int ended = 0;
    QString warning;
    QString error;

private:
    void check() {
        // Compares against the thread that owns the QCoreApplication, so an application object
        // must exist before any override runs.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++wrongThread;
    }
};
