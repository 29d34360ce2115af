#pragma once

#include <QString>

// What the bootstrap monitor changes in the window. The main window implements it; the runner
// only talks to it on the user-interface thread.
class BootstrapView {
public:
    virtual ~BootstrapView() = default;

    virtual void appendLog(const QString& text) = 0;
    virtual void setStatusText(const QString& text) = 0;
    virtual void setProgress(int position) = 0;
    // The connected state of the window and the tray icon; the connect timer is disarmed.
    virtual void showConnected() = 0;

protected:
    BootstrapView() = default;
    BootstrapView(const BootstrapView&) = default;
    BootstrapView& operator=(const BootstrapView&) = default;
};
