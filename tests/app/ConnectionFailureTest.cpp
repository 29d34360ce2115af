// What the window says, and what is left running, when the connection's life goes wrong: Tor exits,
// a local proxy cannot listen or dies, output arrives after the attempt is over, the parent proxy
// cannot be used, the window closes inside Start, an earlier run left children behind. Stand-ins as in
// ConnectionFixture.h.
#include "ChildProcess.h"
#include "ChildRecord.h"
#include "ChildWatch.h"
#include "ConnectionFixture.h"
#include "Mainfrm.h"
#include "ScriptServer.h"
#include "TrayIcon.h"
#include "ui_Mainfrm.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <qpa/qwindowsysteminterface.h>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The three lines the end of an attempt appends to the log, in this order: Brknhttp, then Tor,
// then Brknntlm. Checking that the log ends with them shows that an attempt ending by itself runs
// the same end sequence as Stop, and that nothing was logged after it.
const QString Stopped =
    QStringLiteral("End Brknhttp successful.\nEnd TOR successful.\nEnd Brknntlm successful.");

// True when the window has fully returned to standby: only the red image shows, Start is enabled
// and Stop disabled, the connect timer is stopped, the tray icon is not animating and its hint
// reads Standby. It is one boolean, so a failure does not say which of these parts differed.
bool isStandby(const TfrmMain& w) {
    return !w.ui()->m_imgRed->isHidden() && w.ui()->m_imgYellow->isHidden() &&
           w.ui()->m_imgGreen->isHidden() && w.ui()->m_btnStart->isEnabled() &&
           !w.ui()->m_btnStop->isEnabled() && !w.Timer1->isActive() && !w.TrayIcon1->animate() &&
           w.TrayIcon1->hint() == QStringLiteral("Brackenfold\r\nStandby");
}

} // namespace

class ConnectionFailureTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_f.setUp()); }
    void cleanup() { m_f.tearDown(); }
    void torExitingEndsTheAttempt_data();
    void torExitingEndsTheAttempt();
    void torKilledWhileConnectedIsToldAtOnce();
    void outputAfterTheAttemptIsOverIsOnlyLogged_data();
    void outputAfterTheAttemptIsOverIsOnlyLogged();
    void proxyThatDoesNotListenIsAFailedStart();
    void proxyThatDiesEndsTheAttempt();
    void unusableParentProxyLaunchesNothing_data();
    void unusableParentProxyLaunchesNothing();
    void noTimerAndNoSecondStartInsideStart();
    void exitDuringTheProxyScriptLaunchesNothing_data();
    void exitDuringTheProxyScriptLaunchesNothing();
    void childrenOfAnEarlierRunAreEnded();

private:
    // The whole text of the info memo. Tests search it with contains, startsWith or endsWith
    // rather than line by line.
    QString log(const TfrmMain& w) const { return w.ui()->m_mmInfo->toPlainText(); }

    // init sets the fixture up before each test function and each data row, and cleanup tears it
    // down, so every row starts from fresh settings and scripts. Its messages list is what the
    // failure texts are compared against.
    ConnectionFixture m_f;
};

// Each row gives the script the tor program runs and the exact status expected. In the first row
// Tor prints a warn line and then an err line, and the expected status quotes the warn line, not
// the later "Reading config failed" err line.
void ConnectionFailureTest::torExitingEndsTheAttempt_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("status");

    // Port 9050 taken: Tor says why and exits before it connects.
    QTest::newRow("before connecting")
        << QByteArray("echo 'Dec 09 10:00:00.100 [notice] Bootstrapped 0% (starting): Starting'\n"
                      "echo 'Dec 09 10:00:00.200 [warn] Could not bind to 127.0.0.1:9050: Address already in "
                      "use. Is "
                      "Tor already running?'\n"
                      "echo 'Dec 09 10:00:00.300 [err] Reading config failed--see warnings above.'\n"
                      "exit 1\n")
        << QStringLiteral(
               "Tor exited (code 1): Could not bind to 127.0.0.1:9050: Address already in use. Is Tor "
               "already running?");
    // Up and green, then gone: the window must not go on saying it is connected.
    QTest::newRow("after connecting")
        << QByteArray("echo 'Dec 09 10:00:00.100 [notice] Bootstrapped 100% (done): Done'\n"
                      "sleep 0.5\n"
                      "echo 'Dec 09 10:00:05.000 [err] No space left on device'\n"
                      "exit 3\n")
        << QStringLiteral("Tor exited (code 3): No space left on device");
}

void ConnectionFailureTest::torExitingEndsTheAttempt() {
    QFETCH(QByteArray, script);
    QFETCH(QString, status);
    // Hide-when-minimized is on here, and the balloon only shows with it (see the connected and
    // timeout tests in ConnectionLookTest). Without it the balloon checks below would fail.
    m_f.writeSettings("IsHide4Min=1\n");
    m_f.setScript(QStringLiteral("tor"), script);
    TfrmMain w;
    w.ui()->m_btnStart->click();
    // Start being enabled again is the sign that the attempt has ended. The 10 s limit easily
    // covers the second row's half-second sleep.
    QTRY_VERIFY_WITH_TIMEOUT(w.ui()->m_btnStart->isEnabled(), 10000);
    // The status is "Tor exited (code N): " followed by the reason line's message, with its
    // timestamp and severity dropped.
    QCOMPARE(w.ui()->Label1->text(), status);
    // All of it inside the window, above the progress bar.
    const QRect line = w.ui()->Label1->geometry();
    // The long status must fit: its right edge inside the window's width, its bottom above the
    // progress bar, and its top below 200 px. On failure the geometry is printed as x,y wxh.
    QVERIFY2(
        line.right() < w.width() && line.bottom() < w.ui()->ProgressBar1->y() && line.top() > 200,
        qPrintable(
            QStringLiteral("%1,%2 %3x%4").arg(line.x()).arg(line.y()).arg(line.width()).arg(line.height())));
    QVERIFY(isStandby(w));
    QCOMPARE(w.TrayIcon1->balloonHint(), status);
    QVERIFY(w.TrayIcon1->balloonsShown() >= 1);
    // section(':', 0, 0) cuts the status at its first colon. For the first row that gives "Tor
    // exited (code 1)", which must appear in the log as a whole line.
    QVERIFY2(log(w).contains(status.section(u':', 0, 0) + u'\n'), qPrintable(log(w)));
    QVERIFY(log(w).endsWith(Stopped));
    // Brknhttp is ended with it; Tor was reaped.
    QVERIFY(!m_f.isRunning(m_f.pids(QStringLiteral("Brknhttp")).value(0)));
    // Both child handles are cleared once the attempt has ended.
    QCOMPARE(w.torChild(), nullptr);
    QCOMPARE(w.httpProxyChild(), nullptr);
    // A Tor exit is reported only in the status line and the balloon, with no message box.
    QVERIFY(m_f.messages.isEmpty());
}

// The tor script prints the 100% line, so the window turns green. The test then kills Tor from
// outside and measures how soon the window returns to standby.
void ConnectionFailureTest::torKilledWhileConnectedIsToldAtOnce() {
    m_f.setScript(QStringLiteral("tor"),
                  "echo 'Dec 09 10:00:00.100 [notice] Bootstrapped 100% (done): Done'\n");
    TfrmMain w;
    w.ui()->m_btnStart->click();
    // The test waits for both the green image and a Tor child handle, because the kill below needs
    // the child's pid.
    QTRY_VERIFY_WITH_TIMEOUT(!w.ui()->m_imgGreen->isHidden() && w.torChild() != nullptr, 10000);
    QElapsedTimer clock;
    clock.start();
    // SIGKILL gives Tor no chance to print a reason, so the expected status below has no colon
    // part, only "(signal 9)".
    QCOMPARE(::kill(static_cast<pid_t>(w.torChild()->pid()), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(w.ui()->m_btnStart->isEnabled(), 10000);
    // The delay is only printed for inspection and is not asserted.
    qInfo("from Tor's end to the standby look: %lld ms", static_cast<long long>(clock.elapsed()));
    QCOMPARE(w.ui()->Label1->text(), QStringLiteral("Tor exited (signal 9)"));
    QVERIFY(isStandby(w));
    // Brknhttp is ended together with the attempt.
    QVERIFY(!m_f.isRunning(m_f.pids(QStringLiteral("Brknhttp")).value(0)));
}

// One row ends the attempt with Stop, the other with a one-second connect timeout.
void ConnectionFailureTest::outputAfterTheAttemptIsOverIsOnlyLogged_data() {
    QTest::addColumn<bool>("timeout");
    QTest::newRow("Stop") << false;
    QTest::newRow("connect timeout") << true;
}

// On TERM the script prints a 100% Done line, waits 0.2 s and exits. Otherwise its loop runs about
// 30 s (600 × 0.05 s), long enough that only Stop or the timeout can end it.
void ConnectionFailureTest::outputAfterTheAttemptIsOverIsOnlyLogged() {
    QFETCH(bool, timeout);
    // Asked to end, this Tor still says it is connected on its way out.
    m_f.setScript(QStringLiteral("tor"),
                  "trap 'echo \"Dec 09 10:00:09.000 [notice] Bootstrapped 100% (done): Done\"; sleep 0.2; "
                  "exit 0' TERM\n"
                  "echo 'Dec 09 10:00:00.100 [notice] Bootstrapped 10% (conn_done): Connected to a relay'\n"
                  "i=0; while [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n");
    if (timeout)
        m_f.writeSettings("TimeOut=1\n");
    TfrmMain w;
    w.ui()->m_btnStart->click();
    // The 10% line sets the progress bar to 10. This proves Tor's output is being read before the
    // attempt is ended.
    QTRY_COMPARE_WITH_TIMEOUT(w.ui()->ProgressBar1->value(), 10, 10000);
    // The test waits for a Tor child so that Stop or the timeout has a running Tor to end, which
    // triggers the late output.
    QTRY_VERIFY_WITH_TIMEOUT(w.torChild() != nullptr, 10000);
    if (!timeout)
        w.ui()->m_btnStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.ui()->m_btnStart->isEnabled(), 20000);
    // After Stop the status line is left empty; after the timeout it carries the timeout message.
    const QString status = timeout ? QStringLiteral("Connect timeout. Please re-start.") : QString();
    // Waiting for every Tor runner to finish ensures the late line has been read and handled.
    // Without it the checks below could pass before that line ever arrived.
    QVERIFY(TthdTor::waitForAll(30s));
    // The late line is in the log, and changed nothing.
    QVERIFY2(log(w).contains(QStringLiteral("Bootstrapped 100% (done): Done")), qPrintable(log(w)));
    // The late Done line was only logged: the image stays red, the status and progress bar are
    // untouched.
    QVERIFY(isStandby(w));
    QCOMPARE(w.ui()->Label1->text(), status);
    QVERIFY(w.ui()->m_imgGreen->isHidden());
    QCOMPARE(w.ui()->ProgressBar1->value(), 0);
}

// Brknhttp exits with code 3 before it listens, so Start must fail without ever launching Tor.
void ConnectionFailureTest::proxyThatDoesNotListenIsAFailedStart() {
    // Another program holds 6006: Brknhttp says so and exits at once.
    m_f.setScript(QStringLiteral("Brknhttp"), "echo 'cannot listen on 127.0.0.1:6006' >&2\nexit 3\n");
    TfrmMain w;
    w.ui()->m_btnStart->click();
    // Start runs to its end inside click(), so the single failure message can be checked right
    // away.
    QCOMPARE(m_f.messages, QStringList{QStringLiteral("Brknhttp startup failed !")});
    QVERIFY(isStandby(w));
    QCOMPARE(w.ui()->Label1->text(), QStringLiteral("Brknhttp startup failed !"));
    // The success separator is never logged, because Brknhttp never listened.
    QVERIFY2(!log(w).contains(QStringLiteral("------Brknhttp successful------")), qPrintable(log(w)));
    QVERIFY2(
        log(w).contains(QStringLiteral("Brknhttp exited (code 3) instead of listening on 127.0.0.1:6006")),
        qPrintable(log(w)));
    // Tor never ran: nothing recorded its arguments.
    QVERIFY(!m_f.folder->recordedArgs(QStringLiteral("tor")));
    // No Tor runner thread was created either.
    QCOMPARE(TthdTor::liveCount(), 0);
}

// Brknhttp is killed after Tor is up. The attempt must then end, and Tor must be ended along with
// it.
void ConnectionFailureTest::proxyThatDiesEndsTheAttempt() {
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.torChild() != nullptr, 10000);
    const int http = m_f.pids(QStringLiteral("Brknhttp")).value(0);
    QVERIFY(::kill(http, SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(w.ui()->m_btnStart->isEnabled(), 10000);
    QCOMPARE(w.ui()->Label1->text(), QStringLiteral("Brknhttp exited (signal 9)."));
    QVERIFY(isStandby(w));
    // Tor has been ended as part of the attempt ending.
    QVERIFY(!m_f.isRunning(m_f.pids(QStringLiteral("tor")).value(0)));
    // Brknhttp was not there to end any more: only Tor was.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")),
             QByteArray::number(m_f.pids(QStringLiteral("tor")).value(0)) + '\n');
}

// In each row the parent proxy cannot be used, and the status must start with the given text. A
// port that is not set is read as 0, which is why both no-port rows report port 0. @FOLDER@ is
// replaced with the test folder's file URL before the settings are written.
void ConnectionFailureTest::unusableParentProxyLaunchesNothing_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("status");
    QTest::newRow("manual, no address") << QByteArray("Port=3128\nbNoProxy=0\nbManualProxy=1\n")
                                        << QStringLiteral("Parent proxy: no address is set.");
    QTest::newRow("manual, no port") << QByteArray("Address=proxy.lan\nbNoProxy=0\nbManualProxy=1\n")
                                     << QStringLiteral("Parent proxy: port 0 is out of range (1 to 65535).");
    QTest::newRow("domain login, no port")
        << QByteArray("Address=proxy.lan\nbNoProxy=0\nbManualProxy=1\nbAuth=1\nDomain=CORP\n")
        << QStringLiteral("Parent proxy: port 0 is out of range (1 to 65535).");
    QTest::newRow("no mode") << QByteArray("bNoProxy=0\n")
                             << QStringLiteral(
                                    "Parent proxy: neither a manual proxy nor a proxy script is chosen.");
    QTest::newRow("script that cannot be fetched")
        << QByteArray("bNoProxy=0\nbScriptURL=1\nScriptURL=file:///nonexistent-brkn/proxy.pac\n")
        << QStringLiteral("Proxy script: The script at file:///nonexistent-brkn/proxy.pac cannot be fetched");
    QTest::newRow("script without a proxy")
        << QByteArray("bNoProxy=0\nbScriptURL=1\nScriptURL=@FOLDER@/socks.pac\n")
        << QStringLiteral(
               "Proxy script: The proxy script answered \"SOCKS 10.0.0.1:1080\", which names no HTTP proxy.");
}

void ConnectionFailureTest::unusableParentProxyLaunchesNothing() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, status);
    // socks.pac is written for every row but used only by the last one. Its script answers with a
    // SOCKS entry only.
    QVERIFY(TestFiles::write(m_f.folder->filePath(QStringLiteral("socks.pac")),
                             "function FindProxyForURL(u, h) { return 'SOCKS 10.0.0.1:1080'; }\n"));
    settings.replace("@FOLDER@", QUrl::fromLocalFile(m_f.folder->path()).toEncoded());
    m_f.writeSettings(settings);
    TfrmMain w;
    w.ui()->m_btnStart->click();
    // Only a prefix is compared, since the status may carry further detail after the expected
    // text.
    QVERIFY2(w.ui()->Label1->text().startsWith(status), qPrintable(w.ui()->Label1->text()));
    // The status is the log's first line, so nothing, and in particular no launch line, was logged
    // before it.
    QVERIFY2(log(w).startsWith(w.ui()->Label1->text() + u'\n'), qPrintable(log(w)));
    QVERIFY(isStandby(w));
    // None of the three programs was started.
    for (const QString& name :
         {QStringLiteral("Brknhttp"), QStringLiteral("Brknntlm"), QStringLiteral("tor")})
        QVERIFY(m_f.pids(name).isEmpty());
    // No Tor runner exists and no message box was raised: these failures show only in the status
    // and the log.
    QCOMPARE(TthdTor::liveCount(), 0);
    QVERIFY(m_f.messages.isEmpty());
}

// A Start request sent over the tray action and a direct call to the Start slot are both queued
// while the proxy script runs. Neither may start a second attempt, and the one-second timer must
// not fire inside Start.
void ConnectionFailureTest::noTimerAndNoSecondStartInsideStart() {
    // The proxy script takes a second and a half, longer than the one-second connect timeout, and
    // a Start arrives while it runs (the tray menu's, over D-Bus, is not user input).
    const QString script = m_f.folder->filePath(QStringLiteral("slow.pac"));
    // The script busy-waits 1.5 s, longer than the 1 s timeout set below.
    QVERIFY(TestFiles::write(script, "function FindProxyForURL(u, h) {\n"
                                     "  var end = Date.now() + 1500; while (Date.now() < end) {}\n"
                                     "  return 'PROXY 10.0.0.1:3128'; }\n"));
    m_f.writeSettings(
        "TimeOut=1\nbNoProxy=0\nbScriptURL=1\nScriptURL=" + QUrl::fromLocalFile(script).toEncoded() + "\n");
    TfrmMain w;
    // These fire only if an event loop turns while Start is running: at 300 ms the tray's Start,
    // at 400 ms the slot itself.
    QTimer::singleShot(300, &w, [&w] { w.m_pmuiStart->trigger(); });
    QTimer::singleShot(400, &w, [&w] { w.m_btnStartClick(); });
    // click() returns only when this Start has finished.
    w.ui()->m_btnStart->click();
    // Start went all the way, once, and only then armed the timer.
    QVERIFY(!w.ui()->m_btnStart->isEnabled());
    // The timer is armed only now, after the 1.5 s script. Had it been armed before the script
    // ran, its 1 s would have run out inside Start.
    QVERIFY(w.Timer1->isActive());
    // Exactly one Brknhttp: the queued Start requests launched nothing more.
    QCOMPARE(m_f.pids(QStringLiteral("Brknhttp")).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(w.torChild() != nullptr, 10000);
    // The timeout then fires as usual and ends the attempt.
    QTRY_COMPARE_WITH_TIMEOUT(w.ui()->Label1->text(), QStringLiteral("Connect timeout. Please re-start."),
                              10000);
    QVERIFY(isStandby(w));
    // Exactly one Tor was launched, and it has been ended.
    QVERIFY(!m_f.isRunning(m_f.pids(QStringLiteral("tor")).value(0)));
    QCOMPARE(m_f.pids(QStringLiteral("tor")).size(), 1);
}

void ConnectionFailureTest::exitDuringTheProxyScriptLaunchesNothing_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Exit button") << QStringLiteral("button");
    QTest::newRow("tray menu's Exit") << QStringLiteral("tray");
    QTest::newRow("close box") << QStringLiteral("close box");
}

void ConnectionFailureTest::exitDuringTheProxyScriptLaunchesNothing() {
    // The script server answers after two seconds; the user leaves while the lookup waits. A click
    // is held until the lookup is over, as a display holds it; the tray menu (D-Bus) and the close
    // box are not user input and arrive at once. Here no event loop of the application runs, so
    // the lookup is not cut short: whatever Start does after it is seen.
    QFETCH(QString, way);
    // The server holds the answer for 2000 ms, so Start is still waiting for it when the user
    // leaves.
    ScriptServer server;
    QVERIFY(server.start());
    ScriptServer::Response slow{200, "function FindProxyForURL(u, h) { return 'PROXY 10.0.0.1:3128'; }"};
    slow.delayMilliseconds = 2000;
    server.serve(QStringLiteral("/slow.pac"), slow);
    m_f.writeSettings(
        "bNoProxy=0\nbScriptURL=1\nScriptURL=" + server.url(QStringLiteral("/slow.pac")).toUtf8() + "\n");
    TfrmMain w;
    // The window must be shown and exposed, so that it has a window handle for the synthesized
    // close and mouse events.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    bool asked = false;
    // Runs inside Start's wait. It records that it ran, then leaves by the way named in the row.
    const auto leave = [&] {
        asked = true;
        if (way == u"tray") {
            w.m_pmuiExit->trigger();
        } else if (way == u"close box") {
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                w.windowHandle());
        } else {
            // A press and then a release at the centre of the Exit button, given in window and
            // global coordinates. Asynchronous delivery queues both events instead of handling
            // them at once.
            const QPushButton* exit = w.ui()->m_btnExit;
            const QPointF inside = exit->mapTo(&w, exit->rect().center());
            const QPointF global = exit->mapToGlobal(exit->rect().center());
            for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    w.windowHandle(), inside, global,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton, type);
        }
    };
    // Leaving is scheduled 300 ms after the request arrives, well inside the 2 s delay, so only an
    // event loop turning during Start can run it.
    server.onRequest = [&](const QString&) { QTimer::singleShot(300, &w, leave); };

    w.ui()->m_btnStart->click();
    // This shows the leave ran while click() was still inside Start.
    QVERIFY(asked);
    // The script was fetched exactly once.
    QCOMPARE(server.requestCount(QStringLiteral("/slow.pac")), 1);
    // The window does close in the end, once Start has returned.
    QTRY_VERIFY(!w.isVisible());
    // Nothing was launched after the exit, and no Tor runner is left.
    for (const QString& name :
         {QStringLiteral("Brknhttp"), QStringLiteral("Brknntlm"), QStringLiteral("tor")})
        QVERIFY2(m_f.pids(name).isEmpty(), qPrintable(name));
    QCOMPARE(TthdTor::liveCount(), 0);
    // No Brknhttp launch line reached the log.
    QVERIFY2(!log(w).contains(QStringLiteral("Brknhttp ")), qPrintable(log(w)));
}

// A record file lists this run's own process, an orphan with its true start time, and a stranger
// with a start time that does not match. Creating the window must end only the orphan and delete
// the record.
void ConnectionFailureTest::childrenOfAnEarlierRunAreEnded() {
    // An earlier run that was killed left a Tor (here a stand-in) behind, and wrote it down; its
    // own pid is gone. A record whose start time no longer matches names a stranger and is left.
    QVERIFY(m_f.folder->addScript(QStringLiteral("orphan"), "exec sleep 300.$$\n"));
    // The processes are not detached, so that ChildWatch can see them exit.
    const auto start = [&] {
        ChildProcess::Options options;
        options.detached = false;
        return ChildProcess::start(QFile::encodeName(m_f.folder->filePath(QStringLiteral("orphan"))),
                                   options);
    };
    const auto orphan = start();
    const auto stranger = start();
    QVERIFY(orphan && stranger);
    ChildWatch orphanWatch(*orphan), strangerWatch(*stranger);
    // The test waits until the exec has happened, so /proc shows /usr/bin/sleep as the program,
    // matching the record.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QStringLiteral("/proc/%1/exe").arg(*orphan)).symLinkTarget() ==
                                 QStringLiteral("/usr/bin/sleep"),
                             5000);
    // The command name in /proc/pid/stat may contain spaces or parentheses, so fields are counted
    // from after the last ')'. The +2 skips ") ", which makes index 0 field 3, so index 19 is
    // field 22, the start time.
    const auto statOf = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        stat.open(QIODevice::ReadOnly);
        const QByteArray text = stat.readAll();
        return text.mid(text.lastIndexOf(')') + 2).split(' ').value(19);
    };
    const QString folder = ChildRecord::folder();
    // The record folder is made readable only by its owner before the record is written.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The first line names the earlier run's own process. Each following line gives a pid, a start
    // time and a program. The stranger's start time of 1 does not match its real one.
    QVERIFY(TestFiles::write(folder + QStringLiteral("/children-999999-1"),
                             "999999 1 /usr/bin/brackenfold\n" + QByteArray::number(*orphan) + ' ' +
                                 statOf(*orphan) + " /usr/bin/sleep\n" + QByteArray::number(*stranger) +
                                 " 1 /usr/bin/sleep\n"));

    // Constructing the window is enough to end the orphan.
    TfrmMain w;
    QVERIFY(orphanWatch.waitForExit(10s));
    QVERIFY2(
        log(w).contains(
            QStringLiteral("Ended /usr/bin/sleep (pid %1), left running by an earlier run.").arg(*orphan)),
        qPrintable(log(w)));
    // The stranger is still running: the start time did not match, so its record line was ignored.
    QVERIFY(!strangerWatch.poll());
    // The old record file has been removed.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/children-999999-1")));

    // While this window runs, its own children are written down, and the record goes with them.
    w.ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.torChild() != nullptr, 10000);
    // While this window runs, there is exactly one record file for it.
    const QStringList records = QDir(folder).entryList({QStringLiteral("children-*")});
    QCOMPARE(records.size(), 1);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // The record grants no group or other permission bits.
    QCOMPARE(QFileInfo(folder + u'/' + records[0]).permissions() & others, QFile::Permissions());
    const QByteArray text = TestFiles::read(folder + u'/' + records[0]);
    // The record begins with this process's pid and has three lines.
    QVERIFY(text.startsWith(QByteArray::number(::getpid()) + ' '));
    QCOMPARE(text.count('\n'), 3);
    w.ui()->m_btnStop->click();
    // Stop removes the record file.
    QVERIFY(QDir(folder).entryList({QStringLiteral("children-*")}).isEmpty());

    ::kill(*stranger, SIGKILL);
    QVERIFY(strangerWatch.waitForExit(5s));
}

QTEST_MAIN(ConnectionFailureTest)
#include "ConnectionFailureTest.moc"
