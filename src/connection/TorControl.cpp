/*
 * Drives one control connection to Tor through a fixed chain of steps. It connects with retries
 * until a deadline, then sends PROTOCOLINFO, then runs the SAFECOOKIE challenge, where Tor proves
 * it knows the cookie before the client does. After that come AUTHENTICATE, TAKEOWNERSHIP,
 * SETEVENTS and a GETINFO orconn-status that seeds NetworkJudge, and only then is the step Ready.
 * Each command queues a handler in m_pending, and readReplies hands each non-event reply to the
 * oldest handler, so replies must come back in command order; events bypass the queue. fail emits
 * failed at most once per open.
 */
#include "TorControl.h"

#include "ControlLine.h"
#include "SafeCookie.h"

#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// What the connection itself follows: whether Tor can reach the network, and NEWNYM's rate limit.
const QByteArray BaseEvents = "STATUS_CLIENT NETWORK_LIVENESS ORCONN NOTICE";

} // namespace

TorControl::TorControl(QObject* parent)
    : QObject(parent)
    , m_socket(new QLocalSocket(this))
    , m_replyTimer(new QTimer(this)) {
    // Each send restarts this single-shot timer, so it measures from the latest command.
    // readReplies stops it once no handler is waiting.
    m_replyTimer->setSingleShot(true);
    m_replyTimer->setInterval(ReplyTimeout);
    connect(m_replyTimer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("Tor did not answer on its control connection")); });
    connect(m_socket, &QLocalSocket::connected, this, [this] {
        m_step = Step::Authenticating;
        send("PROTOCOLINFO 1", [this](const ControlReply& reply) { authenticate(reply); });
    });
    connect(m_socket, &QLocalSocket::readyRead, this, &TorControl::readReplies);
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        // The socket is not there yet, or nobody listens on it yet.
        if (m_step == Step::Connecting && !m_connectDeadline.hasExpired()) {
            // The step is checked again when the timer fires, so that a close or fail in the
            // meantime does not start a new attempt.
            QTimer::singleShot(100ms, this, [this] {
                if (m_step == Step::Connecting)
                    tryConnect();
            });
            return;
        }
        // Past the deadline, a Connecting connection fails. Once past Connecting, any socket error
        // ends the connection, and errors after Closed or Failed are ignored.
        if (m_step == Step::Connecting)
            fail(QStringLiteral("Tor opened no control socket at %1 in time").arg(m_socketPath));
        else if (m_step != Step::Closed && m_step != Step::Failed)
            fail(QStringLiteral("Tor's control connection has closed: %1").arg(m_socket->errorString()));
    });
}

TorControl::~TorControl() {
    close();
}

void TorControl::open(const QString& socketPath, const QString& cookieFile, std::chrono::milliseconds bound) {
    // Calling open on a live connection first closes it, which drops pending handlers and any
    // half-read reply.
    close();
    m_socketPath = socketPath;
    m_cookieFile = cookieFile;
    m_connectDeadline.setRemainingTime(bound);
    m_step = Step::Connecting;
    tryConnect();
}

void TorControl::tryConnect() {
    m_socket->abort();
    m_socket->connectToServer(m_socketPath);
}

void TorControl::close() {
    // Closed is set before abort, so if the errorOccurred handler is reached during abort, it
    // neither retries nor fails.
    m_step = Step::Closed;
    m_replyTimer->stop();
    m_pending.clear();
    m_reader = ControlReplyReader();
    m_socket->abort();
}

bool TorControl::newIdentity() {
    if (!isReady())
        return false;
    send("SIGNAL NEWNYM", expectOk(QStringLiteral("SIGNAL NEWNYM"), [this] { emit newIdentityTaken(); }));
    return true;
}

// An unchanged list sends nothing. When not ready, the list is only stored, and subscribe builds
// its SETEVENTS from it.
void TorControl::setExtraEvents(const QList<QByteArray>& kinds) {
    if (kinds == m_extraEvents)
        return;
    m_extraEvents = kinds;
    if (isReady())
        send(setEventsCommand(), expectOk(QStringLiteral("SETEVENTS"), [] {}));
}

bool TorControl::getInfo(const QByteArray& keys, std::function<void(const ControlReply&)> answer) {
    // The pattern admits no CR or LF, so keys cannot end the GETINFO line and start another
    // command. An empty key text fails too. Example: "version" passes, but "version\r\nX" is
    // refused.
    static const QRegularExpression keyCharacters(QStringLiteral(R"(^[A-Za-z0-9_./:$~= -]+$)"));
    if (!isReady() || !keyCharacters.match(QString::fromLatin1(keys)).hasMatch())
        return false;
    send("GETINFO " + keys, std::move(answer));
    return true;
}

QByteArray TorControl::setEventsCommand() const {
    // With the extra kinds BW and CIRC, this gives "SETEVENTS STATUS_CLIENT NETWORK_LIVENESS
    // ORCONN NOTICE BW CIRC". SETEVENTS replaces Tor's whole event set, so the base kinds are
    // repeated every time.
    QByteArray command = "SETEVENTS " + BaseEvents;
    for (const QByteArray& kind : m_extraEvents)
        command += ' ' + kind;
    return command;
}

void TorControl::fail(const QString& reason) {
    if (m_step == Step::Closed || m_step == Step::Failed)
        return;
    // close runs first, and the step is set to Failed only afterwards, so later calls return early
    // and isReady stays false.
    close();
    m_step = Step::Failed;
    emit failed(reason);
}

void TorControl::send(const QByteArray& command, Handler handler) {
    m_pending.append(std::move(handler));
    m_socket->write(command + "\r\n");
    m_replyTimer->start();
}

void TorControl::readReplies() {
    while (m_socket->bytesAvailable() > 0 && m_step != Step::Closed && m_step != Step::Failed) {
        if (!m_reader.feed(m_socket->read(64 * 1024)))
            return fail(m_reader.error());
        while (auto reply = m_reader.next()) {
            if (reply->isEvent()) {
                handleEvent(*reply);
                continue;
            }
            if (m_pending.isEmpty())
                return fail(QStringLiteral("Tor's control connection sent a reply nobody asked for"));
            // The handler is taken off the queue before it runs, so any command it sends queues
            // behind the remaining ones.
            const Handler handler = m_pending.takeFirst();
            if (m_pending.isEmpty())
                m_replyTimer->stop();
            handler(*reply);
            // A handler may have failed or closed the connection; after that, the loop must not
            // touch the reader again.
            if (m_step == Step::Closed || m_step == Step::Failed)
                return;
        }
    }
}

void TorControl::handleEvent(const ControlReply& event) {
    const QByteArray text = event.firstText();
    const auto line = ControlLine::parse(text);
    if (!line || line->words.isEmpty())
        return;
    // eventReceived goes out first. A slot connected to it may close the connection, hence the
    // step check before the event is read any further.
    emit eventReceived(*line);
    if (m_step == Step::Closed || m_step == Step::Failed)
        return;
    if (line->words.first() == "NOTICE") {
        // Example: "NOTICE Rate limiting NEWNYM request: delaying by 7 second(s)" emits
        // newIdentityDelayed(7).
        static const QRegularExpression delay(
            QStringLiteral("^NOTICE Rate limiting NEWNYM request: delaying by (\\d+) second"));
        const QRegularExpressionMatch match = delay.match(QString::fromLatin1(text));
        if (match.hasMatch())
            emit newIdentityDelayed(match.captured(1).toInt());
    } else if (const std::optional<bool> up = m_network.read(*line)) {
        emit networkChanged(*up);
    }
}

TorControl::Handler TorControl::expectOk(const QString& what, std::function<void()> then) {
    // The refusal message carries the status and at most 200 bytes of the reply's first text.
    return [this, what, then](const ControlReply& reply) {
        if (!reply.isOk())
            return fail(QStringLiteral("Tor refused %1: %2 %3")
                            .arg(what)
                            .arg(reply.status)
                            .arg(QString::fromLatin1(reply.firstText().left(200))));
        then();
    };
}

void TorControl::authenticate(const ControlReply& protocolInfo) {
    bool safeCookie = false;
    // If several AUTH lines come, the last one decides. METHODS is a comma list such as
    // COOKIE,SAFECOOKIE.
    for (const ControlReply::Line& line : protocolInfo.lines) {
        const auto words = ControlLine::parse(line.text);
        if (words && words->words.value(0) == "AUTH")
            safeCookie = words->values.value("METHODS").split(',').contains("SAFECOOKIE");
    }
    if (!protocolInfo.isOk() || !safeCookie)
        return fail(QStringLiteral("Tor's control connection does not offer SAFECOOKIE authentication"));

    // The cookie is read from where Tor was told to write it, never from a path the socket names.
    QFile file(m_cookieFile);
    // One byte more than the cookie size is read, so a longer file shows up as a wrong size rather
    // than being cut to fit.
    m_cookie = file.open(QIODevice::ReadOnly) ? file.read(SafeCookie::CookieSize + 1) : QByteArray();
    if (m_cookie.size() != SafeCookie::CookieSize)
        return fail(
            QStringLiteral("Tor's control cookie %1 cannot be read or is not 32 bytes").arg(m_cookieFile));
    m_clientNonce = SafeCookie::clientNonce();
    send("AUTHCHALLENGE SAFECOOKIE " + m_clientNonce.toHex(),
         [this](const ControlReply& reply) { answerChallenge(reply); });
}

void TorControl::answerChallenge(const ControlReply& reply) {
    const auto challenge = reply.isOk() ? SafeCookie::readChallenge(reply.firstText()) : std::nullopt;
    if (!challenge)
        return fail(QStringLiteral("Tor's control connection sent no usable AUTHCHALLENGE answer"));
    // Whoever listens on the socket must prove it knows the cookie before we prove we do.
    if (!SafeCookie::sameHash(challenge->serverHash,
                              SafeCookie::serverHash(m_cookie, m_clientNonce, challenge->serverNonce)))
        return fail(QStringLiteral("Tor's control connection does not know the cookie"));
    const QByteArray hash = SafeCookie::clientHash(m_cookie, m_clientNonce, challenge->serverNonce);
    // The cookie is wiped once the client hash is made.
    m_cookie.fill('\0');
    // The chain continues only on 250 replies: AUTHENTICATE, then TAKEOWNERSHIP, then subscribe.
    send("AUTHENTICATE " + hash.toHex(), expectOk(QStringLiteral("AUTHENTICATE"), [this] {
             send("TAKEOWNERSHIP", expectOk(QStringLiteral("TAKEOWNERSHIP"), [this] { subscribe(); }));
         }));
}

void TorControl::subscribe() {
    // NetworkJudge is reset so that state from an earlier connection does not carry into this one.
    m_network = NetworkJudge();
    send(setEventsCommand(), expectOk(QStringLiteral("SETEVENTS"), [this] {
             // The relay connections Tor opened before the events began.
             send("GETINFO orconn-status", [this](const ControlReply& reply) {
                 if (!reply.isOk())
                     return fail(QStringLiteral("Tor refused GETINFO orconn-status: %1").arg(reply.status));
                 m_network.seed(reply);
                 // Ready is set only after seeding, so newIdentity, getInfo and setExtraEvents
                 // treat the connection as not ready until the relay state is known.
                 m_step = Step::Ready;
                 emit ready();
             });
         }));
}
