// What the connection tells, and what is left running, when its life goes wrong: Tor exits while
// connected, a local proxy cannot listen or dies, output arrives after the attempt is over, the
// parent proxy cannot be used, a Start arrives inside Start, an earlier run left children behind.
// Driven without a window, with stand-ins as in ConnectionFixture.h.
#include "ChildProcess.h"
#include "ChildRecord.h"
#include "ChildWatch.h"
#include "ConnectionFixture.h"
#include "ConnectionRecorder.h"

#include <QElapsedTimer>
#include <QUrl>

#include <unistd.h>

using namespace std::chrono_literals;

// init() fails the slot if the fixture cannot be set up, and cleanup() tears the fixture down
// after every slot, whatever its outcome.
class ConnectionFailureTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_f.setUp()); }
    void cleanup() { m_f.tearDown(); }
    void torKilledWhileConnectedIsToldAtOnce();
    void outputAfterTheAttemptIsOverIsOnlyLogged_data();
    void outputAfterTheAttemptIsOverIsOnlyLogged();
    void proxyThatDoesNotListenIsAFailedStart();
    void proxyThatDiesEndsTheAttempt();
    void unusableParentProxyLaunchesNothing_data();
    void unusableParentProxyLaunchesNothing();
    void noTimerAndNoSecondStartInsideStart();
    void childrenOfAnEarlierRunAreEnded();

private:
    ConnectionFixture m_f;
};

void ConnectionFailureTest::torKilledWhileConnectedIsToldAtOnce() {
    m_f.setScript(QStringLiteral("tor"),
                  "echo 'Dec 09 10:00:00.100 [notice] Bootstrapped 100% (done): Done'\n");
    ConnectionRecorder r(&m_f.messages);
    r.connection.start();
    QTRY_VERIFY_WITH_TIMEOUT(r.state() == Connection::State::Connected && r.connection.torChild() != nullptr,
                             10000);
    QElapsedTimer clock;
    clock.start();
    // Sent straight to the pid, so the connection learns of the end only from the child's exit and
    // not through its own stop.
    QCOMPARE(::kill(static_cast<pid_t>(r.connection.torChild()->pid()), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(r.ends == 1, 10000);
    // The elapsed time is only printed; "at once" is bounded by nothing tighter than the 10-second
    // wait.
    qInfo("from Tor's end to standby: %lld ms", static_cast<long long>(clock.elapsed()));
    QCOMPARE(r.endReason, QStringLiteral("Tor exited (signal 9)"));
    QVERIFY(r.isStandby());
    QVERIFY(!m_f.isRunning(m_f.pids(QStringLiteral("Brknhttp")).value(0)));
}

// Two ways an attempt ends while Tor still runs: Stop, and a one-second connect timeout.
void ConnectionFailureTest::outputAfterTheAttemptIsOverIsOnlyLogged_data() {
    QTest::addColumn<bool>("timeout");
    QTest::newRow("Stop") << false;
    QTest::newRow("connect timeout") << true;
}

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
    ConnectionRecorder r(&m_f.messages);
    r.connection.start();
    // Progress 10 shows that the first line was read.
    QTRY_COMPARE_WITH_TIMEOUT(r.progress, 10, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(r.connection.torChild() != nullptr, 10000);
    if (!timeout)
        r.connection.stop();
    QTRY_VERIFY_WITH_TIMEOUT(r.isStandby(), 20000);
    const QString status = timeout ? QStringLiteral("Connect timeout. Please re-start.") : QString();
    // Waits for every TthdTor to be done, so the late line has been handled before the checks
    // below.
    QVERIFY(TthdTor::waitForAll(30s));
    // The late line is in the log, and changed nothing.
    QVERIFY2(r.logText().contains(QStringLiteral("Bootstrapped 100% (done): Done")), qPrintable(r.logText()));
    QVERIFY(r.isStandby());
    QCOMPARE(r.endReason, status);
    // The late line moved neither the state to Connected nor the progress past 10.
    QVERIFY(!r.states.contains(Connection::State::Connected));
    QCOMPARE(r.progress, 10);
}

void ConnectionFailureTest::proxyThatDoesNotListenIsAFailedStart() {
    // Another program holds 6006: Brknhttp says so and exits at once.
    m_f.setScript(QStringLiteral("Brknhttp"), "echo 'cannot listen on 127.0.0.1:6006' >&2\nexit 3\n");
    ConnectionRecorder r(&m_f.messages);
    r.connection.start();
    // Exactly one message box appears. Tor was never launched, since no arguments were recorded
    // for it, and no TthdTor is left alive.
    QCOMPARE(m_f.messages, QStringList{QStringLiteral("Brknhttp startup failed !")});
    QVERIFY(r.isStandby());
    QCOMPARE(r.endReason, QStringLiteral("Brknhttp startup failed !"));
    // The success marker is missing, and the log names both the exit code and the address Brknhttp
    // should have listened on.
    QVERIFY2(!r.logText().contains(QStringLiteral("------Brknhttp successful------")),
             qPrintable(r.logText()));
    QVERIFY2(r.logText().contains(
                 QStringLiteral("Brknhttp exited (code 3) instead of listening on 127.0.0.1:6006")),
             qPrintable(r.logText()));
    QVERIFY(!m_f.folder->recordedArgs(QStringLiteral("tor")));
    QCOMPARE(TthdTor::liveCount(), 0);
}

void ConnectionFailureTest::proxyThatDiesEndsTheAttempt() {
    ConnectionRecorder r(&m_f.messages);
    r.connection.start();
    QTRY_VERIFY_WITH_TIMEOUT(r.connection.torChild() != nullptr, 10000);
    const int http = m_f.pids(QStringLiteral("Brknhttp")).value(0);
    QVERIFY(::kill(http, SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(r.ends == 1, 10000);
    QCOMPARE(r.endReason, QStringLiteral("Brknhttp exited (signal 9)."));
    QVERIFY(r.isStandby());
    // Tor is ended along with the attempt.
    QVERIFY(!m_f.isRunning(m_f.pids(QStringLiteral("tor")).value(0)));
    // Brknhttp was not there to end any more: only Tor was.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")),
             QByteArray::number(m_f.pids(QStringLiteral("tor")).value(0)) + '\n');
}

// Each row is a parent-proxy setting that cannot be used. The end reason only has to start with
// the row's status, so a script message may add detail after it.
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
    // @FOLDER@ is replaced by the test folder's file URL, so this script is the socks.pac written
    // in the test body.
    QTest::newRow("script without a proxy")
        << QByteArray("bNoProxy=0\nbScriptURL=1\nScriptURL=@FOLDER@/socks.pac\n")
        << QStringLiteral(
               "Proxy script: The proxy script answered \"SOCKS 10.0.0.1:1080\", which names no HTTP proxy.");
}

void ConnectionFailureTest::unusableParentProxyLaunchesNothing() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, status);
    // Written for every row but used only by the last.
    QVERIFY(TestFiles::write(m_f.folder->filePath(QStringLiteral("socks.pac")),
                             "function FindProxyForURL(u, h) { return 'SOCKS 10.0.0.1:1080'; }\n"));
    settings.replace("@FOLDER@", QUrl::fromLocalFile(m_f.folder->path()).toEncoded());
    m_f.writeSettings(settings);
    ConnectionRecorder r(&m_f.messages);
    r.connection.start();
    QVERIFY2(r.endReason.startsWith(status), qPrintable(r.endReason));
    // The reason is also the first line of the log.
    QVERIFY2(r.logText().startsWith(r.endReason + u'\n'), qPrintable(r.logText()));
    QVERIFY(r.isStandby());
    // No process is launched at all, and no message box appears.
    for (const QString& name :
         {QStringLiteral("Brknhttp"), QStringLiteral("Brknntlm"), QStringLiteral("tor")})
        QVERIFY(m_f.pids(name).isEmpty());
    QCOMPARE(TthdTor::liveCount(), 0);
    QVERIFY(m_f.messages.isEmpty());
}

// Start has to run to its end exactly once. The Starts queued at 300 ms and 400 ms fire while the
// slow script holds the first one, and they must start nothing more. The connect timer is armed
// only afterwards, so the 1.5-second script cannot use up the one-second timeout.
void ConnectionFailureTest::noTimerAndNoSecondStartInsideStart() {
    // The proxy script takes a second and a half, longer than the one-second connect timeout, and
    // a Start arrives while it runs (the tray menu's, over D-Bus, is not user input).
    const QString script = m_f.folder->filePath(QStringLiteral("slow.pac"));
    QVERIFY(TestFiles::write(script, "function FindProxyForURL(u, h) {\n"
                                     "  var end = Date.now() + 1500; while (Date.now() < end) {}\n"
                                     "  return 'PROXY 10.0.0.1:3128'; }\n"));
    m_f.writeSettings(
        "TimeOut=1\nbNoProxy=0\nbScriptURL=1\nScriptURL=" + QUrl::fromLocalFile(script).toEncoded() + "\n");
    ConnectionRecorder r(&m_f.messages);
    // A single-shot timer fires only while an event loop runs, so these two fire only if start()
    // runs one while it waits on the script.
    QTimer::singleShot(300, &r.connection, [&r] { r.connection.start(); });
    QTimer::singleShot(400, &r.connection, [&r] { r.connection.start(); });
    r.connection.start();
    // Start went all the way, once, and only then armed the timer.
    QCOMPARE(r.state(), Connection::State::Bootstrapping);
    QCOMPARE(r.states.count(Connection::State::Connecting), 1);
    QVERIFY(r.connection.connectTimer()->isActive());
    // Only one Brknhttp was launched despite the two extra Starts.
    QCOMPARE(m_f.pids(QStringLiteral("Brknhttp")).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(r.connection.torChild() != nullptr, 10000);
    // Only after this does the one-second timeout run out, and it ends Tor.
    QTRY_COMPARE_WITH_TIMEOUT(r.endReason, QStringLiteral("Connect timeout. Please re-start."), 10000);
    QVERIFY(r.isStandby());
    QVERIFY(!m_f.isRunning(m_f.pids(QStringLiteral("tor")).value(0)));
    // Exactly one Tor was ever started.
    QCOMPARE(m_f.pids(QStringLiteral("tor")).size(), 1);
}

void ConnectionFailureTest::childrenOfAnEarlierRunAreEnded() {
    // An earlier run that was killed left a Tor (here a stand-in) behind, and wrote it down; its
    // own pid is gone. A record whose start time no longer matches names a stranger and is left.
    QVERIFY(m_f.folder->addScript(QStringLiteral("orphan"), "exec sleep 300.$$\n"));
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
    // Waits for the exec to happen, so that the pid's program is /usr/bin/sleep, as the record
    // will say.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QStringLiteral("/proc/%1/exe").arg(*orphan)).symLinkTarget() ==
                                 QStringLiteral("/usr/bin/sleep"),
                             5000);
    // Gives field 22 of /proc/pid/stat, the start time. The command name in brackets may hold
    // blanks, so counting starts two characters past the last ')' at field 3, which makes index 19
    // field 22.
    const auto statOf = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        stat.open(QIODevice::ReadOnly);
        const QByteArray text = stat.readAll();
        return text.mid(text.lastIndexOf(')') + 2).split(' ').value(19);
    };
    const QString folder = ChildRecord::folder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The first line names a gone owner with pid 999999. The orphan's line carries its real start
    // time, so it is ended. The stranger's line carries start time 1, which does not match, so it
    // is left running.
    QVERIFY(TestFiles::write(folder + QStringLiteral("/children-999999-1"),
                             "999999 1 /usr/bin/brackenfold\n" + QByteArray::number(*orphan) + ' ' +
                                 statOf(*orphan) + " /usr/bin/sleep\n" + QByteArray::number(*stranger) +
                                 " 1 /usr/bin/sleep\n"));

    ConnectionRecorder r(&m_f.messages);
    r.connection.endLeftovers(); // as the window does when it opens
    QVERIFY(orphanWatch.waitForExit(10s));
    QVERIFY2(
        r.logText().contains(
            QStringLiteral("Ended /usr/bin/sleep (pid %1), left running by an earlier run.").arg(*orphan)),
        qPrintable(r.logText()));
    // The stranger has not ended.
    QVERIFY(!strangerWatch.poll());
    // The handled record is removed.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/children-999999-1")));

    // While this window runs, its own children are written down, and the record goes with them.
    r.connection.start();
    QTRY_VERIFY_WITH_TIMEOUT(r.connection.torChild() != nullptr, 10000);
    const QStringList records = QDir(folder).entryList({QStringLiteral("children-*")});
    // Exactly one record exists, the one for this window's own children.
    QCOMPARE(records.size(), 1);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // No group or other bit is set on the record.
    QCOMPARE(QFileInfo(folder + u'/' + records[0]).permissions() & others, QFile::Permissions());
    const QByteArray text = TestFiles::read(folder + u'/' + records[0]);
    // The record starts with this process's pid and has three newline-ended lines in all.
    QVERIFY(text.startsWith(QByteArray::number(::getpid()) + ' '));
    QCOMPARE(text.count('\n'), 3);
    r.connection.stop();
    // Stop removes the record together with the children.
    QVERIFY(QDir(folder).entryList({QStringLiteral("children-*")}).isEmpty());

    ::kill(*stranger, SIGKILL);
    // Nothing else ends the stranger, so it is killed by hand and waited for.
    QVERIFY(strangerWatch.waitForExit(5s));
}

QTEST_MAIN(ConnectionFailureTest)
#include "ConnectionFailureTest.moc"
