// A real application process, ended as a logout, Ctrl-C, a closed terminal or a kill would end it:
// the child programs it started must end with it. Stand-ins as in ConnectionFixture.h.
#include "ConnectionFixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>

#include <csignal>

namespace {

// The path comes from the BRKN_TEST_APPLICATION build macro, and every test case starts this same
// program.
const QString Application = QStringLiteral(BRKN_TEST_APPLICATION);

} // namespace

class SignalsTest : public QObject {
    Q_OBJECT

private slots:
    // setUp runs before each test function, so every case gets a fresh fixture. If it fails, the
    // case fails before it starts.
    void init() { QVERIFY(m_f.setUp()); }
    // A failed QVERIFY returns early and can leave the application running, so it is killed and
    // given up to 5 s to finish. Only then is the fixture torn down.
    void cleanup() {
        if (m_app) {
            m_app->kill();
            m_app->waitForFinished(5000);
        }
        m_app.reset();
        m_f.tearDown();
    }
    void closesAsExitDoes_data();
    void closesAsExitDoes();
    void killedTheChildrenFollow();
    void signalDuringTheProxyScriptLaunchesNothing();

private:
    // Starts the application and waits until Tor (the stand-in) runs.
    bool startConnecting(const QStringList& arguments = {});
    // The Brknhttp pids come before the tor pids. closesAsExitDoes relies on this order when it
    // compares pids[0] and pids[1] with tskill.log. The list is empty when neither process runs.
    QList<int> children() const {
        return m_f.pids(QStringLiteral("Brknhttp")) + m_f.pids(QStringLiteral("tor"));
    }
    // Returns true if at least one pid still runs. An empty list gives false.
    bool anyRunning(const QList<int>& pids) const {
        return std::any_of(pids.begin(), pids.end(), [this](int pid) { return m_f.isRunning(pid); });
    }

    ConnectionFixture m_f;
    // This is null until startConnecting or signalDuringTheProxyScriptLaunchesNothing creates the
    // process.
    std::unique_ptr<QProcess> m_app;
};

// Polls every 10 ms, up to 1000 times (about 10 s), until two child pids are seen. It reports
// success only when there are exactly two. The application's output goes straight to the test's
// own output.
bool SignalsTest::startConnecting(const QStringList& arguments) {
    m_app = std::make_unique<QProcess>();
    m_app->setProcessChannelMode(QProcess::ForwardedChannels);
    m_app->start(Application, arguments);
    if (!m_app->waitForStarted(10000))
        return false;
    for (int i = 0; i < 1000 && children().size() < 2; ++i)
        QTest::qWait(10);
    return children().size() == 2;
}

void SignalsTest::closesAsExitDoes_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("arguments");
    // Only the last row passes "dialog", which makes the started program open the parent proxy
    // dialog and leave it open, modal.
    QTest::newRow("SIGTERM (logout, kill, systemd)") << int(SIGTERM) << QStringList();
    QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT) << QStringList();
    QTest::newRow("SIGHUP (the terminal closed)") << int(SIGHUP) << QStringList();
    QTest::newRow("SIGTERM with a dialog open") << int(SIGTERM) << QStringList{QStringLiteral("dialog")};
}

void SignalsTest::closesAsExitDoes() {
    QFETCH(int, signal);
    QFETCH(QStringList, arguments);
    QVERIFY(startConnecting(arguments));
    // The pids are taken before the signal, because children() finds nothing once the processes
    // are gone.
    const QList<int> pids = children();
    QVERIFY(anyRunning(pids));
    QTest::qWait(200); // the dialog, when there is one, is open

    QElapsedTimer clock;
    clock.start();
    // The signal goes straight to the pid, so each row's own signal is used. kill returns 0 when
    // it is delivered.
    QCOMPARE(::kill(static_cast<pid_t>(m_app->processId()), signal), 0);
    QVERIFY(m_app->waitForFinished(10000));
    const qint64 closed = clock.elapsed();
    // The children may outlive the application for a moment, so this polls for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(!anyRunning(pids), 10000);
    qInfo("from the signal to the application's end: %lld ms, to no children: %lld ms",
          static_cast<long long>(closed), static_cast<long long>(clock.elapsed()));
    // NormalExit with code 0 shows that the application caught the signal and returned normally.
    // It was not ended by the signal itself.
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);
    // Stop ran: each child was ended by its pid, Brknhttp first.
    QCOMPARE(m_f.folder->readFile(QStringLiteral("tskill.log")),
             QByteArray::number(pids[0]) + '\n' + QByteArray::number(pids[1]) + '\n');
}

void SignalsTest::killedTheChildrenFollow() {
    QVERIFY(startConnecting());
    const QList<int> pids = children();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(static_cast<pid_t>(m_app->processId()), SIGKILL), 0);
    QVERIFY(m_app->waitForFinished(10000));
    // Nothing ran Stop: the children end by themselves, told by the kernel that their parent died.
    QTRY_VERIFY_WITH_TIMEOUT(!anyRunning(pids), 10000);
    qInfo("from SIGKILL to no children: %lld ms", static_cast<long long>(clock.elapsed()));
    // SIGKILL cannot be caught, so an empty tskill.log shows that no pid was ended by Stop.
    QVERIFY(m_f.folder->readFile(QStringLiteral("tskill.log")).isEmpty());
}

void SignalsTest::signalDuringTheProxyScriptLaunchesNothing() {
    const QString script = m_f.folder->filePath(QStringLiteral("slow.pac"));
    // The script busy-waits for 4000 ms before answering, which keeps the proxy lookup running
    // when the signal arrives.
    QVERIFY(TestFiles::write(script, "function FindProxyForURL(u, h) {\n"
                                     "  var end = Date.now() + 4000; while (Date.now() < end) {}\n"
                                     "  return 'PROXY 10.0.0.1:3128'; }\n"));
    m_f.writeSettings("bNoProxy=0\nbScriptURL=1\nScriptURL=" + QUrl::fromLocalFile(script).toEncoded() +
                      "\n");
    m_app = std::make_unique<QProcess>();
    m_app->start(Application, {});
    QVERIFY(m_app->waitForStarted(10000));
    // Waiting 1000 ms puts the SIGTERM well inside the script's 4 s run.
    QTest::qWait(1000);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(static_cast<pid_t>(m_app->processId()), SIGTERM), 0);
    QVERIFY(m_app->waitForFinished(10000));
    qInfo("from the signal to the application's end, the script still running: %lld ms",
          static_cast<long long>(clock.elapsed()));
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);
    // The lookup never finished, so neither Brknhttp nor tor was started.
    QVERIFY(children().isEmpty());
}

QTEST_GUILESS_MAIN(SignalsTest)
#include "SignalsTest.moc"
