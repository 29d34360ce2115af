// The whole road with real programs, offline: a private Tor network on loopback, the application
// driven through its window, Brknhttp (and Brknntlm, squid as the parent proxy) and an origin
// whose log names the process each request came from, so requests out of the network's exit
// are told from any other.
// Runs inside private PID and network namespaces (tests/e2e/isolated).
#include "Bridgefrm.h"
#include "Daemons.h"
#include "Mainfrm.h"
#include "Messages.h"
#include "Password.h"
#include "PrivateRoad.h"
#include "TestFiles.h"
#include "ui_Bridgefrm.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Connected = QStringLiteral("Connection established successfully.");
const QString TimedOut = QStringLiteral("Connect timeout. Please re-start.");
constexpr int OriginPort = 8080;
constexpr int SquidPort = 3128;
// The Basic login's password holds what a command line or a torrc would take apart.
const QString BasicPassword = QStringLiteral("s3 cr#t \"x\" !%1 \u00e9");
constexpr int ConnectLimitMs = 120000;

using TestFiles::read;
using TestFiles::write;

// Living (not zombie) processes of this namespace with the given executable name.
QList<int> processesNamed(const QString& name) {
    QList<int> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = read("/proc/" + entry + "/stat");
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QByteArray comm = stat.mid(open + 1, close - open - 1);
        const char state = stat.size() > close + 2 ? stat[close + 2] : '?';
        if (comm == name.toUtf8() && state != 'Z' && state != 'X')
            pids << pid;
    }
    return pids;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void noParentProxy();
    void manualParentProxyWithLogin();
    void domainLoginThroughBrknntlm();
    void parentProxyFromScript();
    void exitCountries();
    void connectTimeout();

    void bridgeDirect();
    void bridgeThroughBasicParent();
    void bridgeThroughNtlmParent();
    void bridgeInAnExcludedCountry();

private:
    void startSquid();
    void writeSettings(const QByteArray& lines);
    qint64 connectAndWait();
    QByteArray fetch(const QString& path, bool tunnel);
    void fetchBothWays(const QString& tag);
    void stopAndCheckNothingIsLeft();
    QByteArray squidLogAfter(qsizetype from, const QList<QByteArray>& needed);
    QByteArray bridgeLineAndDummy();
    void useBridge(const QByteArray& configuration);
    void connectThroughBridge(const QString& tag);
    void restoreApplicationFolder();

    QTemporaryDir m_root;
    QString m_net, m_www, m_app, m_config, m_squid;
    Daemons m_daemons;
    std::unique_ptr<TfrmMain> m_window;
    QStringList m_messages;
    QList<qint64> m_connectTimes;
};

void EndToEndTest::initTestCase() {
    if (qEnvironmentVariable("BRKN_ISOLATED") != "1")
        QSKIP("runs only inside private namespaces: tests/e2e/isolated");
    QVERIFY(m_root.isValid());
    m_net = m_root.filePath("net");
    m_www = m_root.filePath("www");
    m_app = m_root.filePath("app");
    m_squid = m_root.filePath("squid");
    QVERIFY(QDir().mkpath(m_squid));
    QVERIFY(PrivateRoad::startServers(m_daemons, m_root, {}, OriginPort, false));
    startSquid();
    // The application folder: the staged programs, Tor's dummy torrc naming the private network.
    QVERIFY(PrivateRoad::makeApplicationFolder(m_app, {"Brknhttp", "Brknntlm", "tskill"}));
    QVERIFY2(PrivateRoad::waitForNetwork(m_root), read(m_root.filePath("tornet.log")).constData());
    QVERIFY(QFile::copy(m_net + "/client-torrc", m_app + "/dummy"));
    Messages::setHandler([this](Messages::Kind, const QString& text) { m_messages << text; });
}

void EndToEndTest::startSquid() {
    // A parent proxy that wants a login: Basic against an htpasswd file, or NTLM through squid's
    // fake helper, which takes any user and password but still makes the client do the handshake.
    QProcess passwd;
    passwd.start("openssl", {"passwd", "-apr1", BasicPassword});
    QVERIFY(passwd.waitForFinished(10000));
    QVERIFY(write(m_squid + "/htpasswd", "alice:" + passwd.readAllStandardOutput()));
    const QByteArray conf =
        QString("http_port 127.0.0.1:%1\n"
                "icp_port 0\nhtcp_port 0\npinger_enable off\n"
                "dns_nameservers 127.0.0.1\nvisible_hostname localhost\n"
                "pid_filename %2/squid.pid\ncache_log %2/cache.log\n"
                "access_log stdio:%2/access.log squid\ncache deny all\n"
                "shutdown_lifetime 1 seconds\n"
                "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
                "auth_param ntlm children 2\nauth_param ntlm keep_alive on\n"
                "auth_param basic program /usr/lib/squid/basic_ncsa_auth %2/htpasswd\n"
                "auth_param basic children 2\nauth_param basic realm brackenfold-test\n"
                "acl authed proxy_auth REQUIRED\n"
                "http_access deny !localhost\nhttp_access allow authed\nhttp_access deny all\n")
            .arg(SquidPort)
            .arg(m_squid)
            .toUtf8();
    QVERIFY(write(m_squid + "/squid.conf", conf));
    QVERIFY(QFile::setPermissions(m_root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::ExeOther));
    QProcess::execute("chown", {"-R", "proxy:proxy", m_squid});
    m_daemons.start("squid", {"-N", "-f", m_squid + "/squid.conf"}, m_squid + "/squid.log");
}

void EndToEndTest::cleanupTestCase() {
    m_window.reset();
    Messages::setHandler({});
    m_daemons.stopAll();
    if (!m_connectTimes.isEmpty()) {
        QStringList times;
        for (qint64 ms : std::as_const(m_connectTimes))
            times << QString::number(ms / 1000.0, 'f', 1);
        qInfo("connect times (s): %s", qPrintable(times.join(' ')));
    }
}

void EndToEndTest::init() {
    m_config = m_root.filePath(QString("config-%1").arg(QTest::currentTestFunction()));
    QVERIFY(PrivateRoad::useSettingsFolder(m_config));
    QVERIFY(TestFiles::usePrivateRuntimeFolder(m_root.filePath("runtime")));
    m_messages.clear();
}

void EndToEndTest::cleanup() {
    if (m_window)
        m_window->m_btnStopClick();
    m_window.reset();
    restoreApplicationFolder();
}

void EndToEndTest::writeSettings(const QByteArray& lines) {
    QVERIFY(write(m_config + "/Orlenmoor/Brackenfold/Brackenfold.ini", "[Configuration]\n" + lines));
}

qint64 EndToEndTest::connectAndWait() {
    m_window = std::make_unique<TfrmMain>();
    if (!m_window->isReady())
        return -1;
    m_window->show();
    QElapsedTimer clock;
    clock.start();
    m_window->ui()->m_btnStart->click();
    QElapsedTimer limit;
    limit.start();
    while (m_window->ui()->Label1->text() != Connected && limit.elapsed() < ConnectLimitMs)
        QTest::qWait(100);
    if (m_window->ui()->Label1->text() != Connected) {
        qWarning("not connected; status line: %s; log:\n%s", qPrintable(m_window->ui()->Label1->text()),
                 qPrintable(m_window->ui()->m_mmInfo->toPlainText().right(3000)));
        return -1;
    }
    m_connectTimes << clock.elapsed();
    return clock.elapsed();
}

QByteArray EndToEndTest::fetch(const QString& path, bool tunnel) {
    QProcess curl;
    QStringList args{"-s", "--max-time", "30", "-x", "http://127.0.0.1:6006"};
    if (tunnel)
        args << "-p";
    args << QString("http://127.0.0.1:%1/%2").arg(OriginPort).arg(path);
    curl.start("curl", args);
    if (!curl.waitForFinished(40000))
        curl.kill();
    return curl.readAllStandardOutput();
}

void EndToEndTest::fetchBothWays(const QString& tag) {
    for (const bool tunnel : {false, true}) {
        const QString page = QString("%1-%2.html").arg(tag, tunnel ? "connect" : "get");
        const QByteArray body = "page " + page.toUtf8() + " through the private network\n";
        QVERIFY(write(m_www + "/" + page, body));
        QCOMPARE(fetch(page, tunnel), body);
        // The origin saw the request come out of the network's exit relay.
        const QByteArray log = read(m_root.filePath("origin.log"));
        QVERIFY2(log.contains("by=tor-net \"GET /" + page.toUtf8()), log.constData());
    }
}

void EndToEndTest::stopAndCheckNothingIsLeft() {
    m_window->ui()->m_btnStop->click();
    QVERIFY(m_window->ui()->m_btnStart->isEnabled());
    QVERIFY(processesNamed("tor").isEmpty());
    QVERIFY(processesNamed("Brknhttp").isEmpty());
    QVERIFY(processesNamed("Brknntlm").isEmpty());
    QVERIFY(!processesNamed("tor-net").isEmpty()); // the network itself was left alone
}

// What squid logged since `from`, once it holds every needed text. Squid logs a tunnel when it
// closes, so this is read after Stop; the wait is bounded.
QByteArray EndToEndTest::squidLogAfter(qsizetype from, const QList<QByteArray>& needed) {
    QByteArray log;
    for (int i = 0; i < 100; ++i) {
        log = read(m_squid + "/access.log").mid(from);
        if (std::all_of(needed.begin(), needed.end(), [&](const QByteArray& n) { return log.contains(n); }))
            break;
        QTest::qWait(100);
    }
    return log;
}

void EndToEndTest::noParentProxy() {
    writeSettings("");
    QVERIFY(connectAndWait() >= 0);
    fetchBothWays("direct");
    stopAndCheckNothingIsLeft();
    QVERIFY(m_messages.isEmpty());
}

void EndToEndTest::manualParentProxyWithLogin() {
    const QByteArray before = read(m_squid + "/access.log");
    writeSettings(QString("bNoProxy=0\nbManualProxy=1\nAddress=127.0.0.1\nPort=%1\nbAuth=1\n"
                          "Username=alice\nPassword=%2\n")
                      .arg(SquidPort)
                      .arg(EncodePassword(BasicPassword))
                      .toUtf8());
    QVERIFY(connectAndWait() >= 0);
    fetchBothWays("basic");
    stopAndCheckNothingIsLeft();
    const QByteArray log = squidLogAfter(before.size(), {"CONNECT 127.0.0.1:", " alice "});
    QVERIFY2(log.contains("CONNECT 127.0.0.1:") && log.contains(" alice "), log.constData());
}

void EndToEndTest::domainLoginThroughBrknntlm() {
    const QByteArray before = read(m_squid + "/access.log");
    writeSettings(QString("bNoProxy=0\nbManualProxy=1\nAddress=127.0.0.1\nPort=%1\nbAuth=1\n"
                          "Username=bob\nPassword=gbgcgd\nDomain=CORP\n")
                      .arg(SquidPort)
                      .toUtf8());
    QVERIFY(connectAndWait() >= 0);
    QVERIFY(m_window->ui()->m_mmInfo->toPlainText().contains("------Brknntlm successful------"));
    fetchBothWays("ntlm");
    stopAndCheckNothingIsLeft();
    // Squid names the account of an NTLM login with its domain (and escapes the backslash).
    const QByteArray log = squidLogAfter(before.size(), {"CONNECT 127.0.0.1:", "CORP\\\\bob"});
    QVERIFY2(log.contains("CONNECT 127.0.0.1:") && log.contains("CORP\\\\bob"), log.constData());
}

void EndToEndTest::parentProxyFromScript() {
    const QByteArray before = read(m_squid + "/access.log");
    QVERIFY(write(m_www + "/proxy.pac",
                  QString("function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:%1; DIRECT\"; }\n")
                      .arg(SquidPort)
                      .toUtf8()));
    writeSettings(QString("bNoProxy=0\nbScriptURL=1\nScriptURL=http://127.0.0.1:%1/proxy.pac\nbAuth=1\n"
                          "Username=alice\nPassword=%2\n")
                      .arg(OriginPort)
                      .arg(EncodePassword(BasicPassword))
                      .toUtf8());
    QVERIFY(connectAndWait() >= 0);
    QVERIFY(m_window->ui()->m_mmInfo->toPlainText().contains(
        QString("--HTTPProxy 127.0.0.1:%1 ").arg(SquidPort)));
    fetchBothWays("script");
    stopAndCheckNothingIsLeft();
    QVERIFY(squidLogAfter(before.size(), {"CONNECT 127.0.0.1:"}).contains("CONNECT 127.0.0.1:"));
}

void EndToEndTest::exitCountries() {
    // This application folder's geoip puts all of 127.0.0.0/8 in Germany.
    QVERIFY(QFile::remove(m_app + "/geoip"));
    QVERIFY(write(m_app + "/geoip", read("/usr/share/tor/geoip") + "2130706432,2147483647,DE\n"));
    writeSettings("Random=0\nCountry=DE\n");
    QVERIFY(connectAndWait() >= 0);
    QVERIFY(m_window->ui()->m_mmInfo->toPlainText().contains("StrictExitNodes 1 ExitNodes {DE} "));
    fetchBothWays("germany");
    stopAndCheckNothingIsLeft();
}

void EndToEndTest::connectTimeout() {
    // Authorities that nobody answers for: Tor never gets a consensus.
    const QByteArray dead = "TestingTorNetwork 1\nGeoIPExcludeUnknown 0\n"
                            "DirAuthority dead orport=5990 no-v2 v3ident=" +
                            QByteArray(40, 'A') + " 127.0.0.1:5991 " + QByteArray(40, 'B') + "\n";
    QVERIFY(write(m_app + "/dummy", dead));
    writeSettings("TimeOut=5\n");
    m_window = std::make_unique<TfrmMain>();
    m_window->show();
    QElapsedTimer clock;
    clock.start();
    m_window->ui()->m_btnStart->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->ui()->Label1->text(), TimedOut, 30000);
    qInfo("timed out after %.1f s", clock.elapsed() / 1000.0);
    QVERIFY(m_window->ui()->m_btnStart->isEnabled());
    QVERIFY(processesNamed("tor").isEmpty());
    QVERIFY(processesNamed("Brknhttp").isEmpty());
}

// The application's own bridge settings with the network's obfs4 bridge, and Tor's dummy torrc
// without the network's "GeoIPExcludeUnknown 0": every relay and the bridge are on 127.0.0.1, an
// address of no known country, so the bridges' own torrc lines must make them usable.
QByteArray EndToEndTest::bridgeLineAndDummy() {
    QByteArray dummy;
    for (const QByteArray& l : read(m_net + "/client-torrc").split('\n')) {
        if (!l.startsWith("GeoIPExcludeUnknown"))
            dummy += l + '\n';
    }
    if (!write(m_app + "/dummy", dummy))
        qWarning("cannot write the dummy torrc");
    return read(m_net + "/bridge-line").trimmed();
}

void EndToEndTest::useBridge(const QByteArray& configuration) {
    const QByteArray line = bridgeLineAndDummy();
    QVERIFY2(line.startsWith("obfs4 127.0.0.1:"), line.constData());
    writeSettings(configuration + "[Bridges]\nUseBridges=1\nBridge1=Bridge " + line + "\n");
}

// Tests change Tor's dummy torrc and geoip link in the application folder; cleanup() puts them
// back, also after a failed check, so the next test starts from the private network's own.
void EndToEndTest::restoreApplicationFolder() {
    const QString dummy = m_app + "/dummy";
    if (read(dummy) != read(m_net + "/client-torrc")) {
        QVERIFY(QFile::remove(dummy));
        QVERIFY(QFile::copy(m_net + "/client-torrc", dummy));
    }
    const QString geoip = m_app + "/geoip";
    if (QFile::symLinkTarget(geoip) != "/usr/share/tor/geoip") {
        QVERIFY(QFile::remove(geoip));
        QVERIFY(QFile::link("/usr/share/tor/geoip", geoip));
    }
}

void EndToEndTest::connectThroughBridge(const QString& tag) {
    const qint64 ms = connectAndWait();
    QVERIFY(ms >= 0);
    qInfo("%s: connected through the obfs4 bridge after %.1f s", qPrintable(tag), ms / 1000.0);
    const QString log = m_window->ui()->m_mmInfo->toPlainText();
    // Tor reached the bridge through its transport program.
    QVERIFY2(log.contains("(conn_done_pt): Connected to pluggable transport"), qPrintable(log.right(3000)));
    // The bridge line is a private torrc line, not command-line words, and the log pane shows it
    // without its certificate.
    const QStringList lines = log.split(u'\n');
    const auto torLine =
        std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("tor -f "); });
    QVERIFY(torLine != lines.end());
    QVERIFY2(!torLine->contains("Bridge") && !torLine->contains("cert="), qPrintable(*torLine));
    QVERIFY(log.contains("tor reads from /dev/fd/3: Bridge obfs4 127.0.0.1:"));
    QVERIFY(log.contains(" cert=... iat-mode=..."));
    fetchBothWays(tag);
}

void EndToEndTest::bridgeDirect() {
    useBridge("");
    connectThroughBridge("bridge-direct");
    stopAndCheckNothingIsLeft();
    QTRY_VERIFY_WITH_TIMEOUT(processesNamed("obfs4proxy").isEmpty(), 10000); // Tor's transport ends with it
    QVERIFY(m_messages.isEmpty());
}

void EndToEndTest::bridgeThroughBasicParent() {
    // A password that the transport could not read in the proxy URI Tor hands it (TOR_PT_PROXY):
    // a blank, '#', '/', '%' and a non-ASCII letter. squid's helper reads its file afresh.
    const QString password = QString::fromUtf8("pa ss#1/%zz\u00e9");
    QProcess passwd;
    passwd.start("openssl", {"passwd", "-apr1", password});
    QVERIFY(passwd.waitForFinished(10000));
    QFile htpasswd(m_squid + "/htpasswd");
    QVERIFY(htpasswd.open(QIODevice::Append));
    QVERIFY(htpasswd.write("carol:" + passwd.readAllStandardOutput()) > 0);
    htpasswd.close();

    const QByteArray before = read(m_squid + "/access.log");
    const QByteArray port = read(m_net + "/bridge-line").split(' ').value(1);
    useBridge(QString("bNoProxy=0\nbManualProxy=1\nAddress=127.0.0.1\nPort=%1\nbAuth=1\n"
                      "Username=carol\nPassword=%2\n")
                  .arg(SquidPort)
                  .arg(EncodePassword(password))
                  .toUtf8());
    connectThroughBridge("bridge-basic");
    // The transport's login goes through Brknntlm in its Basic-only mode.
    const QString log = m_window->ui()->m_mmInfo->toPlainText();
    QVERIFY(log.contains("Brknntlm -b -d \"\" -l 4114  -p ******** -u carol 127.0.0.1:3128"));
    QVERIFY(log.contains("------Brknntlm successful------"));
    QVERIFY(!log.contains("pa ss"));
    stopAndCheckNothingIsLeft();
    const QByteArray squid = squidLogAfter(before.size(), {"CONNECT " + port + " carol "});
    QVERIFY2(squid.contains("CONNECT " + port + " carol "), squid.constData());
}

void EndToEndTest::bridgeThroughNtlmParent() {
    // The whole road a user takes behind a domain proxy: the bridge line pasted into the Bridges
    // dialog as a distribution site gives it, OK, Start, a green window and pages.
    const QByteArray before = read(m_squid + "/access.log");
    const QByteArray line = bridgeLineAndDummy();
    const QByteArray port = line.split(' ').value(1);
    writeSettings(QString("bNoProxy=0\nbManualProxy=1\nAddress=127.0.0.1\nPort=%1\nbAuth=1\n"
                          "Username=bob\nPassword=gbgcgd\nDomain=CORP\n")
                      .arg(SquidPort)
                      .toUtf8());
    const QString ini = m_config + "/Orlenmoor/Brackenfold/Brackenfold.ini";
    {
        TfrmBridge dialog(ini, nullptr);
        dialog.show();
        dialog.ui()->m_cbUseBridges->click();
        dialog.ui()->m_mmBridges->setPlainText("\n  Bridge " + QString::fromUtf8(line) + "  \n");
        dialog.ui()->m_btnOK->click();
        QVERIFY(!dialog.isVisible());
    }
    QVERIFY(read(ini).contains("[Bridges]\nUseBridges=1\nBridge1=" + line + "\n"));
    connectThroughBridge("bridge-ntlm");
    QVERIFY(m_window->ui()->m_imgGreen->isVisible());
    stopAndCheckNothingIsLeft();
    const QByteArray log = squidLogAfter(before.size(), {"CONNECT " + port + " CORP\\\\bob"});
    QVERIFY2(log.contains("CONNECT " + port + " CORP\\\\bob"), log.constData());
    QVERIFY(m_messages.isEmpty());
}

void EndToEndTest::bridgeInAnExcludedCountry() {
    // This application folder's geoip puts all of 127.0.0.0/8 in China, which is always excluded:
    // the status line says why nothing happens, well before the timeout.
    QVERIFY(QFile::remove(m_app + "/geoip"));
    QVERIFY(write(m_app + "/geoip", read("/usr/share/tor/geoip") + "2130706432,2147483647,CN\n"));
    useBridge("TimeOut=120\n");
    m_window = std::make_unique<TfrmMain>();
    m_window->show();
    QElapsedTimer clock;
    clock.start();
    m_window->ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->ui()->Label1->text().contains("lies in an excluded country"), 60000);
    qInfo("the excluded bridge was named after %.1f s", clock.elapsed() / 1000.0);
    stopAndCheckNothingIsLeft();
}

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
