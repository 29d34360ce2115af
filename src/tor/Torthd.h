#pragma once

#include <QList>
#include <QString>
#include <QThread>

#include <chrono>

class BootstrapView;

// The Tor runner: starts "tor " + the argument text with its standard output and error in one pipe,
// and hands every chunk it reads to the user-interface thread, waiting until HandleTorOutput has
// dealt with it there. Once the connection is up it stops handing over, but goes on reading and
// discarding Tor's output so Tor never stalls on a full pipe; it ends when Tor's output ends, that is
// when Tor has been ended by name. It never ends Tor itself.
//
// A runner owns itself: nobody keeps a pointer to it, and it is deleted once its thread has finished.
class TthdTor : public QThread {
    Q_OBJECT

public:
    static constexpr int BufferSize = 4096;

    TthdTor(bool createSuspended, const QString& torArgs, BootstrapView* view);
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

    QString m_strOutput;
    QString m_strTorArgs;
    bool m_bConnected = false;
    BootstrapView* m_view;
};
