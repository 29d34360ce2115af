// Circuits with real programs, offline: the private Tor network on loopback, a name server that
// makes every name 127.0.0.1, the application driven through its window. What Tor does with each
// request is read on a control connection of the test's own, beside the application's: the STREAM
// events name the circuit every stream went over.
// Runs inside private PID and network namespaces (tests/e2e/isolated).
#include "Connection.h"
#include "Daemons.h"
#include "Mainfrm.h"
#include "Messages.h"
#include "PrivateRoad.h"
#include "RuntimeFolder.h"
#include "StartCommand.h"
#include "TestFiles.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Connected = QStringLiteral("Connection established successfully.");
constexpr int OriginPort = 8080;

using TestFiles::read;
using TestFiles::write;

// A bare control connection: cookie authentication, then the STREAM events, one line each.
class StreamWatch {
public:
    bool open(const QString& socketPath, const QString& cookieFile) {
        m_socket.connectToServer(socketPath);
        if (!m_socket.waitForConnected(5000)) {
            m_error = m_socket.errorString().toUtf8();
            return false;
        }
        const QByteArray cookie = read(cookieFile);
        return command("AUTHENTICATE " + cookie.toHex()) && command("SETEVENTS STREAM");
    }

    // The first stream to host:port that Tor attached to a circuit after `from`: the circuit, and
    // the SOCKS login Brknhttp gave it. Tor names the host as asked when it sends the stream's
    // connect (a later SUCCEEDED names the address).
    struct Stream {
        QByteArray circuit, username, password;
    };
    Stream streamTo(const QByteArray& target, qsizetype from, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            for (qsizetype i = from; i < m_events.size(); ++i) {
                const QList<QByteArray> f = m_events[i].split(' ');
                // 650 STREAM StreamID SENTCONNECT CircuitID Target [KEY=VALUE...]
                if (f.size() < 6 || f[1] != "STREAM" || f[3] != "SENTCONNECT" || f[5] != target)
                    continue;
                Stream s{f[4], {}, {}};
                for (const QByteArray& field : f.mid(6)) {
                    if (field.startsWith("SOCKS_USERNAME="))
                        s.username = field.mid(15);
                    else if (field.startsWith("SOCKS_PASSWORD="))
                        s.password = field.mid(15);
                }
                return s;
            }
            pump(100);
        }
        return {};
    }

    QByteArray events() const { return m_events.join('\n'); }
    // What went wrong in open().
    QByteArray error() const { return m_error; }

    qsizetype mark() {
        pump(0);
        return m_events.size();
    }

private:
    bool command(const QByteArray& line) {
        m_socket.write(line + "\r\n");
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            pump(100);
            if (!m_replies.isEmpty()) {
                m_error = line.split(' ').first() + ": " + m_replies.first();
                return m_replies.takeFirst().startsWith("250 ");
            }
        }
        m_error = line.split(' ').first() + ": no reply";
        return false;
    }

    void pump(int ms) {
        if (ms > 0)
            m_socket.waitForReadyRead(ms);
        m_buffer += m_socket.readAll();
        for (qsizetype end; (end = m_buffer.indexOf("\r\n")) >= 0;) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            (line.startsWith("650") ? m_events : m_replies) << line;
        }
    }

    QLocalSocket m_socket;
    QByteArray m_buffer;
    QList<QByteArray> m_events;
    QList<QByteArray> m_replies;
    QByteArray m_error;
};

} // namespace

class CircuitsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void eachSiteHasCircuitsOfItsOwn();
    void lostNetworkIsToldAndComesBack();

private:
    QByteArray fetch(const QString& host, const QString& page);

    QTemporaryDir m_root;
    QString m_www, m_config;
    Daemons m_daemons;
    std::unique_ptr<TfrmMain> m_window;
};

void CircuitsTest::initTestCase() {
    if (qEnvironmentVariable("BRKN_ISOLATED") != "1")
        QSKIP("runs only inside private namespaces: tests/e2e/isolated");
    QVERIFY(m_root.isValid());
    m_www = m_root.filePath("www");
    m_config = m_root.filePath("config");
    QVERIFY(PrivateRoad::useSettingsFolder(m_config));
    QVERIFY(TestFiles::usePrivateRuntimeFolder(m_root.filePath("runtime")));
    QVERIFY(PrivateRoad::startServers(m_daemons, m_root, {}, OriginPort, true));
    const QString app = m_root.filePath("app");
    QVERIFY(PrivateRoad::makeApplicationFolder(app, {"Brknhttp", "tskill"}));
    QVERIFY2(PrivateRoad::waitForNetwork(m_root), read(m_root.filePath("tornet.log")).constData());
    QVERIFY(QFile::copy(m_root.filePath("net/client-torrc"), app + "/dummy"));
    Messages::setHandler(
        [](Messages::Kind, const QString& text) { qWarning("message: %s", qPrintable(text)); });

    m_window = std::make_unique<TfrmMain>();
    QVERIFY(m_window->isReady());
    m_window->show();
    m_window->ui()->m_btnStart->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->ui()->Label1->text(), Connected, 120000);
}

void CircuitsTest::cleanupTestCase() {
    if (m_window)
        m_window->m_btnStopClick();
    m_window.reset();
    Messages::setHandler({});
    m_daemons.stopAll();
}

QByteArray CircuitsTest::fetch(const QString& host, const QString& page) {
    const QByteArray body = "page " + page.toUtf8() + " of " + host.toUtf8() + "\n";
    if (!write(m_www + "/" + page, body))
        return "cannot write the page";
    QProcess curl;
    curl.start("curl", {"-s", "--max-time", "30", "-x", "http://127.0.0.1:6006",
                        QString("http://%1:%2/%3").arg(host).arg(OriginPort).arg(page)});
    if (!curl.waitForFinished(40000))
        curl.kill();
    return curl.readAllStandardOutput() == body ? QByteArray("ok") : curl.readAllStandardError();
}

void CircuitsTest::eachSiteHasCircuitsOfItsOwn() {
    StreamWatch watch;
    const std::optional<StartCommand::ControlPlace> place =
        StartCommand::controlPlace(runtimeFolder(), StartCommand::dataFolder(m_window->m_strWorkPath));
    QVERIFY(place);
    QVERIFY2(watch.open(place->socket, place->cookie), watch.error().constData());

    const qsizetype before = watch.mark();
    QCOMPARE(fetch("a.example.com", "a.html"), QByteArray("ok"));
    QCOMPARE(fetch("b.example.com", "b.html"), QByteArray("ok"));
    QCOMPARE(fetch("example.org", "org.html"), QByteArray("ok"));
    const auto a = watch.streamTo("a.example.com:8080", before, 10000);
    const auto b = watch.streamTo("b.example.com:8080", before, 10000);
    const auto org = watch.streamTo("example.org:8080", before, 10000);
    QVERIFY2(!a.circuit.isEmpty() && !b.circuit.isEmpty() && !org.circuit.isEmpty(),
             watch.events().constData());
    // Two hosts of one site carry one login, so Tor may give them one circuit; another site's login
    // differs, so Tor never lets it share theirs.
    QCOMPARE(a.username, QByteArray("\"example.com\""));
    QCOMPARE(b.username, a.username);
    QCOMPARE(b.password, a.password);
    QCOMPARE(org.username, QByteArray("\"example.org\""));
    QCOMPARE(org.password, a.password);
    QVERIFY(org.circuit != a.circuit && org.circuit != b.circuit);

    // New Identity: the next request of the site has a new login and goes over a circuit it has not
    // used before.
    const qsizetype renewed = watch.mark();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_window->m_muiNewIdentity->isEnabled());
    m_window->m_muiNewIdentity->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->ui()->Label1->text(),
                              QStringLiteral("New identity: new circuits for every site."), 5000);
    QCOMPARE(fetch("a.example.com", "a2.html"), QByteArray("ok"));
    const auto after = watch.streamTo("a.example.com:8080", renewed, 10000);
    const qint64 ms = clock.elapsed();
    QVERIFY2(!after.circuit.isEmpty(), watch.events().constData());
    QCOMPARE(after.username, a.username);
    QVERIFY(after.password != a.password);
    for (const QByteArray& used : {a.circuit, b.circuit, org.circuit})
        QVERIFY2(after.circuit != used, after.circuit.constData());
    qInfo("New Identity to the next request on a new circuit: %lld ms", ms);

    // Tor takes one NEWNYM in ten seconds; a second one at once is delayed, and the window says so.
    m_window->m_muiNewIdentity->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->ui()->Label1->text().startsWith(
                                 "New identity: Tor allows one every few seconds; new circuits in "),
                             5000);
}

// Tor's only way to the relays is a parent proxy that dies after Tor has connected and comes back:
// the window must say the network is lost, then connected again, without a Stop.
void CircuitsTest::lostNetworkIsToldAndComesBack() {
    const Ui::TfrmMain* ui = m_window->ui();
    const QString lost = QStringLiteral("Tor lost its connection to the network; retrying...");
    const QString tunnel = BRKN_SOURCE_DIR "/tests/e2e/tunnel.py";
    constexpr int ParentPort = 3129;
    m_window->m_btnStopClick();
    QTRY_VERIFY_WITH_TIMEOUT(ui->m_btnStart->isEnabled(), 30000);
    QVERIFY(write(m_config + "/Orlenmoor/Brackenfold/Brackenfold.ini",
                  QString("[Configuration]\nbNoProxy=0\nbManualProxy=1\nAddress=127.0.0.1\nPort=%1\n")
                      .arg(ParentPort)
                      .toUtf8()));
    QProcess* parent = m_daemons.start("/usr/bin/python3", {tunnel, QString::number(ParentPort)},
                                       m_root.filePath("tunnel.log"));
    QVERIFY(parent->waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(read(m_root.filePath("tunnel.log")).contains("listening"), 5000);
    ui->m_btnStart->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui->Label1->text(), Connected, 120000);
    QCOMPARE(fetch("example.net", "before.html"), QByteArray("ok"));

    QElapsedTimer clock;
    clock.start();
    parent->kill();
    QVERIFY(parent->waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(ui->Label1->text(), lost, 60000);
    const qint64 toldLost = clock.elapsed();
    QVERIFY(ui->m_btnStop->isEnabled() && !m_window->m_muiNewIdentity->isEnabled());

    clock.restart();
    m_daemons.start("/usr/bin/python3", {tunnel, QString::number(ParentPort)},
                    m_root.filePath("tunnel2.log"));
    QTRY_COMPARE_WITH_TIMEOUT(ui->Label1->text(), Connected, 120000);
    const qint64 toldBack = clock.elapsed();
    QCOMPARE(fetch("example.net", "after.html"), QByteArray("ok"));
    qInfo("parent proxy killed to the window saying so: %lld ms; parent back to connected: %lld ms", toldLost,
          toldBack);
}

QTEST_MAIN(CircuitsTest)
#include "CircuitsTest.moc"
