// What the window and the tray icon show through the connection's states: Start, the bootstrap,
// the connect timeout and Stop, driven through the main window with stand-ins for every
// child program (ConnectionFixture.h). The connection's own life is tested in tests/connection.
#include "Mainfrm.h"
#include "TrayIcon.h"
#include "WindowFixture.h"
#include "ui_Mainfrm.h"

#include <QTimer>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The three window states that checkLook turns into expected widget states.
enum class Look { Standby, Connecting, Connected };

// The lines appended by every Stop, and by any other end of an attempt, in order.
const QStringList EndLines = {QStringLiteral("End Brknhttp successful."),
                              QStringLiteral("End TOR successful."),
                              QStringLiteral("End Brknntlm successful.")};

// Icons are rendered at 16×16 in one pixel format, so they compare by their pixels rather than by
// object identity.
QImage imageOf(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class ConnectionLookTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_f.setUp()); }
    void cleanup() { m_f.tearDown(); }
    void completeStartAndStop();
    void failedProxyLaunchEndsStart_data();
    void failedProxyLaunchEndsStart();
    void connectedOnTheNewDoneLineInALaterLine_data();
    void connectedOnTheNewDoneLineInALaterLine();
    void timeoutStopsTheAttempt_data();
    void timeoutStopsTheAttempt();
    void zeroTimeoutArmsNothing();
    void stopWithoutTskill();
    void unreadablePasswordReturnsToStandby();

private:
    // The memo's lines. An empty memo gives an empty list rather than the single empty string that
    // split would return.
    QStringList logLines(const TfrmMain& w) const;
    // The middle part of Tor's logged command line, built around the window's working path. Its
    // trailing space is followed by the caller's own part.
    QString torArgs(const TfrmMain& w) const;
    void checkLook(const TfrmMain& w, Look look);

    // Set up before each test function and row, and torn down after it.
    WindowFixture m_f;
};

QStringList ConnectionLookTest::logLines(const TfrmMain& w) const {
    const QString text = w.ui()->m_mmInfo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

QString ConnectionLookTest::torArgs(const TfrmMain& w) const {
    return QStringLiteral("-f dummy --AvoidDiskWrites 1 --DataDirectory \"") + w.m_strWorkPath +
           QStringLiteral(
               "/cache\" --SocksListenAddress 127.0.0.1 GeoIPFile geoip ExcludeNodes \"{cn},{hk},{mo}\" ");
}

// Every widget that depends on the state is compared against the look, each with its own QCOMPARE,
// so a failure names the widget. Running means Connecting or Connected. The progress bar hides
// only when connected, and the splitter and Label2 show only then.
void ConnectionLookTest::checkLook(const TfrmMain& w, Look look) {
    const Ui::TfrmMain* ui = w.ui();
    QCOMPARE(!ui->m_imgRed->isHidden(), look == Look::Standby);
    QCOMPARE(!ui->m_imgYellow->isHidden(), look == Look::Connecting);
    QCOMPARE(!ui->m_imgGreen->isHidden(), look == Look::Connected);
    QCOMPARE(!ui->Label2->isHidden(), look == Look::Connected);
    QCOMPARE(!ui->ProgressBar1->isHidden(), look != Look::Connected);
    QCOMPARE(!ui->Splitter1->isHidden(), look == Look::Connected);
    const bool running = look != Look::Standby;
    QCOMPARE(ui->m_btnStart->isEnabled(), !running);
    QCOMPARE(ui->m_btnStop->isEnabled(), running);
    QCOMPARE(w.m_pmuiStart->isEnabled(), !running);
    QCOMPARE(w.m_pmuiStop->isEnabled(), running);
    QCOMPARE(w.TrayIcon1->animate(), look == Look::Connecting);
    switch (look) {
    case Look::Standby:
        QCOMPARE(ui->ProgressBar1->value(), 0);
        QCOMPARE(w.TrayIcon1->hint(), QStringLiteral("Brackenfold\r\nStandby"));
        // In standby the tray shows the purple icon and the connect timer is idle.
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(ui->m_icnPurple->pixmap())));
        QVERIFY(!w.Timer1->isActive());
        break;
    case Look::Connecting:
        QCOMPARE(w.TrayIcon1->hint(), QStringLiteral("Brackenfold\r\nConnecting..."));
        // While connecting, no balloon has been shown.
        QCOMPARE(w.TrayIcon1->balloonHint(), QString());
        break;
    case Look::Connected:
        QCOMPARE(ui->Label1->text(), QStringLiteral("Connection established successfully."));
        QCOMPARE(ui->ProgressBar1->value(), 0);
        QCOMPARE(w.TrayIcon1->hint(), QStringLiteral("Brackenfold\r\nConnected"));
        // Once connected, the progress bar is reset to 0, the timer is stopped and the tray shows
        // the green icon.
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(ui->m_icnGreen->pixmap())));
        QVERIFY(!w.Timer1->isActive());
        break;
    }
}

void ConnectionLookTest::completeStartAndStop() {
    m_f.setScript(QStringLiteral("tor"),
                  "echo 'Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): Connecting to a relay'\n");
    TfrmMain w;
    QVERIFY(w.isReady());
    w.ui()->m_btnStart->click();

    // Tor's logged command ends with the descriptor of its defaults file and the owning process.
    // Here that is the test process itself, since the window runs inside it.
    const QString tor =
        QStringLiteral("tor ") + torArgs(w) +
        QStringLiteral("--defaults-torrc /dev/fd/3 __OwningControllerProcess %1").arg(::getpid());
    // Right after click the log holds exactly three lines: Brknhttp's command, its success
    // separator and Tor's command. Tor's output has not been read yet.
    QCOMPARE(logLines(w), (QStringList{QStringLiteral("Brknhttp ") + ConnectionFixture::HttpProxyOptions,
                                       QStringLiteral("------Brknhttp successful------"), tor}));
    QCOMPARE(w.ui()->Label1->text(), QStringLiteral("Start bootstrapping..."));
    QVERIFY(w.ui()->Label1->width() > 0);
    checkLook(w, Look::Connecting);
    QVERIFY(w.Timer1->isActive());
    // With no TimeOut setting, the timer runs 300000 ms, which is 300 s.
    QCOMPARE(w.Timer1->interval(), 300000);
    // Start creates the cache directory in the working path, and that directory is what Tor is
    // given.
    QVERIFY(QFileInfo(w.m_strWorkPath + QStringLiteral("/cache")).isDir());
    QVERIFY(m_f.messages.isEmpty());

    // The words each program gets: the fixed text for Brknhttp, which was listening before the
    // success line; Tor's items, then the private lines' place and the process that owns it.
    QCOMPARE(m_f.pids(QStringLiteral("Brknhttp")).size(), 1);
    // These are the words Brknhttp received, one per argument, after a leading "--".
    QCOMPARE(*m_f.folder->recordedArgs(QStringLiteral("Brknhttp")),
             (QStringList{"--",
                          "proxyAddress=127.0.0.1",
                          "proxyPort=6006",
                          "allowedClients=127.0.0.1",
                          "allowedPorts=1-65535",
                          "proxyName=localhost",
                          "cacheIsShared=false",
                          "socksParentProxy=localhost:9050",
                          "socksProxyType=socks5",
                          "chunkHighMark=33554432",
                          "diskCacheRoot=",
                          "localDocumentRoot=",
                          "disableLocalInterface=true",
                          "disableConfiguration=true",
                          "censoredHeaders=from,accept-language,x-pad,link",
                          "censorReferer=maybe",
                          "maxConnectionAge=5m",
                          "maxConnectionRequests=120",
                          "serverMaxSlots=8",
                          "serverSlots=2",
                          "tunnelAllowedPorts=1-65535",
                          "socksIsolation=site"}));
    // Tor's arguments may be recorded later than Start's return, so the test waits for them.
    QTRY_VERIFY_WITH_TIMEOUT(m_f.folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
    // Each item of the logged line becomes its own argument. The quotes around the cache path and
    // around ExcludeNodes do not reach Tor.
    QCOMPARE(*m_f.folder->recordedArgs(QStringLiteral("tor")),
             (QStringList{"-f", "dummy", "--AvoidDiskWrites", "1", "--DataDirectory",
                          w.m_strWorkPath + "/cache", "--SocksListenAddress", "127.0.0.1", "GeoIPFile",
                          "geoip", "ExcludeNodes", "{cn},{hk},{mo}", "--defaults-torrc", "/dev/fd/3",
                          "__OwningControllerProcess", QString::number(::getpid())}));
    // Brknntlm is not launched without a parent proxy.
    QVERIFY(!m_f.folder->recordedArgs(QStringLiteral("Brknntlm")));

    // Tor's first output: logged after its separator, and the status line and bar follow it.
    QTRY_COMPARE_WITH_TIMEOUT(w.ui()->ProgressBar1->value(), 5, 10000);
    QCOMPARE(w.ui()->Label1->text(), QStringLiteral("Bootstrapped 5% (conn): Connecting to a relay"));
    QCOMPARE(
        logLines(w).mid(3, 2),
        (QStringList{
            QStringLiteral("--------------------------------------"),
            QStringLiteral("Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): Connecting to a relay")}));
    checkLook(w, Look::Connecting);
    QTRY_VERIFY_WITH_TIMEOUT(w.connection()->torChild() != nullptr, 10000);

    // Stop ends what this window started, by pid, Brknhttp first; no Brknntlm was started.
    const int before = static_cast<int>(logLines(w).size());
    w.ui()->m_btnStop->click();
    // tskill received Brknhttp's pid first and then Tor's, one per line.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")),
             QByteArray::number(m_f.pids(QStringLiteral("Brknhttp")).value(0)) + '\n' +
                 QByteArray::number(m_f.pids(QStringLiteral("tor")).value(0)) + '\n');
    QCOMPARE(logLines(w).mid(before), EndLines);
    checkLook(w, Look::Standby);
    QCOMPARE(w.ui()->Label1->text(), QString());
    QCOMPARE(w.TrayIcon1->balloonHint(), QString());
    QVERIFY(m_f.messages.isEmpty());
    QVERIFY(!m_f.isRunning(m_f.pids(QStringLiteral("Brknhttp")).value(0)));
    QVERIFY(!m_f.isRunning(m_f.pids(QStringLiteral("tor")).value(0)));
    // The runner ends by itself once Tor's output has ended.
    QVERIFY(TthdTor::waitForAll(30s));

    // Stop again with nothing running: nothing to end, the same lines.
    w.ui()->m_btnStop->click();
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")).count('\n'), 2);
    QCOMPARE(logLines(w).mid(logLines(w).size() - 3), EndLines);
}

void ConnectionLookTest::failedProxyLaunchEndsStart_data() {
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QStringList>("log");
    // The Brknntlm row fails on the first launch. The password is shown as asterisks, and -u "" is
    // logged because no Username is set. In the Brknhttp row Brknntlm starts fine first.
    QTest::newRow("Brknntlm") << QStringLiteral("Brknntlm")
                              << QStringList{QStringLiteral(
                                     "Brknntlm -d D -l 4114  -p ******** -u \"\" 10.0.0.1:3128")};
    QTest::newRow("Brknhttp")
        << QStringLiteral("Brknhttp")
        << QStringList{QStringLiteral("Brknntlm -d D -l 4114  -p ******** -u \"\" 10.0.0.1:3128"),
                       QStringLiteral("------Brknntlm successful------"),
                       QStringLiteral("Brknhttp ") + ConnectionFixture::HttpProxyOptions};
}

void ConnectionLookTest::failedProxyLaunchEndsStart() {
    QFETCH(QString, missing);
    QFETCH(QStringList, log);
    // A manual proxy with a login and a domain makes Start launch Brknntlm before Brknhttp.
    m_f.writeSettings("Address=10.0.0.1\nPort=3128\nDomain=D\nbNoProxy=0\nbManualProxy=1\nbAuth=1\n");
    // Deleting the program's file makes its launch fail.
    QVERIFY(QFile::remove(m_f.folder->filePath(missing)));

    TfrmMain w;
    w.ui()->m_btnStart->click();
    const QString failed = missing + QStringLiteral(" startup failed !");
    QCOMPARE(m_f.messages, QStringList{failed});
    QCOMPARE(logLines(w).mid(0, log.size()), log);
    // Why, then the end of what this Start launched: a failed Start leaves nothing running and the
    // window says so, instead of looking busy until the timeout.
    QVERIFY2(logLines(w).value(log.size()).contains(missing), qPrintable(logLines(w).value(log.size())));
    QCOMPARE(logLines(w).mid(log.size() + 1), QStringList{failed} + EndLines);
    checkLook(w, Look::Standby);
    QCOMPARE(w.ui()->Label1->text(), failed);
    QCOMPARE(TthdTor::liveCount(), 0);
    // Tor was never launched, and any Brknntlm that did run has been ended.
    QVERIFY(!m_f.folder->recordedArgs(QStringLiteral("tor")));
    for (const int pid : m_f.pids(QStringLiteral("Brknntlm")))
        QVERIFY(!m_f.isRunning(pid));

    // Start again: tried again, and again refused.
    w.ui()->m_btnStart->click();
    QCOMPARE(m_f.messages, (QStringList{failed, failed}));
    checkLook(w, Look::Standby);
}

void ConnectionLookTest::connectedOnTheNewDoneLineInALaterLine_data() {
    QTest::addColumn<bool>("hide");
    QTest::newRow("hide when minimized") << true;
    QTest::newRow("no tray") << false;
}

void ConnectionLookTest::connectedOnTheNewDoneLineInALaterLine() {
    QFETCH(bool, hide);
    m_f.writeSettings(hide ? "IsHide4Min=1\n" : "");
    // The 100% line comes second in its chunk (one write), as Tor 0.4.x prints it.
    m_f.setScript(QStringLiteral("tor"),
                  "echo 'Dec 09 10:00:00.123 [notice] Bootstrapped 45% (requesting_descriptors): Asking for "
                  "relay descriptors'\n"
                  "sleep 0.3\n"
                  "printf 'Dec 09 10:00:01.000 [notice] Bootstrapped 95%% (circuit_create): Establishing a "
                  "Tor circuit\\n"
                  "Dec 09 10:00:01.100 [notice] Bootstrapped 100%% (done): Done\\n'\n");
    TfrmMain w;
    // The menu check mark mirrors the IsHide4Min setting.
    QCOMPARE(w.ui()->m_muiHide->isChecked(), hide);
    w.ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.ui()->m_imgGreen->isHidden(), 10000);
    checkLook(w, Look::Connected);
    QVERIFY(
        logLines(w).contains(QStringLiteral("Dec 09 10:00:01.100 [notice] Bootstrapped 100% (done): Done")));
    // The "Connection is OK." balloon shows only when hide-when-minimized is on.
    QCOMPARE(w.TrayIcon1->balloonsShown(), hide ? 1 : 0);
    QCOMPARE(w.TrayIcon1->balloonHint(), hide ? QStringLiteral("Connection is OK.") : QString());

    w.ui()->m_btnStop->click();
    checkLook(w, Look::Standby);
    QVERIFY(TthdTor::waitForAll(30s));
}

void ConnectionLookTest::timeoutStopsTheAttempt_data() {
    QTest::addColumn<bool>("hide");
    QTest::newRow("hide when minimized") << true;
    QTest::newRow("no tray") << false;
}

void ConnectionLookTest::timeoutStopsTheAttempt() {
    QFETCH(bool, hide);
    // TimeOut is in seconds: 1 gives the 1000 ms interval checked below.
    m_f.writeSettings(QByteArray("TimeOut=1\n") + (hide ? "IsHide4Min=1\n" : ""));
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QCOMPARE(w.Timer1->interval(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(w.ui()->Label1->text(), QStringLiteral("Connect timeout. Please re-start."),
                              20000);
    // The timeout ends both children through tskill and logs the end lines, as Stop does.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")).count('\n'), 2);
    QCOMPARE(logLines(w).mid(logLines(w).size() - 3), EndLines);
    checkLook(w, Look::Standby);
    QCOMPARE(w.TrayIcon1->balloonsShown(), hide ? 1 : 0);
    // The timeout balloon likewise shows only with hide-when-minimized on.
    QCOMPARE(w.TrayIcon1->balloonHint(), hide ? QStringLiteral("Time Out - connection failed") : QString());
    for (const QString& name : {QStringLiteral("Brknhttp"), QStringLiteral("tor")})
        QVERIFY(!m_f.isRunning(m_f.pids(name).value(0)));
}

// TimeOut=0 leaves the timer idle, with interval 0, so the attempt stays in Connecting until Stop.
void ConnectionLookTest::zeroTimeoutArmsNothing() {
    m_f.writeSettings("TimeOut=0\n");
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QVERIFY(!w.Timer1->isActive());
    QCOMPARE(w.Timer1->interval(), 0);
    checkLook(w, Look::Connecting);
    w.ui()->m_btnStop->click();
    checkLook(w, Look::Standby);
}

// Without tskill, Stop reports that it could not end Brknhttp and logs nothing.
void ConnectionLookTest::stopWithoutTskill() {
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.connection()->torChild() != nullptr, 10000);
    QVERIFY(QFile::remove(m_f.folder->filePath(QStringLiteral("tskill"))));
    const QStringList log = logLines(w);

    w.ui()->m_btnStop->click();
    QCOMPARE(m_f.messages, QStringList{QStringLiteral("Brknhttp end failed !")});
    QCOMPARE(logLines(w), log);
    // Stop gave up at once: only the tray animation was switched off.
    QVERIFY(!w.TrayIcon1->animate());
    // Apart from the tray animation, the window still looks busy: Stop stays enabled, the yellow
    // image shows, the timer runs and Brknhttp is still alive.
    QVERIFY(w.ui()->m_btnStop->isEnabled());
    QVERIFY(!w.ui()->m_imgYellow->isHidden());
    QVERIFY(w.Timer1->isActive());
    QVERIFY(m_f.isRunning(m_f.pids(QStringLiteral("Brknhttp")).value(0)));
}

// The stored password cannot be read. Start must report this with a message that mentions the
// password, go back to standby, launch nothing, and leave the settings file unchanged byte for
// byte.
void ConnectionLookTest::unreadablePasswordReturnsToStandby() {
    m_f.writeSettings(
        "Address=10.0.0.1\nPort=3128\nUsername=joe\nPassword=gbg\nbNoProxy=0\nbManualProxy=1\nbAuth=1\n");
    const QByteArray stored = TestFiles::read(m_f.settingsPath());

    TfrmMain w;
    w.ui()->m_btnStart->click();
    QCOMPARE(m_f.messages.size(), 1);
    QVERIFY2(m_f.messages[0].contains(QStringLiteral("password")), qPrintable(m_f.messages[0]));
    checkLook(w, Look::Standby);
    QCOMPARE(w.ui()->Label1->text(), m_f.messages[0]);
    // The failure comes before Brknhttp is launched: it recorded no arguments and no Tor runner
    // exists.
    QVERIFY(!m_f.folder->recordedArgs(QStringLiteral("Brknhttp")));
    QCOMPARE(TthdTor::liveCount(), 0);
    QCOMPARE(TestFiles::read(m_f.settingsPath()), stored);
}

QTEST_MAIN(ConnectionLookTest)
#include "ConnectionLookTest.moc"
