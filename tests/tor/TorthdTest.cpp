#include "Torthd.h"
#include "HandOverRecorder.h"
#include "StandInFolder.h"

#include <QDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

// The runner starts "tor", which it finds in the current folder: each test works in a private
// folder with a stand-in script of that name, and PATH leads nowhere, so no real tor is started.
class TestTorthd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void passesTheArgumentsAndThePrivateLinesApart();
    void handsOverChunksOfAtMost4095Bytes();
    void chunkTextEndsAtAZeroByte();
    void startupFailureIsOneChunk();
    void torThatExitsEndsWithItsLastWarning();
    void stopsHandingOverOnceConnectedButKeepsDraining();
    void pipeFailureIsReported();

private:
    bool addTor(const QByteArray& body);
    static bool runnersGone() { return TthdTor::waitForAll(30s); }
    void endStandIn();

    std::unique_ptr<StandInFolder> m_folder;
    QString m_originalFolder;
};

void TestTorthd::initTestCase() {
    m_originalFolder = QDir::currentPath();
    qputenv("PATH", "/nonexistent-brkn-path");
}

void TestTorthd::init() {
    m_folder = std::make_unique<StandInFolder>();
    QVERIFY(m_folder->isValid());
    QVERIFY(QDir::setCurrent(m_folder->path()));
}

void TestTorthd::cleanup() {
    endStandIn();
    QVERIFY(runnersGone());
    QVERIFY(QDir::setCurrent(m_originalFolder));
    m_folder.reset();
}

bool TestTorthd::addTor(const QByteArray& body) {
    // Records its pid so the test can end exactly this process.
    const QByteArray pidFile = QFile::encodeName(m_folder->filePath(QStringLiteral("tor.pid")));
    return m_folder->addScript(QStringLiteral("tor"), "echo $$ > '" + pidFile + "'\n" + body);
}

void TestTorthd::endStandIn() {
    const QByteArray pid = m_folder->readFile(QStringLiteral("tor.pid")).trimmed();
    if (!pid.isEmpty() && pid.toInt() > 1)
        ::kill(pid.toInt(), SIGKILL);
}

void TestTorthd::passesTheArgumentsAndThePrivateLinesApart() {
    // The stand-in keeps what it reads on descriptor 3 and its own command line as /proc shows it
    // to every user.
    QVERIFY(m_folder->addRecorder(QStringLiteral("tor"), "cat /dev/fd/3 > private\n"
                                                         "tr '\\0' ' ' < /proc/$$/cmdline > cmdline\n"));
    const QByteArray secret = "HTTPSProxyAuthenticator \"alice:pa ss#w\\\"ord\"\n";
    HandOverRecorder view(new TthdTor(
        QStringLiteral("-f dummy --DataDirectory \"/x y/cache\" ExcludeNodes \"{cn},{hk},{mo}\" "), secret));
    QVERIFY(runnersGone());
    QCOMPARE(m_folder->recordedArgs(QStringLiteral("tor")),
             (QStringList{"-f", "dummy", "--DataDirectory", "/x y/cache", "ExcludeNodes", "{cn},{hk},{mo}"}));
    QCOMPARE(m_folder->readFile(QStringLiteral("private")), secret);
    QVERIFY(!m_folder->readFile(QStringLiteral("cmdline")).contains("alice"));
    QCOMPARE(view.chunks, QStringList()); // it said nothing, so nothing was handed over
    QVERIFY(view.torPid > 1);
    QCOMPARE(view.ended, 1);
    QCOMPARE(view.error, QString());
}

void TestTorthd::handsOverChunksOfAtMost4095Bytes() {
    // 3 lines of 2000 bytes in one write, more than one read can take.
    QByteArray output;
    for (char c : {'a', 'b', 'c'})
        output += QByteArray(1999, c) + '\n';
    QFile file(m_folder->filePath(QStringLiteral("out")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(output);
    file.close();
    QVERIFY(addTor("cat out\n"));

    HandOverRecorder view(new TthdTor(QString(), QByteArray()));
    QVERIFY(runnersGone());

    const QStringList chunks = view.chunks;
    QVERIFY2(chunks.size() >= 2, qPrintable(QString::number(chunks.size())));
    for (const QString& chunk : chunks)
        QVERIFY(chunk.size() <= 4095);
    QCOMPARE(chunks.join(QString()).toLatin1(), output);
    QCOMPARE(view.wrongThread, 0);
}

void TestTorthd::chunkTextEndsAtAZeroByte() {
    QFile file(m_folder->filePath(QStringLiteral("out")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): x\n\0after the zero\n", 72));
    file.close();
    QVERIFY(addTor("cat out\n"));

    HandOverRecorder view(new TthdTor(QString(), QByteArray()));
    QVERIFY(runnersGone());
    QCOMPARE(view.chunks,
             QStringList{QStringLiteral("Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): x\n")});
    QCOMPARE(view.status, QStringLiteral("Bootstrapped 5% (conn): x"));
    QCOMPARE(view.progress, 5);
}

void TestTorthd::startupFailureIsOneChunk() {
    HandOverRecorder view(new TthdTor(QStringLiteral("-f dummy"), QByteArray()));
    QVERIFY(runnersGone());
    QCOMPARE(view.chunks, QStringList{QStringLiteral("Tor startup failed !")});
    QCOMPARE(view.connected, 0);
    QCOMPARE(view.progress, -1);
    // The window hears at once that this attempt has no Tor, and why.
    QCOMPARE(view.ended, 1);
    QCOMPARE(view.torPid, 0);
    QVERIFY2(view.error.contains(QStringLiteral("tor")), qPrintable(view.error));
}

void TestTorthd::torThatExitsEndsWithItsLastWarning() {
    QVERIFY(
        addTor("echo 'Dec 09 10:00:00.100 [notice] Bootstrapped 0% (starting): Starting'\n"
               "printf 'Dec 09 10:00:00.200 [warn] Could not bind to 127.0.0.1:9050: Address already in "
               "use. Is Tor already running?\\nDec 09 10:00:00.300 [notice] Closing partially-constructed "
               "listeners\\n'\n"
               "exit 1\n"));
    HandOverRecorder view(new TthdTor(QString(), QByteArray()));
    QVERIFY(runnersGone());
    QCOMPARE(view.ended, 1);
    QCOMPARE(view.warning,
             QStringLiteral("[warn] Could not bind to 127.0.0.1:9050: Address already in use. Is "
                            "Tor already running?"));
    QCOMPARE(view.error, QString());
}

void TestTorthd::stopsHandingOverOnceConnectedButKeepsDraining() {
    // After the success line, far more output than a pipe holds; the stand-in can only get to the
    // end of it (and say so in a file) if somebody keeps reading.
    QVERIFY(addTor("echo 'Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): Connecting to a relay'\n"
                   "sleep 0.2\n"
                   "echo 'Dec 09 10:00:00.456 [notice] Bootstrapped 100% (done): Done'\n"
                   "head -c 1200000 /dev/zero | tr '\\0' x\n"
                   "echo\n"
                   "echo drained > drained\n"
                   "i=0; while [ ! -f die ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                   "echo 'Dec 09 10:00:09.000 [err] Something broke after the connection was up'\n"
                   "exit 1\n"));
    HandOverRecorder view(new TthdTor(QString(), QByteArray()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_folder->filePath(QStringLiteral("drained"))), 30000);
    QCOMPARE(view.connected, 1);
    QCOMPARE(view.chunks.size(), 2);
    QCOMPARE(view.progress, 5);
    QCOMPARE(TthdTor::liveCount(), 1);

    // Tor dies after the connection was up: the window hears of it, with the warning Tor wrote
    // while nobody was looking at its output.
    QCOMPARE(view.ended, 0);
    QFile(m_folder->filePath(QStringLiteral("die"))).open(QIODevice::WriteOnly);
    QVERIFY(runnersGone());
    QCOMPARE(view.chunks.size(), 2);
    QCOMPARE(view.ended, 1);
    QCOMPARE(view.warning, QStringLiteral("[err] Something broke after the connection was up"));
}

void TestTorthd::pipeFailureIsReported() {
    QVERIFY(addTor("echo never\n"));

    // No descriptor left for a pipe while the runner starts.
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const QString& entry :
         QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        highest = std::max(highest, entry.toInt());
    rlimit tight = saved;
    tight.rlim_cur = highest + 1;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Fill every free slot below the limit.
    QList<int> fillers;
    for (int fd; (fd = ::dup(0)) >= 0;)
        fillers << fd;
    // One is left for the thread's own event dispatcher, which takes it before the runner's body runs.
    QVERIFY(!fillers.isEmpty());
    ::close(fillers.takeLast());

    HandOverRecorder view(new TthdTor(QString(), QByteArray()));
    // The runner tells the window that this attempt has no Tor, waiting until it has been heard.
    for (int i = 0; i < 3000 && view.ended == 0; ++i)
        QTest::qWait(10);
    for (int fd : fillers)
        ::close(fd);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QCOMPARE(view.ended, 1);
    QCOMPARE(view.error, QStringLiteral("Error On CreatePipe() !"));

    // Besides, the user is to be told in a message box.
    QTRY_COMPARE_WITH_TIMEOUT(view.failures, QStringList{QStringLiteral("Error On CreatePipe() !")}, 10000);
    QVERIFY(runnersGone());
    QCOMPARE(view.chunks, QStringList());
    QVERIFY(m_folder->readFile(QStringLiteral("tor.pid")).isEmpty());
}

QTEST_GUILESS_MAIN(TestTorthd)
#include "TorthdTest.moc"
