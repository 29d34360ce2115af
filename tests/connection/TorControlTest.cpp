// The control connection against a small stand-in for Tor's control socket in a private folder:
// SAFECOOKIE both ways, ownership taken before anything else, events turned into signals, New
// Identity, and sockets that must be refused (a server that does not know the cookie, garbage, a
// line without end).
#include "TorControl.h"
#include "SafeCookie.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// How FakeTor misbehaves. Honest answers as Tor would. WrongCookie proves a cookie other than the
// one on disk. Garbage answers every line with text that is no reply. EndlessLine answers with 1
// MiB of 'x' and no line end.
enum class Mode { Honest, WrongCookie, Garbage, EndlessLine };

// Answers as Tor does and records the commands it got.
class FakeTor : public QObject {
public:
    // Writes a 32-byte cookie of 'c' next to the socket path. It does not listen yet: listen() is
    // called separately, so a test can make the socket appear late.
    FakeTor(const QString& folder, Mode mode)
        : m_mode(mode) {
        cookie = QByteArray(32, 'c');
        socketPath = folder + QStringLiteral("/control");
        cookieFile = folder + QStringLiteral("/control.authcookie");
        QFile file(cookieFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(cookie);
        // Each new connection replaces client and is wired to answer. So send and answer always
        // talk to the most recent connection.
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            client = m_server.nextPendingConnection();
            connect(client, &QLocalSocket::readyRead, this, &FakeTor::answer);
        });
    }
    bool listen() { return m_server.listen(socketPath); }
    void send(const QByteArray& bytes) { client->write(bytes); }

    QString socketPath;
    QString cookieFile;
    QByteArray cookie;
    QList<QByteArray> commands;
    // Set only by an AUTHENTICATE line: true when the client's hash matches the one computed from
    // the real cookie and both nonces.
    bool clientHashRight = false;
    QLocalSocket* client = nullptr;

private:
    // Handles every complete line waiting on the socket. Each line is recorded trimmed before it
    // is answered, so the tests can check the exact order of commands. The mode is checked before
    // the command word.
    void answer() {
        while (client->canReadLine()) {
            const QByteArray line = client->readLine().trimmed();
            commands << line;
            const QList<QByteArray> words = line.split(' ');
            if (m_mode == Mode::Garbage)
                send("this is no reply\r\n");
            else if (m_mode == Mode::EndlessLine)
                send("250-" + QByteArray(1 << 20, 'x'));
            else if (words[0] == "PROTOCOLINFO")
                send("250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"/elsewhere\"\r\n"
                     "250-VERSION Tor=\"0.4.7.13\"\r\n250 OK\r\n");
            else if (words[0] == "AUTHCHALLENGE") {
                // In "AUTHCHALLENGE SAFECOOKIE <hex>" the nonce is the third word. value() yields
                // an empty array if it is missing.
                m_clientNonce = QByteArray::fromHex(words.value(2));
                // In WrongCookie mode the server hash comes from a cookie the client does not
                // have. The client has to notice this before it answers with AUTHENTICATE.
                const QByteArray known = m_mode == Mode::WrongCookie ? QByteArray(32, 'w') : cookie;
                send("250 AUTHCHALLENGE SERVERHASH=" +
                     SafeCookie::serverHash(known, m_clientNonce, m_serverNonce).toHex() +
                     " SERVERNONCE=" + m_serverNonce.toHex() + "\r\n");
            } else if (words[0] == "AUTHENTICATE") {
                // Always checked against the real cookie, whatever the mode.
                clientHashRight =
                    words.value(1) == SafeCookie::clientHash(cookie, m_clientNonce, m_serverNonce).toHex();
                send(clientHashRight ? "250 OK\r\n" : "515 Authentication failed\r\n");
            } else if (line == "GETINFO orconn-status")
                send("250+orconn-status=\r\n$AA~guard CONNECTED\r\n$BB~other LAUNCHED\r\n.\r\n250 OK\r\n");
            else if (words[0] == "GETINFO")
                send("250-" + words.value(1) + "=0.4.7.13\r\n250 OK\r\n");
            else
                send("250 OK\r\n");
        }
    }

    Mode m_mode;
    QLocalServer m_server;
    QByteArray m_clientNonce;
    // The server nonce is fixed, so both hashes depend only on the cookie and the client's nonce.
    QByteArray m_serverNonce = QByteArray(32, 's');
};

} // namespace

class TorControlTest : public QObject {
    Q_OBJECT

private slots:
    void authenticatesOwnsAndFollowsTor() {
        QTemporaryDir folder;
        FakeTor tor(folder.path(), Mode::Honest);
        TorControl control;
        QSignalSpy ready(&control, &TorControl::ready);
        QSignalSpy failed(&control, &TorControl::failed);
        QSignalSpy network(&control, &TorControl::networkChanged);
        // The socket appears a moment after Tor starts.
        control.open(tor.socketPath, tor.cookieFile, 5s);
        // The server starts listening 300 ms after open(). open has to keep trying within its 5 s
        // bound instead of failing on the first refused connect.
        QTest::qWait(300);
        QVERIFY(tor.listen());
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 5000);
        QVERIFY(tor.clientHashRight && control.isReady());
        // Six commands in this order: PROTOCOLINFO, AUTHCHALLENGE, AUTHENTICATE, then
        // TAKEOWNERSHIP, SETEVENTS and GETINFO orconn-status.
        QCOMPARE(tor.commands.size(), 6);
        QCOMPARE(tor.commands[0], QByteArray("PROTOCOLINFO 1"));
        // "AUTHCHALLENGE SAFECOOKIE " is 25 characters, followed by 64 hex digits for a 32-byte
        // client nonce: 89 in all.
        QVERIFY(tor.commands[1].startsWith("AUTHCHALLENGE SAFECOOKIE ") && tor.commands[1].size() == 25 + 64);
        QVERIFY(tor.commands[2].startsWith("AUTHENTICATE "));
        QCOMPARE(tor.commands.mid(3),
                 (QList<QByteArray>{"TAKEOWNERSHIP", "SETEVENTS STATUS_CLIENT NETWORK_LIVENESS ORCONN NOTICE",
                                    "GETINFO orconn-status"}));

        // Tor says nothing itself when its way out is gone; its relay connections tell. A failure
        // while another is open, or an idle connection let go, is not a lost network. (The NOTICE
        // after a batch says when it has been read.)
        QSignalSpy delayed(&control, &TorControl::newIdentityDelayed);
        // orconn-status reported $AA CONNECTED and $BB LAUNCHED. $BB failing while $AA is open
        // must not report a lost network. The NOTICE after it raises delayed, which shows the
        // batch before it has been read.
        tor.send("650 ORCONN $BB~other FAILED REASON=CONNECTREFUSED NCIRCS=0\r\n"
                 "650 NOTICE Rate limiting NEWNYM request: delaying by 3 second(s)\r\n");
        QTRY_COMPARE(delayed.size(), 1);
        QCOMPARE(network.size(), 0);
        // Two connections to one relay: the older one closing leaves the other.
        tor.send("650 ORCONN $AA~guard CONNECTED NCIRCS=0\r\n650 ORCONN $AA~guard CLOSED REASON=IOERROR\r\n"
                 "650 NOTICE Rate limiting NEWNYM request: delaying by 3 second(s)\r\n");
        // $AA had one connection from orconn-status and one more from CONNECTED. Closing one of
        // them on IOERROR leaves one open, so there is still no network change.
        QTRY_COMPARE(delayed.size(), 2);
        QCOMPARE(network.size(), 0);
        // The connection closed with DONE leaves no signal. The later FAILED, with nothing open,
        // gives false, and the CONNECTED after it gives true: two signals.
        tor.send("650 ORCONN $AA~guard CLOSED REASON=DONE\r\n650 ORCONN $AA~guard LAUNCHED\r\n"
                 "650 ORCONN $AA~guard FAILED REASON=CONNECTREFUSED NCIRCS=1\r\n"
                 "650 ORCONN $AA~guard CONNECTED NCIRCS=1\r\n");
        QTRY_COMPARE(network.size(), 2);
        QCOMPARE(network[0][0].toBool(), false);
        QCOMPARE(network[1][0].toBool(), true);
        network.clear();

        // Each of the four events maps in order to one signal: DOWN false, CIRCUIT_ESTABLISHED
        // true, CIRCUIT_NOT_ESTABLISHED false, UP true.
        tor.send("650 NETWORK_LIVENESS DOWN\r\n650 STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED\r\n"
                 "650 STATUS_CLIENT NOTICE CIRCUIT_NOT_ESTABLISHED REASON=CLOCK_JUMPED\r\n"
                 "650 NETWORK_LIVENESS UP\r\n");
        QTRY_COMPARE(network.size(), 4);
        QCOMPARE(network[0][0].toBool(), false);
        QCOMPARE(network[1][0].toBool(), true);
        QCOMPARE(network[2][0].toBool(), false);
        QCOMPARE(network[3][0].toBool(), true);

        QSignalSpy taken(&control, &TorControl::newIdentityTaken);
        delayed.clear();
        // Returns true while ready. The fake answers the SIGNAL NEWNYM line with 250 OK.
        QVERIFY(control.newIdentity());
        QTRY_COMPARE(taken.size(), 1);
        QCOMPARE(tor.commands.last(), QByteArray("SIGNAL NEWNYM"));
        tor.send("650 NOTICE Rate limiting NEWNYM request: delaying by 7 second(s)\r\n");
        QTRY_COMPARE(delayed.size(), 1);
        // The delay is read from the NOTICE's number: "delaying by 7 second(s)" gives 7.
        QCOMPARE(delayed[0][0].toInt(), 7);

        // Tor going away is told once.
        tor.client->abort();
        // After the socket is aborted, failed fires exactly once, and newIdentity is refused from
        // then on.
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(!control.newIdentity());
    }

    void extraEventsAndAnswersForAWatcher() {
        QTemporaryDir folder;
        FakeTor tor(folder.path(), Mode::Honest);
        QVERIFY(tor.listen());
        TorControl control;
        QSignalSpy ready(&control, &TorControl::ready);
        QList<QByteArray> events;
        // Every 650 event reaches the watcher as its words. That includes events the connection
        // handles itself, such as NETWORK_LIVENESS.
        connect(&control, &TorControl::eventReceived, this,
                [&events](const ControlLine& event) { events << event.words.join(' '); });
        // Asked for before the connection is ready: part of the first subscription.
        control.setExtraEvents({"BW", "CIRC"});
        control.open(tor.socketPath, tor.cookieFile, 5s);
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 5000);
        // The extra events follow the connection's own four in the first SETEVENTS, still before
        // GETINFO orconn-status.
        QCOMPARE(tor.commands.mid(tor.commands.size() - 2),
                 (QList<QByteArray>{"SETEVENTS STATUS_CLIENT NETWORK_LIVENESS ORCONN NOTICE BW CIRC",
                                    "GETINFO orconn-status"}));

        tor.send("650 BW 1024 512\r\n650 NETWORK_LIVENESS UP\r\n");
        QTRY_COMPARE(events, (QList<QByteArray>{"BW 1024 512", "NETWORK_LIVENESS UP"}));
        QByteArray answer;
        QVERIFY(
            control.getInfo("version", [&answer](const ControlReply& reply) { answer = reply.firstText(); }));
        QTRY_COMPARE(answer, QByteArray("version=0.4.7.13"));
        // A key that would smuggle in a second command is never sent.
        QVERIFY(!control.getInfo("version\r\nSIGNAL HALT", [](const ControlReply&) {}));

        // The watcher is gone: back to the connection's own events.
        control.setExtraEvents({});
        // Changing extra events after ready sends a new SETEVENTS, here with only the connection's
        // own events.
        QTRY_COMPARE(tor.commands.last(),
                     QByteArray("SETEVENTS STATUS_CLIENT NETWORK_LIVENESS ORCONN NOTICE"));
        // Confirms that the refused key with its embedded CRLF never reached the socket.
        QVERIFY(!tor.commands.join('\n').contains("HALT"));
        QVERIFY(control.isReady());
    }

    // Every row has to end in failed, never ready.
    void refusedSockets_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("shortCookie");
        QTest::newRow("server without the cookie") << Mode::WrongCookie << false;
        QTest::newRow("garbage") << Mode::Garbage << false;
        QTest::newRow("endless line") << Mode::EndlessLine << false;
        QTest::newRow("cookie not 32 bytes") << Mode::Honest << true;
    }

    void refusedSockets() {
        QFETCH(Mode, mode);
        QFETCH(bool, shortCookie);
        QTemporaryDir folder;
        FakeTor tor(folder.path(), mode);
        // The server is honest, but a 31-byte cookie must be refused by the client itself.
        if (shortCookie)
            QFile::resize(tor.cookieFile, 31);
        QVERIFY(tor.listen());
        TorControl control;
        QSignalSpy ready(&control, &TorControl::ready);
        QSignalSpy failed(&control, &TorControl::failed);
        control.open(tor.socketPath, tor.cookieFile, 5s);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
        // A further wait to catch a late ready or a second failed.
        QTest::qWait(100);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(failed.size(), 1);
        // Nothing that proves knowledge of the cookie goes to a server that could not.
        for (const QByteArray& command : tor.commands)
            QVERIFY(!command.startsWith("AUTHENTICATE") && !command.startsWith("TAKEOWNERSHIP"));
    }

    // No server ever listens. The 500 ms bound has to end in failed well within 3 s.
    void noSocketWithinTheBound() {
        QTemporaryDir folder;
        TorControl control;
        QSignalSpy failed(&control, &TorControl::failed);
        control.open(folder.filePath(QStringLiteral("never")), folder.filePath(QStringLiteral("cookie")),
                     500ms);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 3000);
    }
};

// A QCoreApplication event loop is enough: the sockets, the spies and the QTRY waits need only
// that, with no GUI.
QTEST_GUILESS_MAIN(TorControlTest)
#include "TorControlTest.moc"
