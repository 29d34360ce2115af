#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (logout, kill, systemd), SIGINT (Ctrl-C) and SIGHUP (the terminal went away) would end the
// process on the spot, without the Stop that ends the child programs. Once installed, the handler
// only writes the signal's number into a pipe; the event loop reads it and emits received(), where
// the application closes as its Exit does.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers (once per process) and listens on the pipe.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signal);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
