#pragma once

#include "ControlReplyReader.h"
#include "NetworkJudge.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalSocket;
class QTimer;

// The application's control connection to the Tor it started, over Tor's Unix control socket. open()
// connects (the socket appears shortly after Tor starts, so it tries again within a bound),
// authenticates by SAFECOOKIE with the cookie Tor wrote beside the socket, takes ownership of Tor
// at once (Tor then exits when this connection closes) and subscribes to the events that say
// whether Tor can reach the network (NetworkJudge reads them). Commands go one at a time; a reply not seen
// within ReplyTimeout, or anything the reply reader refuses, ends the connection with failed().
class TorControl : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds ReplyTimeout{10000};

    explicit TorControl(QObject* parent = nullptr);
    ~TorControl() override;

    void open(const QString& socketPath, const QString& cookieFile, std::chrono::milliseconds bound);
    // Closes the connection without a word; a Tor that was owned by it exits.
    void close();
    bool isReady() const { return m_step == Step::Ready; }
    // Asks Tor for new circuits (SIGNAL NEWNYM); newIdentityTaken or failed answers. False when not ready.
    bool newIdentity();
    // Event kinds wanted beside the connection's own (BW, CIRC...), from now until changed: sent at
    // once when ready, else with the subscription that makes the connection ready.
    void setExtraEvents(const QList<QByteArray>& kinds);
    // GETINFO keys (blank-separated); answer gets Tor's reply, whatever its status. False when not
    // ready or a key holds anything but a key's characters.
    bool getInfo(const QByteArray& keys, std::function<void(const ControlReply&)> answer);

signals:
    // Authenticated, owner of Tor, subscribed.
    void ready();
    // The connection could not be had or has ended; reason is one line for the log.
    void failed(const QString& reason);
    // Tor says it can (up) or cannot reach the network.
    void networkChanged(bool up);
    // Tor accepted SIGNAL NEWNYM.
    void newIdentityTaken();
    // Tor rate-limits NEWNYM: the new circuits come in that many seconds.
    void newIdentityDelayed(int seconds);
    // Every asynchronous event Tor sends, as it comes, read into its words and values.
    void eventReceived(const ControlLine& event);

private:
    enum class Step { Closed, Connecting, Authenticating, Ready, Failed };
    using Handler = std::function<void(const ControlReply&)>;

    void tryConnect();
    void send(const QByteArray& command, Handler handler);
    void readReplies();
    void handleEvent(const ControlReply& event);
    void authenticate(const ControlReply& protocolInfo);
    void answerChallenge(const ControlReply& reply);
    void subscribe();
    // Moves on when the reply is 250, fails with what otherwise.
    Handler expectOk(const QString& what, std::function<void()> then);
    void fail(const QString& reason);
    QByteArray setEventsCommand() const;

    QLocalSocket* m_socket;
    QTimer* m_replyTimer;
    QString m_socketPath;
    QString m_cookieFile;
    QDeadlineTimer m_connectDeadline;
    Step m_step = Step::Closed;
    ControlReplyReader m_reader;
    QList<Handler> m_pending;
    QByteArray m_cookie;
    QByteArray m_clientNonce;
    NetworkJudge m_network;
    QList<QByteArray> m_extraEvents;
};
