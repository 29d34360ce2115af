#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <chrono>

class BootstrapView;

// The Tor runner: starts "tor " + the argument text with its standard output and error in one pipe
// and its private torrc lines on descriptor 3, tells the window Tor's pid, and hands every chunk it
// reads to the user-interface thread, waiting until HandleTorOutput has dealt with it there. Once the
// connection is up it stops handing over, but goes on reading and discarding Tor's output so Tor
// never stalls on a full pipe, keeping only Tor's last warning. When the output ends — Tor exited by
// itself or was ended — it tells the window, with that warning. It never ends Tor itself.
//
// A runner owns itself: nobody keeps a pointer to it, and it is deleted once its thread has finished.
class TthdTor : public QThread {
    Q_OBJECT

public:
    static constexpr int BufferSize = 4096;

    // privateConfig: the torrc lines Tor reads from /dev/fd/3. attempt: the connection attempt this
    // runner serves; its output changes the window only while the window says it is current.
    TthdTor(bool createSuspended, const QString& torArgs, const QByteArray& privateConfig, quint64 attempt,
            BootstrapView* view);
    ~TthdTor() override;

    // Run on the user-interface thread during a hand-over.
    void HandleTorOutput();
    void ShowConnected();

    // Runners that exist (their thread running or not yet deleted); user-interface thread only.
    static int liveCount();
    // The window is going away: no runner may reach it any more.
    static void forgetView(BootstrapView* view);
    // Lets the runners finish their last hand-overs and end, within the bound; true when none is left.
    // Runs the event loop meanwhile, without user input.
    static bool waitForAll(std::chrono::milliseconds bound);

protected:
    void run() override;

private:
    void handOver();
    void reportStarted(qint64 pid);
    void reportEnded(const QString& lastWarning, const QString& startError);

    QString m_strOutput;
    QString m_strTorArgs;
    bool m_bConnected = false;
    QByteArray m_privateConfig;
    quint64 m_attempt;
    BootstrapView* m_view;
};
