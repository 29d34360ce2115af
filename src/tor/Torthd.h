#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <chrono>

// The Tor runner: starts "tor " + the argument text with its standard output and error in one pipe
// and its private torrc lines on descriptor 3, and hands every chunk it reads over through output().
// Its receiver connects with Qt::BlockingQueuedConnection, so the runner waits until the chunk has
// been dealt with on the user-interface thread before it reads again. Once told that the connection
// is up it stops handing over, but goes on reading and discarding Tor's output so Tor never stalls on
// a full pipe, keeping only Tor's last warning. When the output ends — Tor exited by itself or was
// ended — ended() says so, with that warning. It never ends Tor itself.
//
// A runner owns itself: nobody keeps a pointer to it beyond a hand-over, and it is deleted once its
// thread has finished. Its thread begins at start(), once its signals are connected.
class TthdTor : public QThread {
    Q_OBJECT

public:
    static constexpr int BufferSize = 4096;

    // privateConfig: the torrc lines Tor reads from /dev/fd/3.
    TthdTor(const QString& torArgs, const QByteArray& privateConfig);
    ~TthdTor() override;

    // The connection is up: called during a hand-over, after which nothing more is handed over.
    void ShowConnected();

    // Runners that exist (their thread running or not yet deleted); user-interface thread only.
    static int liveCount();
    // Lets the runners finish their last hand-overs and end, within the bound; true when none is left.
    // Runs the event loop meanwhile, without user input.
    static bool waitForAll(std::chrono::milliseconds bound);

signals:
    // All emitted from the runner's thread, in this order: started (or nothing when Tor could not be
    // started), output for each chunk, ended once.
    void started(qint64 pid);
    void output(const QString& chunk);
    // Tor's output has ended: Tor exited, or never started (startError then says why). lastWarning is
    // the last warning or error line Tor wrote, without its time stamp.
    void ended(const QString& lastWarning, const QString& startError);
    // What the user must be told at once in a message box (no pipe could be made); before ended.
    void failed(const QString& message);

protected:
    void run() override;

private:
    QString m_strOutput;
    QString m_strTorArgs;
    bool m_bConnected = false;
    QByteArray m_privateConfig;
};
