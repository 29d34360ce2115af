#pragma once

#include <QString>
#include <QtGlobal>

// What the Tor runner and the bootstrap monitor change in the window. The main window implements it;
// the runner only talks to it on the user-interface thread, during a hand-over.
//
// Every runner belongs to one connection attempt. Once that attempt is over (Stop, the timeout, a
// failure), its output may still be logged but must not change the look.
class BootstrapView {
public:
    virtual ~BootstrapView() = default;

    virtual void appendLog(const QString& text) = 0;
    virtual void setStatusText(const QString& text) = 0;
    virtual void setProgress(int position) = 0;
    // The connected state of the window and the tray icon; the connect timer is disarmed.
    virtual void showConnected() = 0;

    // Whether the attempt is still the one the window shows.
    virtual bool isCurrentAttempt(quint64 attempt) const = 0;
    // The runner has started Tor, whose process id this is; from now on the window owns its end.
    virtual void torStarted(quint64 attempt, qint64 pid) = 0;
    // Tor's output has ended: Tor exited, or never started (startError then says why).
    // lastWarning is the last warning or error line Tor wrote, without its time stamp.
    virtual void torOutputEnded(quint64 attempt, const QString& lastWarning, const QString& startError) = 0;

protected:
    BootstrapView() = default;
    BootstrapView(const BootstrapView&) = default;
    BootstrapView& operator=(const BootstrapView&) = default;
};
