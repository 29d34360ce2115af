#pragma once

#include "BootstrapView.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

// A window stand-in that records what the monitor does to it, and on which thread.
class RecordingView : public BootstrapView {
public:
    void appendLog(const QString& text) override
    {
        check();
        log << text;
    }
    void setStatusText(const QString& text) override
    {
        check();
        status = text;
    }
    void setProgress(int position) override
    {
        check();
        progress = position;
    }
    void showConnected() override
    {
        check();
        ++connected;
    }

    // The chunks handed over: every log entry after a separator.
    QStringList chunks() const
    {
        QStringList result;
        for (qsizetype i = 0; i + 1 < log.size(); i += 2)
            result << log[i + 1];
        return result;
    }

    QStringList log;
    QString status;
    int progress = -1;
    int connected = 0;
    int wrongThread = 0;

private:
    void check()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++wrongThread;
    }
};
