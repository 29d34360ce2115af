// One connection's life without a window, with stand-ins for every child program
// (ConnectionFixture.h): what it tells in which order, what each program gets, how Stop ends them
// by pid, and what fifty attempts leave behind.
#include "BootstrapMonitor.h"
#include "ConnectionFixture.h"
#include "ConnectionRecorder.h"
#include "ListeningSocket.h"
#include "Password.h"
#include "RuntimeFolder.h"

#include <QTcpServer>
#include <QUrl>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using State = Connection::State;

namespace {

// The three lines stop logs as its last, Brknhttp first, then Tor, then Brknntlm;
// anAttemptToldInOrder expects all three even though its settings start no Brknntlm.
const QStringList EndLines = {QStringLiteral("End Brknhttp successful."),
                              QStringLiteral("End TOR successful."),
                              QStringLiteral("End Brknntlm successful.")};

// Counts the names in a folder, leaving out "." and ".."; on /proc/self/fd and /proc/self/task
// this gives the process's open descriptors and its threads.
int countEntries(const char* folder) {
    return static_cast<int>(
        QDir(QString::fromLatin1(folder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// Rebuilds the fixed start of Tor's command line for the recorder's work folder, whose data folder
// is workPath plus "/cache", in quotes; a workPath of "/tmp/w" gives --DataDirectory
// "/tmp/w/cache". It ends in a blank so that the items the settings add, and the owner-pid tail,
// follow directly.
QString torArgs(const ConnectionRecorder& r) {
    return QStringLiteral("-f dummy --AvoidDiskWrites 1 --DataDirectory \"") + r.workPath +
           QStringLiteral(
               "/cache\" --SocksListenAddress 127.0.0.1 GeoIPFile geoip ExcludeNodes \"{cn},{hk},{mo}\" ");
}

} // namespace

class ConnectionLifeTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after every test slot, so each test starts from a
    // freshly set-up fixture, and a failed setUp fails that test before its body runs.
    void init() { QVERIFY(m_f.setUp()); }
    void cleanup() { m_f.tearDown(); }
    void anAttemptToldInOrder();
    void domainLoginStartsTheNtlmProxyFirst();
    void scriptModeAsksTheProxyScript();
    void aTorPortHeldByAnotherProgramMovesTheAttempt();
    void bridgeWarningsInPlainWordsOnlyWithBridges_data();
    void bridgeWarningsInPlainWordsOnlyWithBridges();
    void fiftyStartStopCyclesLeakNothing();

private:
    ConnectionFixture m_f;
};

void ConnectionLifeTest::anAttemptToldInOrder() {
    // The tor script prints a 5% line, pauses 0.3 s, then prints the 100% line, so the connection
    // reads the two lines as separate chunks.
    m_f.setScript(QStringLiteral("tor"),
                  "echo 'Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): Connecting to a relay'\n"
                  "sleep 0.3\n"
                  "echo 'Dec 09 10:00:01.000 [notice] Bootstrapped 100% (done): Done'\n");
    ConnectionRecorder r(&m_f.messages);
    r.connection.start();
    // start() returns before any Tor output arrives: by then only Connecting and Bootstrapping
    // have been told, with one status line.
    QCOMPARE(r.states, (QList<State>{State::Connecting, State::Bootstrapping}));
    QCOMPARE(r.statuses, QStringList{QStringLiteral("Start bootstrapping...")});
    // 300000 ms is the default TimeOut of 300 s passed through connectTimeoutMs; the timer keeps
    // running until Tor reports it is done.
    QCOMPARE(r.connection.connectTimer()->interval(), 300000);
    QVERIFY(r.connection.connectTimer()->isActive());

    // Each chunk after a separator; the first moves the status and the progress, the second connects
    // and disarms the timer.
    QTRY_COMPARE_WITH_TIMEOUT(r.state(), State::Connected, 10000);
    // The first three log lines are Brknhttp's command, its success line and Tor's command; mid(3)
    // starts after them, where each chunk of Tor output follows a separator.
    QCOMPARE(r.log.mid(3), (QStringList{Bootstrap::Separator,
                                        QStringLiteral("Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): "
                                                       "Connecting to a relay\n"),
                                        Bootstrap::Separator,
                                        QStringLiteral("Dec 09 10:00:01.000 [notice] Bootstrapped 100% "
                                                       "(done): Done\n")}));
    // The 100% line moves the state to Connected but becomes neither the status nor the progress,
    // so both keep the values from the 5% line.
    QCOMPARE(r.statuses.last(), QStringLiteral("Bootstrapped 5% (conn): Connecting to a relay"));
    QCOMPARE(r.progress, 5);
    QVERIFY(!r.connection.connectTimer()->isActive());
    QVERIFY(r.connection.torChild());

    // Stop ends Brknhttp, then Tor, by pid; the attempt ends without a reason of its own.
    QVERIFY(r.connection.stop());
    // mid(3) skips Connecting, Bootstrapping and Connected.
    QCOMPARE(r.states.mid(3), (QList<State>{State::Stopping, State::Standby}));
    QCOMPARE(r.log.mid(r.log.size() - 3), EndLines);
    // tskill.log gets one pid per line in the order the programs were ended; value(0) is the first
    // pid recorded for each program, and here each ran once.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")),
             QByteArray::number(m_f.pids(QStringLiteral("Brknhttp")).value(0)) + '\n' +
                 QByteArray::number(m_f.pids(QStringLiteral("tor")).value(0)) + '\n');
    QCOMPARE(r.ends, 0);
    QCOMPARE(r.connection.torChild(), nullptr);
    // No message box was raised at any point of the attempt.
    QVERIFY(m_f.messages.isEmpty());
}

void ConnectionLifeTest::domainLoginStartsTheNtlmProxyFirst() {
    // A password as people choose them: blanks, quotes, shell and format characters, non-ASCII.
    const QString password = QStringLiteral("pa ss \"w\" !#%1 $HOME 'é' ");
    // A manual proxy with bAuth=1 and a Domain takes the domain-login path through Brknntlm;
    // Random=0 with Country=FR,DE adds exit countries.
    m_f.writeSettings(
        "Address=192.168.0.1\nPort=8080\nUsername=joe\nPassword=" + EncodePassword(password).toLatin1() +
        "\nDomain=CORP\nbNoProxy=0\nbManualProxy=1\nbScriptURL=0\nbAuth=1\nRandom=0\nCountry=FR,DE\n");
    ConnectionRecorder r(&m_f.messages);
    r.connection.start();
    QCOMPARE(r.log.mid(0, 5),
             (QStringList{QStringLiteral("Brknntlm -d CORP -l 4114  -p ******** -u joe 192.168.0.1:8080"),
                          QStringLiteral("------Brknntlm successful------"),
                          QStringLiteral("Brknhttp ") + ConnectionFixture::HttpProxyOptions,
                          QStringLiteral("------Brknhttp successful------"),
                          QStringLiteral("tor ") + torArgs(r) +
                              QStringLiteral("StrictExitNodes 1 ExitNodes {FR},{DE} --HTTPProxy "
                                             "127.0.0.1:4114 --HTTPSProxy 127.0.0.1:4114 --defaults-torrc "
                                             "/dev/fd/3 __OwningControllerProcess %1")
                                  .arg(::getpid())}));
    QVERIFY(!r.logText().contains(QStringLiteral("pa ss")));

    // Brknntlm reads the password on its standard input; no command line shows it.
    QCOMPARE(*m_f.folder->recordedArgs(QStringLiteral("Brknntlm")),
             (QStringList{"-d", "CORP", "-l", "4114", "-p", "-", "-u", "joe", "192.168.0.1:8080"}));
    // The bytes Brknntlm read on its standard input are the password's UTF-8 encoding exactly,
    // with its blanks, quotes and non-ASCII letter.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("Brknntlm.stdin")), password.toUtf8());
    // Tor starts some time after start() returns, so the test waits for its recorded arguments.
    QTRY_VERIFY_WITH_TIMEOUT(m_f.folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
    // Items 0 to 11 are the fixed start, from -f to the ExcludeNodes value, so item 12 is where
    // the part taken from the settings begins.
    QCOMPARE(m_f.folder->recordedArgs(QStringLiteral("tor"))->mid(12, 8),
             (QStringList{"StrictExitNodes", "1", "ExitNodes", "{FR},{DE}", "--HTTPProxy", "127.0.0.1:4114",
                          "--HTTPSProxy", "127.0.0.1:4114"}));
    for (const QString& name : {QStringLiteral("Brknntlm"), QStringLiteral("tor")})
        QVERIFY(!m_f.folder->readFile(name + QStringLiteral(".cmdline")).contains("pa ss"));
    // No login among Tor's private lines: only those of its control socket.
    const auto place = StartCommand::controlPlace(runtimeFolder(), StartCommand::dataFolder(r.workPath));
    // controlPlace gives nothing when neither folder can hold the socket path, and the test stops
    // here in that case.
    QVERIFY(place);
    // The file must equal controlConfig's lines joined by newlines plus one final newline, so no
    // authenticator line may sit among them.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tor.private")),
             StartCommand::controlConfig(*place).join(u'\n').toUtf8() + '\n');

    // Waiting for torChild means stop finds all three programs running.
    QTRY_VERIFY_WITH_TIMEOUT(r.connection.torChild() != nullptr, 10000);
    r.connection.stop();
    QVERIFY(r.isStandby());
    // Brknntlm is ended last, after Tor, which uses it.
    const QList<QByteArray> ended = m_f.folder->readFile(QStringLiteral("tskill.log")).split('\n');
    // Only the first three items are compared because the text ends in a newline, which leaves an
    // empty last item after split.
    QCOMPARE(ended.mid(0, 3), (QList<QByteArray>{QByteArray::number(m_f.pids("Brknhttp").value(0)),
                                                 QByteArray::number(m_f.pids("tor").value(0)),
                                                 QByteArray::number(m_f.pids("Brknntlm").value(0))}));
    // After stop, none of the three pids is still running.
    for (const QString& name :
         {QStringLiteral("Brknhttp"), QStringLiteral("Brknntlm"), QStringLiteral("tor")})
        QVERIFY(!m_f.isRunning(m_f.pids(name).value(0)));
}

void ConnectionLifeTest::scriptModeAsksTheProxyScript() {
    const QString script = m_f.folder->filePath(QStringLiteral("proxy.pac"));
    // The PAC file lives in the fixture's folder and is reached through a file URL in ScriptURL.
    QVERIFY(TestFiles::write(script,
                             "function FindProxyForURL(url, host) { return \"PROXY 10.9.8.7:3128\"; }\n"));
    m_f.writeSettings("ScriptURL=" + QUrl::fromLocalFile(script).toEncoded() +
                      "\nbNoProxy=0\nbScriptURL=1\n");
    ConnectionRecorder r(&m_f.messages);
    r.connection.start();
    // An empty message list shows that the script was fetched and its answer accepted.
    QVERIFY(m_f.messages.isEmpty());
    QCOMPARE(r.log.value(2), QStringLiteral("tor ") + torArgs(r) +
                                 QStringLiteral("--HTTPProxy 10.9.8.7:3128 --HTTPSProxy 10.9.8.7:3128 "
                                                "--defaults-torrc /dev/fd/3 __OwningControllerProcess %1")
                                     .arg(::getpid()));
    r.connection.stop();

    // A script that answers DIRECT: Tor goes without a parent proxy.
    QVERIFY(TestFiles::write(script, "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n"));
    // The same file was rewritten before this start, so the changed answer shows that the script
    // is read again on each start.
    r.connection.start();
    // contains is used because the recorder's log still holds the first attempt's lines.
    QVERIFY(r.log.contains(
        QStringLiteral("tor ") + torArgs(r) +
        QStringLiteral("--defaults-torrc /dev/fd/3 __OwningControllerProcess %1").arg(::getpid())));
    r.connection.stop();
    QVERIFY(m_f.messages.isEmpty());
}

void ConnectionLifeTest::aTorPortHeldByAnotherProgramMovesTheAttempt() {
    // The system's Tor service holds 9050, and something else the first spare port.
    QTcpServer systemTor, spare;
    // listen fails when the port is already taken; in either case the port is held afterwards,
    // which is all the test needs.
    QVERIFY(systemTor.listen(QHostAddress::LocalHost, 9050) || !ListeningSocket::isFree(9050));
    QVERIFY(spare.listen(QHostAddress::LocalHost, 9150) || !ListeningSocket::isFree(9150));
    // The port the connection is expected to move to: the first free one that firstFree finds from
    // 9151.
    const auto expected = ListeningSocket::firstFree(9151, 99);
    QVERIFY(expected);
    const QString port = QString::number(*expected);

    ConnectionRecorder r(&m_f.messages);
    r.connection.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_f.folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
    const QStringList tor = *m_f.folder->recordedArgs(QStringLiteral("tor"));
    // The moved port comes as a final --SocksPort item, after the owner pid.
    QCOMPARE(tor.mid(tor.size() - 4), (QStringList{"__OwningControllerProcess", QString::number(::getpid()),
                                                   "--SocksPort", "127.0.0.1:" + port}));
    const QStringList http = *m_f.folder->recordedArgs(QStringLiteral("Brknhttp"));
    // Item 7 is Brknhttp's fixed socksParentProxy, still 9050, the same as item 7 of
    // httpProxyOptions without its quotes; the moved port is added as a socksParentPort item at
    // the end.
    QCOMPARE(http.value(7), QStringLiteral("socksParentProxy=localhost:9050"));
    QCOMPARE(http.last(), "socksParentPort=" + port);
    // The notice is logged first, before any program's command line.
    QCOMPARE(r.log.first(), "Port 9050 is held by another program (the system's Tor service, or another "
                            "user's Tor); Tor and Brknhttp use port " +
                                port + " for this connection.");
    r.connection.stop();
    QVERIFY(r.isStandby());
}

void ConnectionLifeTest::fiftyStartStopCyclesLeakNothing() {
    // This tor prints only a 0% line and no done line, so every round is stopped while Tor is
    // still bootstrapping.
    m_f.setScript(QStringLiteral("tor"),
                  "echo 'Dec 09 10:00:00.123 [notice] Bootstrapped 0% (starting): Starting'\n");
    ConnectionRecorder r(&m_f.messages);
    const auto cycle = [&] {
        // Removing tor.args makes the wait below see this round's Tor instead of the file left by
        // the round before.
        QFile::remove(m_f.folder->filePath(QStringLiteral("tor.args")));
        r.connection.start();
        QTRY_VERIFY_WITH_TIMEOUT(r.connection.torChild() != nullptr &&
                                     m_f.folder->recordedArgs(QStringLiteral("tor")).has_value(),
                                 10000);
        r.connection.stop();
        // The next round starts only after waitForAll returns true within 30 s.
        QVERIFY(TthdTor::waitForAll(30s));
    };
    // The first round lets Qt open what it opens once.
    cycle();
    // The baselines are taken after the first round, so only growth over the following fifty
    // rounds counts.
    const int fds = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");

    // The loop stops at the first failed check instead of running the remaining rounds into their
    // timeouts.
    for (int i = 0; i < 50 && !QTest::currentTestFailed(); ++i)
        cycle();

    QCOMPARE(TthdTor::liveCount(), 0);
    QCOMPARE(countEntries("/proc/self/task"), threads);
    QCOMPARE(countEntries("/proc/self/fd"), fds);
    // Every child and every tskill run was reaped.
    QTRY_VERIFY_WITH_TIMEOUT((errno = 0, ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD), 5000);
    // 51 Tor runs: the first round plus fifty.
    QCOMPARE(m_f.pids(QStringLiteral("tor")).size(), 51);
    // Two pids per round, Brknhttp's and Tor's, over 51 rounds make 102 lines.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")).count('\n'), 102);
    QVERIFY(m_f.messages.isEmpty());
}

void ConnectionLifeTest::bridgeWarningsInPlainWordsOnlyWithBridges_data() {
    // Both rows run the same Tor output, one with a bridge in the settings and one without.
    QTest::addColumn<bool>("bridges");
    QTest::newRow("bridges") << true;
    QTest::newRow("no bridges") << false;
}

void ConnectionLifeTest::bridgeWarningsInPlainWordsOnlyWithBridges() {
    // A progress line, then (in its own chunk) a warning that would otherwise leave the status line
    // at 5% until the timeout.
    QFETCH(bool, bridges);
    // Only the bridges row writes a [Bridges] section; the other keeps the fixture's settings.
    if (bridges)
        m_f.writeSettings("[Bridges]\nUseBridges=1\nBridge1=192.0.2.9:9001\n");
    m_f.setScript(
        QStringLiteral("tor"),
        "echo 'Dec 09 10:00:00.100 [notice] Bootstrapped 5% (conn): Connecting to a relay'\n"
        "sleep 0.3\n"
        "echo 'Dec 09 10:00:00.300 [warn] Not using bridge at [scrubbed]: it is in ExcludeNodes.'\n");
    ConnectionRecorder r(&m_f.messages);
    r.connection.start();
    // Two separators mean that both chunks were read and handled.
    QTRY_COMPARE_WITH_TIMEOUT(r.log.count(Bootstrap::Separator), 2, 10000);
    QCOMPARE(r.progress, 5);
    // With bridges, the warning becomes the status in plain words and names the countries of
    // ExcludeNodes; without them it leaves the 5% status as it was. The progress is 5 in both
    // rows.
    QCOMPARE(r.statuses.last(),
             bridges ? QStringLiteral("A bridge is not used: it lies in an excluded country (cn, hk, mo).")
                     : QStringLiteral("Bootstrapped 5% (conn): Connecting to a relay"));
}

// QTEST_MAIN creates an application object, which the connection's signals and timers and the QTRY
// waits rely on.
QTEST_MAIN(ConnectionLifeTest)
#include "ConnectionLifeTest.moc"
