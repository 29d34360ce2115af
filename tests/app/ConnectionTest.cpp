// Start, the bootstrap monitor, the connect timeout and Stop, driven through the main window with
// stand-ins for every child program (ConnectionFixture.h).
#include "ConnectionFixture.h"
#include "Mainfrm.h"
#include "Password.h"
#include "TrayIcon.h"
#include "ui_Mainfrm.h"

#include "ListeningSocket.h"

#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The three window states that checkLook compares against. Standby shows the red image with
// nothing running, Connecting shows the yellow image with an animated tray icon, and Connected
// shows the green image.
enum class Look { Standby, Connecting, Connected };

const QString H = QStringLiteral(
    "-- proxyAddress=\"127.0.0.1\" proxyPort=6006 allowedClients=127.0.0.1 allowedPorts=1-65535 "
    "proxyName=\"localhost\" cacheIsShared=false socksParentProxy=\"localhost:9050\" socksProxyType=socks5 "
    "chunkHighMark=33554432 diskCacheRoot=\"\" localDocumentRoot=\"\" disableLocalInterface=true "
    "disableConfiguration=true censoredHeaders=from,accept-language,x-pad,link censorReferer=maybe "
    "maxConnectionAge=5m maxConnectionRequests=120 serverMaxSlots=8 serverSlots=2 "
    "tunnelAllowedPorts=1-65535");

// Stop appends these three lines to the log in this order: Brknhttp, TOR, Brknntlm. It does so
// even when no Brknntlm was started and even when nothing is running (see the second Stop in
// completeStartAndStop).
const QStringList EndLines = {QStringLiteral("End Brknhttp successful."),
                              QStringLiteral("End TOR successful."),
                              QStringLiteral("End Brknntlm successful.")};

// Draws the icon at 16x16 and converts it to ARGB32, so two icons built from different sources can
// be compared pixel by pixel with QImage equality.
QImage imageOf(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts a directory's entries, leaving out . and .. entries. Used on /proc/self/fd and
// /proc/self/task, where it gives the number of open descriptors and of threads of this process.
int countEntries(const char* folder) {
    return static_cast<int>(
        QDir(QString::fromLatin1(folder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace

// Every test builds its own TfrmMain against the fixture m_f. Qt Test calls init before each test
// function and cleanup after it, so no window or child program state is carried between tests.
class ConnectionTest : public QObject {
    Q_OBJECT

private slots:
    // The result of setUp is checked, so a fixture that could not be built fails here instead of
    // in later comparisons.
    void init() { QVERIFY(m_f.setUp()); }
    void cleanup() { m_f.tearDown(); }
    void completeStartAndStop();
    void domainLoginStartsTheNtlmProxyFirst();
    void scriptModeAsksTheProxyScript();
    void failedProxyLaunchEndsStart_data();
    void failedProxyLaunchEndsStart();
    void connectedOnTheNewDoneLineInALaterLine_data();
    void connectedOnTheNewDoneLineInALaterLine();
    void timeoutStopsTheAttempt_data();
    void timeoutStopsTheAttempt();
    void zeroTimeoutArmsNothing();
    void aTorPortHeldByAnotherProgramMovesTheAttempt();
    void stopWithoutTskill();
    void unreadablePasswordReturnsToStandby();
    void fiftyStartStopCyclesLeakNothing();

private:
    // An empty log gives an empty list, not a list holding one empty string. This way sizes count
    // real lines, and mid() offsets line up with the lines the window wrote.
    QStringList logLines(const TfrmMain& w) const;
    QString torArgs(const TfrmMain& w) const;
    void checkLook(const TfrmMain& w, Look look);

    ConnectionFixture m_f;
};

QStringList ConnectionTest::logLines(const TfrmMain& w) const {
    const QString text = w.ui()->m_mmInfo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

QString ConnectionTest::torArgs(const TfrmMain& w) const {
    return QStringLiteral("-f dummy --AvoidDiskWrites 1 --DataDirectory \"") + w.m_strWorkPath +
           QStringLiteral(
               "/cache\" --SocksListenAddress 127.0.0.1 GeoIPFile geoip ExcludeNodes \"{cn},{hk},{mo}\" ");
}

// Checks every visible element against one state at once: exactly one status image is shown;
// Label2 and Splitter1 appear only when Connected; the progress bar is shown whenever not
// Connected; Start and its menu item are enabled only in Standby, and Stop and its menu item only
// outside it; the tray animates only while Connecting.
void ConnectionTest::checkLook(const TfrmMain& w, Look look) {
    const Ui::TfrmMain* ui = w.ui();
    QCOMPARE(!ui->m_imgRed->isHidden(), look == Look::Standby);
    QCOMPARE(!ui->m_imgYellow->isHidden(), look == Look::Connecting);
    QCOMPARE(!ui->m_imgGreen->isHidden(), look == Look::Connected);
    QCOMPARE(!ui->Label2->isHidden(), look == Look::Connected);
    QCOMPARE(!ui->ProgressBar1->isHidden(), look != Look::Connected);
    QCOMPARE(!ui->Splitter1->isHidden(), look == Look::Connected);
    // Any state but Standby counts as running, which decides the enabled state of Start and Stop.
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
        // In Standby the tray shows the purple icon, and Timer1 must be stopped so no timeout
        // fires later.
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(ui->m_icnPurple->pixmap())));
        QVERIFY(!w.Timer1->isActive());
        break;
    case Look::Connecting:
        QCOMPARE(w.TrayIcon1->hint(), QStringLiteral("Brackenfold\r\nConnecting..."));
        QCOMPARE(w.TrayIcon1->balloonHint(), QString());
        break;
    case Look::Connected:
        QCOMPARE(ui->Label1->text(), QStringLiteral("Connection established successfully."));
        QCOMPARE(ui->ProgressBar1->value(), 0);
        QCOMPARE(w.TrayIcon1->hint(), QStringLiteral("Brackenfold\r\nConnected"));
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(ui->m_icnGreen->pixmap())));
        QVERIFY(!w.Timer1->isActive());
        break;
    }
}

// Runs a full Start, then one tor bootstrap line, then Stop, then a second Stop with the fixture's
// default settings.
void ConnectionTest::completeStartAndStop() {
    m_f.setScript(QStringLiteral("tor"),
                  "echo 'Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): Connecting to a relay'\n");
    TfrmMain w;
    QVERIFY(w.isReady());
    w.ui()->m_btnStart->click();

    // The tor command ends with the owner items, and the owning pid is this test process, because
    // the window runs inside it.
    const QString tor =
        QStringLiteral("tor ") + torArgs(w) +
        QStringLiteral("--defaults-torrc /dev/fd/3 __OwningControllerProcess %1").arg(::getpid());
    // Right after the click the log holds exactly three lines. So Brknhttp is launched and tor's
    // command is logged synchronously, before any tor output arrives.
    QCOMPARE(logLines(w), (QStringList{QStringLiteral("Brknhttp ") + H,
                                       QStringLiteral("------Brknhttp successful------"), tor}));
    QCOMPARE(w.ui()->Label1->text(), QStringLiteral("Start bootstrapping..."));
    QVERIFY(w.ui()->Label1->width() > 0);
    checkLook(w, Look::Connecting);
    QVERIFY(w.Timer1->isActive());
    // No TimeOut is written here, so the timer runs at 300000 ms (300 s). In
    // timeoutStopsTheAttempt, TimeOut=1 gives 1000, so the interval is the setting in seconds
    // times 1000.
    QCOMPARE(w.Timer1->interval(), 300000);
    // The cache folder passed as DataDirectory must already exist once Start returns.
    QVERIFY(QFileInfo(w.m_strWorkPath + QStringLiteral("/cache")).isDir());
    QVERIFY(m_f.messages.isEmpty());

    // The words each program gets: the fixed text for Brknhttp, which was listening before the
    // success line; Tor's items, then the private lines' place and the process that owns it.
    QCOMPARE(m_f.pids(QStringLiteral("Brknhttp")).size(), 1);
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
                          "tunnelAllowedPorts=1-65535"}));
    // Tor's arguments are recorded asynchronously, so they are polled; QTRY keeps the event loop
    // running for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(m_f.folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
    QCOMPARE(*m_f.folder->recordedArgs(QStringLiteral("tor")),
             (QStringList{"-f", "dummy", "--AvoidDiskWrites", "1", "--DataDirectory",
                          w.m_strWorkPath + "/cache", "--SocksListenAddress", "127.0.0.1", "GeoIPFile",
                          "geoip", "ExcludeNodes", "{cn},{hk},{mo}", "--defaults-torrc", "/dev/fd/3",
                          "__OwningControllerProcess", QString::number(::getpid())}));
    // With these settings no Brknntlm argv is recorded, so none was launched.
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
    // Waits until the window holds the tor child, so that Stop has a tor pid to end.
    QTRY_VERIFY_WITH_TIMEOUT(w.torChild() != nullptr, 10000);

    // Stop ends what this window started, by pid, Brknhttp first; no Brknntlm was started.
    const int before = static_cast<int>(logLines(w).size());
    w.ui()->m_btnStop->click();
    // The fixture's tskill writes each pid it is given, one per line: here Brknhttp's pid and then
    // tor's.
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
    // The second Stop runs tskill no more, so the log still has 2 lines, yet it appends the same
    // three end lines.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")).count('\n'), 2);
    QCOMPARE(logLines(w).mid(logLines(w).size() - 3), EndLines);
}

void ConnectionTest::domainLoginStartsTheNtlmProxyFirst() {
    // A password as people choose them: blanks, quotes, shell and format characters, non-ASCII.
    const QString password = QStringLiteral("pa ss \"w\" !#%1 $HOME 'é' ");
    // The settings file holds the password only as encoded by EncodePassword, written as Latin-1
    // bytes.
    m_f.writeSettings(
        "Address=192.168.0.1\nPort=8080\nUsername=joe\nPassword=" + EncodePassword(password).toLatin1() +
        "\nDomain=CORP\nbNoProxy=0\nbManualProxy=1\nbScriptURL=0\nbAuth=1\nRandom=0\nCountry=FR,DE\n");
    TfrmMain w;
    w.ui()->m_btnStart->click();
    // The logged Brknntlm line shows ******** in place of the password and has two blanks before
    // -p.
    QCOMPARE(logLines(w).mid(0, 5),
             (QStringList{QStringLiteral("Brknntlm -d CORP -l 4114  -p ******** -u joe 192.168.0.1:8080"),
                          QStringLiteral("------Brknntlm successful------"), QStringLiteral("Brknhttp ") + H,
                          QStringLiteral("------Brknhttp successful------"),
                          QStringLiteral("tor ") + torArgs(w) +
                              QStringLiteral("StrictExitNodes 1 ExitNodes {FR},{DE} --HTTPProxy "
                                             "127.0.0.1:4114 --HTTPSProxy 127.0.0.1:4114 --defaults-torrc "
                                             "/dev/fd/3 __OwningControllerProcess %1")
                                  .arg(::getpid())}));
    QVERIFY(!w.ui()->m_mmInfo->toPlainText().contains(QStringLiteral("pa ss")));

    // Brknntlm reads the password on its standard input; no command line shows it.
    QCOMPARE(*m_f.folder->recordedArgs(QStringLiteral("Brknntlm")),
             (QStringList{"-d", "CORP", "-l", "4114", "-p", "-", "-u", "joe", "192.168.0.1:8080"}));
    QCOMPARE(m_f.folder->readFile(QStringLiteral("Brknntlm.stdin")), password.toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(m_f.folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
    // Tor's first 12 argv items are the shared prefix, from "-f" through "{cn},{hk},{mo}". So
    // index 12 starts the exit-node and proxy items taken from the settings.
    QCOMPARE(m_f.folder->recordedArgs(QStringLiteral("tor"))->mid(12, 8),
             (QStringList{"StrictExitNodes", "1", "ExitNodes", "{FR},{DE}", "--HTTPProxy", "127.0.0.1:4114",
                          "--HTTPSProxy", "127.0.0.1:4114"}));
    for (const QString& name : {QStringLiteral("Brknntlm"), QStringLiteral("tor")})
        QVERIFY(!m_f.folder->readFile(name + QStringLiteral(".cmdline")).contains("pa ss"));
    // The fixture's tor.private record must be empty apart from whitespace for this configuration.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tor.private")).trimmed(), QByteArray());

    QTRY_VERIFY_WITH_TIMEOUT(w.torChild() != nullptr, 10000);
    w.ui()->m_btnStop->click();
    checkLook(w, Look::Standby);
    // Brknntlm is ended last, after Tor, which uses it.
    const QList<QByteArray> ended = m_f.folder->readFile(QStringLiteral("tskill.log")).split('\n');
    QCOMPARE(ended.mid(0, 3), (QList<QByteArray>{QByteArray::number(m_f.pids("Brknhttp").value(0)),
                                                 QByteArray::number(m_f.pids("tor").value(0)),
                                                 QByteArray::number(m_f.pids("Brknntlm").value(0))}));
    for (const QString& name :
         {QStringLiteral("Brknhttp"), QStringLiteral("Brknntlm"), QStringLiteral("tor")})
        QVERIFY(!m_f.isRunning(m_f.pids(name).value(0)));
}

// Script mode: the window evaluates FindProxyForURL from the PAC file, and a "PROXY host:port"
// answer becomes tor's HTTP and HTTPS proxy.
void ConnectionTest::scriptModeAsksTheProxyScript() {
    const QString script = m_f.folder->filePath(QStringLiteral("proxy.pac"));
    QVERIFY(TestFiles::write(script,
                             "function FindProxyForURL(url, host) { return \"PROXY 10.9.8.7:3128\"; }\n"));
    m_f.writeSettings("ScriptURL=" + QUrl::fromLocalFile(script).toEncoded() +
                      "\nbNoProxy=0\nbScriptURL=1\n");
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QVERIFY(m_f.messages.isEmpty());
    // No Brknntlm runs here, so tor's command is the third log line, after Brknhttp and its
    // separator.
    QCOMPARE(logLines(w).value(2),
             QStringLiteral("tor ") + torArgs(w) +
                 QStringLiteral("--HTTPProxy 10.9.8.7:3128 --HTTPSProxy 10.9.8.7:3128 "
                                "--defaults-torrc /dev/fd/3 __OwningControllerProcess %1")
                     .arg(::getpid()));
    w.ui()->m_btnStop->click();

    // A script that answers DIRECT: Tor goes without a parent proxy.
    QVERIFY(TestFiles::write(script, "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n"));
    w.ui()->m_btnStart->click();
    // The log still holds the first run's lines, so the test searches for the line rather than
    // reading a fixed index.
    QVERIFY(logLines(w).contains(
        QStringLiteral("tor ") + torArgs(w) +
        QStringLiteral("--defaults-torrc /dev/fd/3 __OwningControllerProcess %1").arg(::getpid())));
    w.ui()->m_btnStop->click();
    QVERIFY(m_f.messages.isEmpty());
}

// Each row names the program whose file is removed, and the log lines expected before the failure.
// If Brknntlm is missing, only its command is logged; if Brknhttp is missing, Brknntlm succeeds
// first.
void ConnectionTest::failedProxyLaunchEndsStart_data() {
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("Brknntlm") << QStringLiteral("Brknntlm")
                              << QStringList{QStringLiteral(
                                     "Brknntlm -d D -l 4114  -p ******** -u \"\" 10.0.0.1:3128")};
    QTest::newRow("Brknhttp") << QStringLiteral("Brknhttp")
                              << QStringList{QStringLiteral(
                                                 "Brknntlm -d D -l 4114  -p ******** -u \"\" 10.0.0.1:3128"),
                                             QStringLiteral("------Brknntlm successful------"),
                                             QStringLiteral("Brknhttp ") + H};
}

void ConnectionTest::failedProxyLaunchEndsStart() {
    QFETCH(QString, missing);
    QFETCH(QStringList, log);
    // Auth is on but no Username is set, so Brknntlm is still launched and logged with -u "".
    m_f.writeSettings("Address=10.0.0.1\nPort=3128\nDomain=D\nbNoProxy=0\nbManualProxy=1\nbAuth=1\n");
    // Removing the program's file from the fixture folder makes its launch fail.
    QVERIFY(QFile::remove(m_f.folder->filePath(missing)));

    TfrmMain w;
    w.ui()->m_btnStart->click();
    const QString failed = missing + QStringLiteral(" startup failed !");
    // Exactly one message, of the form "<name> startup failed !", is shown per failed Start.
    QCOMPARE(m_f.messages, QStringList{failed});
    QCOMPARE(logLines(w).mid(0, log.size()), log);
    // Why, then the end of what this Start launched: a failed Start leaves nothing running and the
    // window says so, instead of looking busy until the timeout.
    QVERIFY2(logLines(w).value(log.size()).contains(missing), qPrintable(logLines(w).value(log.size())));
    QCOMPARE(logLines(w).mid(log.size() + 1), QStringList{failed} + EndLines);
    checkLook(w, Look::Standby);
    QCOMPARE(w.ui()->Label1->text(), failed);
    // Tor was never launched, so no tor runner is alive and no tor argv was recorded.
    QCOMPARE(TthdTor::liveCount(), 0);
    QVERIFY(!m_f.folder->recordedArgs(QStringLiteral("tor")));
    // In the Brknhttp row, the Brknntlm that did start must have been ended. In the Brknntlm row
    // the pid list is empty.
    for (const int pid : m_f.pids(QStringLiteral("Brknntlm")))
        QVERIFY(!m_f.isRunning(pid));

    // Start again: tried again, and again refused.
    w.ui()->m_btnStart->click();
    // The second Start fails the same way and adds one more message, so nothing from the first
    // failure blocks a retry.
    QCOMPARE(m_f.messages, (QStringList{failed, failed}));
    checkLook(w, Look::Standby);
}

// Both rows run the Connected path. Only the hide-when-minimized row expects a tray balloon.
void ConnectionTest::connectedOnTheNewDoneLineInALaterLine_data() {
    QTest::addColumn<bool>("hide");
    QTest::newRow("hide when minimized") << true;
    QTest::newRow("no tray") << false;
}

// The 95% and 100% lines arrive in one printf, so the monitor must look at every line in a chunk,
// not only the first. The sleep splits the output into two reads.
void ConnectionTest::connectedOnTheNewDoneLineInALaterLine() {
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
    // IsHide4Min=1 in the settings shows up as the checked Hide menu item.
    QCOMPARE(w.ui()->m_muiHide->isChecked(), hide);
    w.ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.ui()->m_imgGreen->isHidden(), 10000);
    checkLook(w, Look::Connected);
    QVERIFY(
        logLines(w).contains(QStringLiteral("Dec 09 10:00:01.100 [notice] Bootstrapped 100% (done): Done")));
    // The "Connection is OK." balloon is shown once, and only when hide-when-minimized is on.
    QCOMPARE(w.TrayIcon1->balloonsShown(), hide ? 1 : 0);
    QCOMPARE(w.TrayIcon1->balloonHint(), hide ? QStringLiteral("Connection is OK.") : QString());

    w.ui()->m_btnStop->click();
    checkLook(w, Look::Standby);
    QVERIFY(TthdTor::waitForAll(30s));
}

// The same two rows are used for the timeout balloon.
void ConnectionTest::timeoutStopsTheAttempt_data() {
    QTest::addColumn<bool>("hide");
    QTest::newRow("hide when minimized") << true;
    QTest::newRow("no tray") << false;
}

void ConnectionTest::timeoutStopsTheAttempt() {
    QFETCH(bool, hide);
    // TimeOut=1 makes Timer1 fire after 1000 ms. Tor's default script never reaches 100%, so the
    // timeout path runs.
    m_f.writeSettings(QByteArray("TimeOut=1\n") + (hide ? "IsHide4Min=1\n" : ""));
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QCOMPARE(w.Timer1->interval(), 1000);
    // The timer fires after 1 s. The 20 s limit leaves room for Stop's child programs to end.
    QTRY_COMPARE_WITH_TIMEOUT(w.ui()->Label1->text(), QStringLiteral("Connect timeout. Please re-start."),
                              20000);
    // The timeout ends the attempt the same way Stop does: two tskill lines, the three end lines,
    // and the Standby look.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")).count('\n'), 2);
    QCOMPARE(logLines(w).mid(logLines(w).size() - 3), EndLines);
    checkLook(w, Look::Standby);
    // The "Time Out - connection failed" balloon appears only when hide-when-minimized is on.
    QCOMPARE(w.TrayIcon1->balloonsShown(), hide ? 1 : 0);
    QCOMPARE(w.TrayIcon1->balloonHint(), hide ? QStringLiteral("Time Out - connection failed") : QString());
    for (const QString& name : {QStringLiteral("Brknhttp"), QStringLiteral("tor")})
        QVERIFY(!m_f.isRunning(m_f.pids(name).value(0)));
}

// TimeOut=0 leaves Timer1 stopped with interval 0, so the window stays Connecting until Stop is
// pressed.
void ConnectionTest::zeroTimeoutArmsNothing() {
    m_f.writeSettings("TimeOut=0\n");
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QVERIFY(!w.Timer1->isActive());
    QCOMPARE(w.Timer1->interval(), 0);
    checkLook(w, Look::Connecting);
    w.ui()->m_btnStop->click();
    checkLook(w, Look::Standby);
}

// Each port counts as held whether this test binds it or something already listens there. Either
// way, neither 9050 nor 9150 is free for the window.
void ConnectionTest::aTorPortHeldByAnotherProgramMovesTheAttempt() {
    // The system's Tor service holds 9050, and something else the first spare port.
    QTcpServer systemTor, spare;
    QVERIFY(systemTor.listen(QHostAddress::LocalHost, 9050) || !ListeningSocket::isFree(9050));
    QVERIFY(spare.listen(QHostAddress::LocalHost, 9150) || !ListeningSocket::isFree(9150));
    // The port the window should choose, searched by ListeningSocket from 9151.
    const auto expected = ListeningSocket::firstFree(9151, 99);
    QVERIFY(expected);
    const QString port = QString::number(*expected);

    TfrmMain w;
    w.ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_f.folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
    const QStringList tor = *m_f.folder->recordedArgs(QStringLiteral("tor"));
    QCOMPARE(tor.mid(tor.size() - 4), (QStringList{"__OwningControllerProcess", QString::number(::getpid()),
                                                   "--SocksPort", "127.0.0.1:" + port}));
    const QStringList http = *m_f.folder->recordedArgs(QStringLiteral("Brknhttp"));
    // Index 7 is socksParentProxy (after "--" and six other items), which keeps 9050. The override
    // is appended last as socksParentPort=<port>.
    QCOMPARE(http.value(7), QStringLiteral("socksParentProxy=localhost:9050"));
    QCOMPARE(http.last(), "socksParentPort=" + port);
    // The window explains the move as the first log line, before any launch line.
    QCOMPARE(logLines(w).first(),
             "Port 9050 is held by another program (the system's Tor service, or another "
             "user's Tor); Tor and Brknhttp use port " +
                 port + " for this connection.");
    w.ui()->m_btnStop->click();
    checkLook(w, Look::Standby);
}

// Removes tskill only after tor is running, so Start succeeds and only Stop meets the missing
// program.
void ConnectionTest::stopWithoutTskill() {
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.torChild() != nullptr, 10000);
    QVERIFY(QFile::remove(m_f.folder->filePath(QStringLiteral("tskill"))));
    const QStringList log = logLines(w);

    w.ui()->m_btnStop->click();
    // Stop reports the first program it could not end and returns at once. It writes no log lines,
    // and Brknhttp is left running.
    QCOMPARE(m_f.messages, QStringList{QStringLiteral("Brknhttp end failed !")});
    QCOMPARE(logLines(w), log);
    // Stop gave up at once: only the tray animation was switched off.
    QVERIFY(!w.TrayIcon1->animate());
    QVERIFY(w.ui()->m_btnStop->isEnabled());
    QVERIFY(!w.ui()->m_imgYellow->isHidden());
    QVERIFY(w.Timer1->isActive());
    QVERIFY(m_f.isRunning(m_f.pids(QStringLiteral("Brknhttp")).value(0)));
}

// The stored Password value cannot be decoded. Start must refuse with one message that mentions
// "password".
void ConnectionTest::unreadablePasswordReturnsToStandby() {
    m_f.writeSettings(
        "Address=10.0.0.1\nPort=3128\nUsername=joe\nPassword=gbg\nbNoProxy=0\nbManualProxy=1\nbAuth=1\n");
    // Keeps the settings bytes, so the test can check that a refused Start leaves the file exactly
    // as it was.
    const QByteArray stored = TestFiles::read(m_f.settingsPath());

    TfrmMain w;
    w.ui()->m_btnStart->click();
    QCOMPARE(m_f.messages.size(), 1);
    QVERIFY2(m_f.messages[0].contains(QStringLiteral("password")), qPrintable(m_f.messages[0]));
    checkLook(w, Look::Standby);
    QCOMPARE(w.ui()->Label1->text(), m_f.messages[0]);
    // Nothing is launched: no Brknhttp argv is recorded and no tor runner is alive.
    QVERIFY(!m_f.folder->recordedArgs(QStringLiteral("Brknhttp")));
    QCOMPARE(TthdTor::liveCount(), 0);
    QCOMPARE(TestFiles::read(m_f.settingsPath()), stored);
}

// Runs 51 Start/Stop cycles and then checks that thread, descriptor and child counts match those
// taken after the first cycle.
void ConnectionTest::fiftyStartStopCyclesLeakNothing() {
    m_f.setScript(QStringLiteral("tor"),
                  "echo 'Dec 09 10:00:00.123 [notice] Bootstrapped 0% (starting): Starting'\n");
    TfrmMain w;
    const auto cycle = [&] {
        // Removing the old tor.args makes the wait below see this cycle's tor and not the previous
        // one's.
        QFile::remove(m_f.folder->filePath(QStringLiteral("tor.args")));
        w.ui()->m_btnStart->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            w.torChild() != nullptr && m_f.folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
        w.ui()->m_btnStop->click();
        QVERIFY(TthdTor::waitForAll(30s));
    };
    // The first round lets Qt open what it opens once.
    cycle();
    // The baseline is taken after one cycle, so that resources opened once are not counted as
    // leaks.
    const int fds = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");

    // QVERIFY inside the lambda returns only from the lambda. Checking currentTestFailed stops the
    // loop after the first failure.
    for (int i = 0; i < 50 && !QTest::currentTestFailed(); ++i)
        cycle();

    QCOMPARE(TthdTor::liveCount(), 0);
    QCOMPARE(countEntries("/proc/self/task"), threads);
    QCOMPARE(countEntries("/proc/self/fd"), fds);
    // Every child and every tskill run was reaped.
    QTRY_VERIFY_WITH_TIMEOUT((errno = 0, ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD), 5000);
    // 51 tor pids is 1 plus 50 cycles. 102 tskill lines is 2 pids (Brknhttp and tor) for each of
    // the 51 Stops.
    QCOMPARE(m_f.pids(QStringLiteral("tor")).size(), 51);
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")).count('\n'), 102);
    QVERIFY(m_f.messages.isEmpty());
}

// The class is declared in this .cpp file with Q_OBJECT, so its moc output is included here.
// QTEST_MAIN creates the application and runs every private slot.
QTEST_MAIN(ConnectionTest)
#include "ConnectionTest.moc"
