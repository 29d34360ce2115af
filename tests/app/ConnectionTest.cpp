// Start, the bootstrap monitor, the connect timeout and Stop, driven through the main window with
// stand-ins for every child program. The stand-ins live in a private folder that is the current
// folder, so the application finds them there; PATH leads nowhere, so nothing else is started. The
// tskill stand-in records what it was asked to end and ends only the stand-in that recorded its pid.
#include "Mainfrm.h"
#include "Messages.h"
#include "Password.h"
#include "StandInFolder.h"
#include "TestFiles.h"
#include "Torthd.h"
#include "TrayIcon.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

enum class Look { Standby, Connecting, Connected };

const QString H = QStringLiteral(
    "-- proxyAddress=\"127.0.0.1\" proxyPort=6006 allowedClients=127.0.0.1 allowedPorts=1-65535 "
    "proxyName=\"localhost\" cacheIsShared=false socksParentProxy=\"localhost:9050\" socksProxyType=socks5 "
    "chunkHighMark=33554432 diskCacheRoot=\"\" localDocumentRoot=\"\" disableLocalInterface=true "
    "disableConfiguration=true censoredHeaders=from,accept-language,x-pad,link censorReferer=maybe "
    "maxConnectionAge=5m maxConnectionRequests=120 serverMaxSlots=8 serverSlots=2 "
    "tunnelAllowedPorts=1-65535");

const QString Programs[] = {QStringLiteral("Brknhttp"), QStringLiteral("Brknntlm"), QStringLiteral("tor")};

QImage imageOf(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

int countEntries(const char* folder)
{
    return static_cast<int>(
        QDir(QString::fromLatin1(folder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace

class ConnectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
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
    void stopWithoutTskill();
    void unreadablePasswordReturnsToStandby();
    void fiftyStartStopCyclesLeakNothing();

private:
    void writeSettings(const QByteArray& lines);
    void setTorScript(const QByteArray& script);
    QStringList logLines(const TfrmMain& w) const;
    QString torArgs(const TfrmMain& w) const;
    void checkLook(const TfrmMain& w, Look look);
    // Ends the stand-ins that are still running, by the pids they recorded.
    void endStandIns();

    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<StandInFolder> m_folder;
    QStringList m_messages;
    QString m_originalFolder;
};

void ConnectionTest::initTestCase()
{
    m_originalFolder = QDir::currentPath();
    qputenv("PATH", "/nonexistent-brkn-path");
}

void ConnectionTest::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    TestFiles::usePrivateUserFolders(*m_config);
    m_messages.clear();
    Messages::setHandler([this](Messages::Kind, const QString& text) { m_messages << text; });

    m_folder = std::make_unique<StandInFolder>();
    QVERIFY(m_folder->isValid());
    QVERIFY(QDir::setCurrent(m_folder->path()));
    const QByteArray dir = QFile::encodeName(m_folder->path());
    // Each stand-in adds its pid to <name>.pid; a program launched twice leaves two.
    for (const QString& name : Programs) {
        const QByteArray n = name.toLatin1();
        QByteArray tail = "echo $$ >> '" + dir + "/" + n + ".pid'\n";
        if (name == QStringLiteral("tor"))
            tail += "[ -f '" + dir + "/tor.script' ] && . '" + dir + "/tor.script'\n";
        tail += "exec sleep 300.$$\n";
        QVERIFY(m_folder->addRecorder(name, tail));
    }
    QVERIFY(m_folder->addScript(
        QStringLiteral("tskill"),
        "echo \"$*\" >> '" + dir +
            "/tskill.log'\n"
            "f='" +
            dir +
            "'/\"$1\".pid\n"
            "[ -f \"$f\" ] || exit 0\n"
            "for pid in $(cat \"$f\"); do\n"
            "  tr '\\0' ' ' < /proc/$pid/cmdline 2>/dev/null | grep -q -e \"300.$pid\" -e '" +
            dir +
            "' || continue\n"
            "  kill -9 $pid\n"
            "  i=0\n"
            "  while [ $i -lt 500 ] && [ -e /proc/$pid ] && ! grep -q '^State:.*Z' /proc/$pid/status "
            "2>/dev/null; do\n"
            "    sleep 0.01; i=$((i+1))\n"
            "  done\n"
            "done\n"
            "rm -f \"$f\"\n"));
}

void ConnectionTest::cleanup()
{
    endStandIns();
    QVERIFY(TthdTor::waitForAll(30s));
    Messages::setHandler({});
    QVERIFY(QDir::setCurrent(m_originalFolder));
    m_folder.reset();
    m_config.reset();
}

void ConnectionTest::endStandIns()
{
    for (const QString& name : Programs) {
        const QList<QByteArray> pids = m_folder->readFile(name + QStringLiteral(".pid")).split('\n');
        for (const QByteArray& line : pids) {
            const int pid = line.trimmed().toInt();
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (pid <= 1 || !cmdline.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = cmdline.readAll();
            if (text.contains("300." + QByteArray::number(pid)) ||
                text.contains(QFile::encodeName(m_folder->path())))
                ::kill(pid, SIGKILL);
        }
        QFile::remove(m_folder->filePath(name + QStringLiteral(".pid")));
    }
}

void ConnectionTest::writeSettings(const QByteArray& lines)
{
    QVERIFY(TestFiles::write(TestFiles::settingsFile(*m_config), "[Configuration]\n" + lines));
}

void ConnectionTest::setTorScript(const QByteArray& script)
{
    QFile file(m_folder->filePath(QStringLiteral("tor.script")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script);
}

QStringList ConnectionTest::logLines(const TfrmMain& w) const
{
    const QString text = w.ui()->m_mmInfo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

QString ConnectionTest::torArgs(const TfrmMain& w) const
{
    return QStringLiteral("-f dummy --AvoidDiskWrites 1 --DataDirectory \"") + w.m_strWorkPath +
           QStringLiteral(
               "/cache\" --SocksListenAddress 127.0.0.1 GeoIPFile geoip ExcludeNodes \"{cn},{hk},{mo}\" ");
}

void ConnectionTest::checkLook(const TfrmMain& w, Look look)
{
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

void ConnectionTest::completeStartAndStop()
{
    setTorScript("echo 'Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): Connecting to a relay'\n");
    TfrmMain w;
    QVERIFY(w.isReady());
    w.ui()->m_btnStart->click();

    QCOMPARE(logLines(w),
             (QStringList{QStringLiteral("Brknhttp ") + H, QStringLiteral("------Brknhttp successful------"),
                          QStringLiteral("tor ") + torArgs(w)}));
    QCOMPARE(w.ui()->Label1->text(), QStringLiteral("Start bootstrapping..."));
    QVERIFY(w.ui()->Label1->width() > 0);
    checkLook(w, Look::Connecting);
    QVERIFY(w.Timer1->isActive());
    QCOMPARE(w.Timer1->interval(), 300000);
    QVERIFY(QFileInfo(w.m_strWorkPath + QStringLiteral("/cache")).isDir());
    QVERIFY(m_messages.isEmpty());

    // The words each program gets.
    QTRY_VERIFY_WITH_TIMEOUT(m_folder->recordedArgs(QStringLiteral("Brknhttp")).has_value(), 10000);
    QCOMPARE(*m_folder->recordedArgs(QStringLiteral("Brknhttp")),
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
    QTRY_VERIFY_WITH_TIMEOUT(m_folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
    QCOMPARE(*m_folder->recordedArgs(QStringLiteral("tor")),
             (QStringList{"-f", "dummy", "--AvoidDiskWrites", "1", "--DataDirectory",
                          w.m_strWorkPath + "/cache", "--SocksListenAddress", "127.0.0.1", "GeoIPFile",
                          "geoip", "ExcludeNodes", "{cn},{hk},{mo}"}));
    QVERIFY(!m_folder->recordedArgs(QStringLiteral("Brknntlm")));

    // Tor's first output: logged after its separator, and the status line and bar follow it.
    QTRY_COMPARE_WITH_TIMEOUT(w.ui()->ProgressBar1->value(), 5, 10000);
    QCOMPARE(w.ui()->Label1->text(), QStringLiteral("Bootstrapped 5% (conn): Connecting to a relay"));
    QCOMPARE(
        logLines(w).mid(3, 2),
        (QStringList{
            QStringLiteral("--------------------------------------"),
            QStringLiteral("Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): Connecting to a relay")}));
    checkLook(w, Look::Connecting);

    const int before = static_cast<int>(logLines(w).size());
    w.ui()->m_btnStop->click();
    QCOMPARE(m_folder->readFile(QStringLiteral("tskill.log")), QByteArray("Brknhttp\ntor\nBrknntlm\n"));
    QCOMPARE(logLines(w).mid(before),
             (QStringList{QStringLiteral("End Brknhttp successful."), QStringLiteral("End TOR successful."),
                          QStringLiteral("End Brknntlm successful.")}));
    checkLook(w, Look::Standby);
    QCOMPARE(w.ui()->Label1->text(), QString());
    QCOMPARE(w.TrayIcon1->balloonHint(), QString());
    QVERIFY(m_messages.isEmpty());
    // The runner ends by itself once Tor's output has ended.
    QVERIFY(TthdTor::waitForAll(30s));
}

void ConnectionTest::domainLoginStartsTheNtlmProxyFirst()
{
    writeSettings(
        "Address=192.168.0.1\nPort=8080\nUsername=joe\nPassword=" + EncodePassword("secret").toLatin1() +
        "\nDomain=CORP\nbNoProxy=0\nbManualProxy=1\nbScriptURL=0\nbAuth=1\nRandom=0\nCountry=FR,DE\n");
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QCOMPARE(logLines(w),
             (QStringList{QStringLiteral("Brknntlm -d CORP -l 4114  -p secret -u joe 192.168.0.1:8080"),
                          QStringLiteral("------Brknntlm successful------"), QStringLiteral("Brknhttp ") + H,
                          QStringLiteral("------Brknhttp successful------"),
                          QStringLiteral("tor ") + torArgs(w) +
                              QStringLiteral("StrictExitNodes 1 ExitNodes {FR},{DE} --HTTPProxy "
                                             "127.0.0.1:4114 --HTTPSProxy 127.0.0.1:4114")}));
    QTRY_VERIFY_WITH_TIMEOUT(m_folder->recordedArgs(QStringLiteral("Brknntlm")).has_value(), 10000);
    QCOMPARE(*m_folder->recordedArgs(QStringLiteral("Brknntlm")),
             (QStringList{"-d", "CORP", "-l", "4114", "-p", "secret", "-u", "joe", "192.168.0.1:8080"}));
    QTRY_VERIFY_WITH_TIMEOUT(m_folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
    QCOMPARE(m_folder->recordedArgs(QStringLiteral("tor"))->mid(12),
             (QStringList{"StrictExitNodes", "1", "ExitNodes", "{FR},{DE}", "--HTTPProxy", "127.0.0.1:4114",
                          "--HTTPSProxy", "127.0.0.1:4114"}));
    w.ui()->m_btnStop->click();
    checkLook(w, Look::Standby);
}

void ConnectionTest::scriptModeAsksTheProxyScript()
{
    const QString script = m_folder->filePath(QStringLiteral("proxy.pac"));
    QVERIFY(TestFiles::write(script,
                             "function FindProxyForURL(url, host) { return \"PROXY 10.9.8.7:3128\"; }\n"));
    writeSettings("ScriptURL=" + QUrl::fromLocalFile(script).toEncoded() + "\nbNoProxy=0\nbScriptURL=1\n");
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QVERIFY(m_messages.isEmpty());
    QCOMPARE(logLines(w).value(2),
             QStringLiteral("tor ") + torArgs(w) +
                 QStringLiteral("--HTTPProxy 10.9.8.7:3128 --HTTPSProxy 10.9.8.7:3128 "));

    // A script that cannot be had leaves the parent proxy empty; Start goes on all the same.
    w.ui()->m_btnStop->click();
    QVERIFY(QFile::remove(script));
    w.ui()->m_btnStart->click();
    QCOMPARE(logLines(w).last(),
             QStringLiteral("tor ") + torArgs(w) + QStringLiteral("--HTTPProxy : --HTTPSProxy : "));
    w.ui()->m_btnStop->click();
}

void ConnectionTest::failedProxyLaunchEndsStart_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("Brknntlm") << QStringLiteral("Brknntlm")
                              << QStringList{QStringLiteral("Brknntlm -d D -l 4114  -p  -u  10.0.0.1:3128")};
    QTest::newRow("Brknhttp") << QStringLiteral("Brknhttp")
                              << QStringList{QStringLiteral("Brknntlm -d D -l 4114  -p  -u  10.0.0.1:3128"),
                                             QStringLiteral("------Brknntlm successful------"),
                                             QStringLiteral("Brknhttp ") + H};
}

void ConnectionTest::failedProxyLaunchEndsStart()
{
    QFETCH(QString, missing);
    QFETCH(QStringList, log);
    writeSettings("Address=10.0.0.1\nPort=3128\nDomain=D\nbNoProxy=0\nbManualProxy=1\nbAuth=1\n");
    QVERIFY(QFile::remove(m_folder->filePath(missing)));

    TfrmMain w;
    w.ui()->m_btnStart->click();
    QCOMPARE(m_messages, QStringList{missing + QStringLiteral(" startup failed !")});
    QCOMPARE(logLines(w), log);
    // Nothing done before is undone, and Start stays available; the timer will end the attempt.
    QVERIFY(!w.ui()->m_imgYellow->isHidden());
    QVERIFY(w.TrayIcon1->animate());
    QVERIFY(w.Timer1->isActive());
    QVERIFY(w.ui()->m_btnStart->isEnabled());
    QVERIFY(!w.ui()->m_btnStop->isEnabled());
    QCOMPARE(TthdTor::liveCount(), 0);
    QVERIFY(!m_folder->recordedArgs(QStringLiteral("tor")));
    QVERIFY(!m_folder->recordedArgs(QStringLiteral("Brknhttp")));

    // Start again with the same TimeOut: the launch is tried again, and the timer keeps counting
    // from the first Start instead of starting over.
    const int remaining = w.Timer1->remainingTime();
    QTest::qWait(50);
    w.ui()->m_btnStart->click();
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(m_messages[1], missing + QStringLiteral(" startup failed !"));
    QCOMPARE(logLines(w), log + log);
    QVERIFY(w.Timer1->isActive());
    QVERIFY2(w.Timer1->remainingTime() < remaining, qPrintable(QString::number(w.Timer1->remainingTime())));
}

void ConnectionTest::connectedOnTheNewDoneLineInALaterLine_data()
{
    QTest::addColumn<bool>("hide");
    QTest::newRow("hide when minimized") << true;
    QTest::newRow("no tray") << false;
}

void ConnectionTest::connectedOnTheNewDoneLineInALaterLine()
{
    QFETCH(bool, hide);
    writeSettings(hide ? "IsHide4Min=1\n" : "");
    // The 100% line comes second in its chunk (one write), as Tor 0.4.x prints it.
    setTorScript("echo 'Dec 09 10:00:00.123 [notice] Bootstrapped 45% (requesting_descriptors): Asking for "
                 "relay descriptors'\n"
                 "sleep 0.3\n"
                 "printf 'Dec 09 10:00:01.000 [notice] Bootstrapped 95%% (circuit_create): Establishing a "
                 "Tor circuit\\n"
                 "Dec 09 10:00:01.100 [notice] Bootstrapped 100%% (done): Done\\n'\n");
    TfrmMain w;
    QCOMPARE(w.ui()->m_muiHide->isChecked(), hide);
    w.ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.ui()->m_imgGreen->isHidden(), 10000);
    checkLook(w, Look::Connected);
    QVERIFY(
        logLines(w).contains(QStringLiteral("Dec 09 10:00:01.100 [notice] Bootstrapped 100% (done): Done")));
    QCOMPARE(w.TrayIcon1->balloonsShown(), hide ? 1 : 0);
    QCOMPARE(w.TrayIcon1->balloonHint(), hide ? QStringLiteral("Connection is OK.") : QString());

    w.ui()->m_btnStop->click();
    checkLook(w, Look::Standby);
    QVERIFY(TthdTor::waitForAll(30s));
}

void ConnectionTest::timeoutStopsTheAttempt_data()
{
    QTest::addColumn<bool>("hide");
    QTest::newRow("hide when minimized") << true;
    QTest::newRow("no tray") << false;
}

void ConnectionTest::timeoutStopsTheAttempt()
{
    QFETCH(bool, hide);
    writeSettings(QByteArray("TimeOut=1\n") + (hide ? "IsHide4Min=1\n" : ""));
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QCOMPARE(w.Timer1->interval(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(w.ui()->Label1->text(), QStringLiteral("Connect timeout. Please re-start."),
                              20000);
    QCOMPARE(m_folder->readFile(QStringLiteral("tskill.log")), QByteArray("Brknhttp\ntor\nBrknntlm\n"));
    QCOMPARE(logLines(w).mid(logLines(w).size() - 3),
             (QStringList{QStringLiteral("End Brknhttp successful."), QStringLiteral("End TOR successful."),
                          QStringLiteral("End Brknntlm successful.")}));
    checkLook(w, Look::Standby);
    QCOMPARE(w.TrayIcon1->balloonsShown(), hide ? 1 : 0);
    QCOMPARE(w.TrayIcon1->balloonHint(), hide ? QStringLiteral("Time Out - connection failed") : QString());
}

void ConnectionTest::zeroTimeoutArmsNothing()
{
    writeSettings("TimeOut=0\n");
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QVERIFY(!w.Timer1->isActive());
    QCOMPARE(w.Timer1->interval(), 0);
    checkLook(w, Look::Connecting);
    w.ui()->m_btnStop->click();
    checkLook(w, Look::Standby);
}

void ConnectionTest::stopWithoutTskill()
{
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
    QVERIFY(QFile::remove(m_folder->filePath(QStringLiteral("tskill"))));
    const QStringList log = logLines(w);

    w.ui()->m_btnStop->click();
    QCOMPARE(m_messages, QStringList{QStringLiteral("Brknhttp end failed !")});
    QCOMPARE(logLines(w), log);
    // Stop gave up at once: only the tray animation was switched off.
    QVERIFY(!w.TrayIcon1->animate());
    QVERIFY(w.ui()->m_btnStop->isEnabled());
    QVERIFY(!w.ui()->m_imgYellow->isHidden());
    QVERIFY(w.Timer1->isActive());
    QVERIFY(!m_folder->readFile(QStringLiteral("Brknhttp.pid")).isEmpty());
}

void ConnectionTest::unreadablePasswordReturnsToStandby()
{
    writeSettings(
        "Address=10.0.0.1\nPort=3128\nUsername=joe\nPassword=gbg\nbNoProxy=0\nbManualProxy=1\nbAuth=1\n");
    const QString ini = TestFiles::settingsFile(*m_config);
    const QByteArray stored = TestFiles::read(ini);

    TfrmMain w;
    w.ui()->m_btnStart->click();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(QStringLiteral("password")), qPrintable(m_messages[0]));
    checkLook(w, Look::Standby);
    QVERIFY(!m_folder->recordedArgs(QStringLiteral("Brknhttp")));
    QCOMPARE(TthdTor::liveCount(), 0);
    QCOMPARE(TestFiles::read(ini), stored);
}

void ConnectionTest::fiftyStartStopCyclesLeakNothing()
{
    setTorScript("echo 'Dec 09 10:00:00.123 [notice] Bootstrapped 0% (starting): Starting'\n");
    TfrmMain w;
    const auto cycle = [&] {
        QFile::remove(m_folder->filePath(QStringLiteral("tor.args")));
        w.ui()->m_btnStart->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_folder->readFile(QStringLiteral("tor.pid")).isEmpty() &&
                                     m_folder->recordedArgs(QStringLiteral("tor")).has_value(),
                                 10000);
        w.ui()->m_btnStop->click();
        QVERIFY(TthdTor::waitForAll(30s));
    };
    // The first round lets Qt open what it opens once.
    cycle();
    const int fds = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");

    for (int i = 0; i < 50 && !QTest::currentTestFailed(); ++i)
        cycle();

    QCOMPARE(TthdTor::liveCount(), 0);
    QCOMPARE(countEntries("/proc/self/task"), threads);
    QCOMPARE(countEntries("/proc/self/fd"), fds);
    // Every tskill run was reaped, and the programs were never our children.
    errno = 0;
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
    QCOMPARE(m_folder->readFile(QStringLiteral("tskill.log")).count("tor\n"), 51);
    QVERIFY(m_messages.isEmpty());
}

QTEST_MAIN(ConnectionTest)
#include "ConnectionTest.moc"
