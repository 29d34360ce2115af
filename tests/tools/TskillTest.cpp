/*
 * Checks the staged tskill program, which ends processes by name or by pid, and the ProcessTable
 * helpers it is built on. Each case copies /bin/sleep under a name unique to this test process and
 * forks children that exec the copy. It then runs tskill as a waited child and asks waitpid which
 * children ended and by which signal. Every forked pid goes into m_started, and cleanup() kills
 * and reaps whatever a case left alive, so one failed case leaves no sleepers for the next.
 * initTestCase() must run first: it checks that tskill is executable and opens the folder to other
 * users.
 */
#include "ChildProcess.h"
#include "ProcessTable.h"
#include "StandInFolder.h"

#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

class TestTskill : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void readsTheProcessTable();
    void endsEveryProcessOfTheNameAndWaits();
    void leavesOtherNamesAndOtherUsersAlone();
    void refusesAMissingName();
    void endsOneProcessByItsIdAndNoOtherOfItsName();

private:
    // A copy of sleep under a name of our own; the kernel knows the process by that name.
    QString sleeperCopy(const QString& name);
    pid_t startSleeper(const QString& path, bool ignoreTerm = false, uid_t asUser = 0);
    // Runs the staged tskill and waits for it, bounded; returns its exit status.
    int runTskill(const QByteArray& arguments);
    // Reaps a child of ours that must already have ended or be about to.
    bool reaped(pid_t pid);

    StandInFolder m_folder;
    QString m_tskill;
    // Every pid startSleeper forked, including ones a case has already reaped; cleanup() tells the
    // two apart with WNOHANG.
    QList<pid_t> m_started;
};

void TestTskill::initTestCase() {
    QVERIFY(m_folder.isValid());
    // BRKN_STAGE_DIR is a string literal given at build time; the test stops here when tskill is
    // missing from that folder or is not executable.
    m_tskill = QStringLiteral(BRKN_STAGE_DIR "/tskill");
    QVERIFY2(QFileInfo(m_tskill).isExecutable(), qPrintable(m_tskill));
    // Another user's process must be able to run the copies.
    QCOMPARE(::chmod(QFile::encodeName(m_folder.path()).constData(), 0755), 0);
}

void TestTskill::cleanup() {
    // Whatever a failed case left running is ended here, by its pid.
    for (const pid_t pid : std::as_const(m_started)) {
        // WNOHANG returns 0 only for a child still running. A child that already ended is reaped
        // by this call, and one reaped earlier gives -1, so only live sleepers get SIGKILL and the
        // blocking wait after it.
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    m_started.clear();
}

// Copies only when the file is absent, so a second call with the same name returns the same path.
// Mode 0755 lets the nobody user, used when running as root, exec it too. An empty string means
// the copy failed.
QString TestTskill::sleeperCopy(const QString& name) {
    const QString path = m_folder.filePath(name);
    if (!QFile::exists(path)) {
        if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
            return {};
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }
    return path;
}

// Forks a child that execs the copy for 120 seconds. SIGTERM set to SIG_IGN survives exec, which
// makes a sleeper that only SIGKILL ends, and setuid succeeds only when we run as root. The pid
// goes into m_started before the wait on /proc, so cleanup() finds it even if that wait runs out.
pid_t TestTskill::startSleeper(const QString& path, bool ignoreTerm, uid_t asUser) {
    const QByteArray file = QFile::encodeName(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ignoreTerm)
            ::signal(SIGTERM, SIG_IGN);
        // A child that cannot take the other user's uid exits with 126 instead of running the copy
        // as our own user.
        if (asUser != 0 && ::setuid(asUser) != 0)
            ::_exit(126);
        ::execl(file.constData(), "sleeper", "120", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0)
        m_started.append(pid);
    // Until exec has happened the child still carries our name; wait for its own.
    const QString expected = QFileInfo(path).fileName().left(15);
    // Polls /proc/<pid>/comm up to 500 times at 10 ms, about 5 s. The kernel takes comm from the
    // executed file's name cut to 15 characters, not from argv[0] "sleeper", hence left(15). The
    // pid is returned even when the name never showed.
    for (int i = 0; i < 500; ++i) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == expected.toLocal8Bit())
            break;
        QTest::qWait(10);
    }
    return pid;
}

// Starts tskill with detached off, so it stays our child and waitpid can collect it, then polls up
// to 3000 times at 10 ms, about 30 s. Returns its exit code, or -1 when it could not start, -2
// when a signal ended it, and -3 when it was still running at the bound and had to be killed and
// reaped.
int TestTskill::runTskill(const QByteArray& arguments) {
    ChildProcess::Options waited;
    waited.detached = false;
    const auto pid = ChildProcess::start(QFile::encodeName(m_tskill) + ' ' + arguments, waited);
    if (!pid)
        return -1;
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
        if (::waitpid(*pid, &status, WNOHANG) == *pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        QTest::qWait(10);
    }
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
    return -3;
}

// Polls up to 500 times at 10 ms, about 5 s, and gives false if the child is still running then; a
// true result has also removed the zombie.
bool TestTskill::reaped(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        QTest::qWait(10);
    }
    return false;
}

// parseStat reads a /proc/<pid>/stat line: the pid, the comm in parentheses, the state letter and
// the start time as the 22nd field. Here that is 987654, after the 18 fields from the parent pid 1
// up to the 0 before it.
void TestTskill::readsTheProcessTable() {
    auto stat = ProcessTable::parseStat(
        "1234 (tor) S 1 1234 1234 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 987654 1000 10");
    QVERIFY(stat.has_value());
    QCOMPARE(stat->comm, std::string("tor"));
    QCOMPARE(stat->state, 'S');
    QCOMPARE(stat->startTime, 987654ULL);

    // The comm runs from the first '(' to the last ')', so a name holding parentheses and blanks,
    // here 'a) b (c)', is kept whole and the fields are counted after it.
    stat = ProcessTable::parseStat("7 (a) b (c)) Z 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 42 0 0");
    QVERIFY(stat.has_value());
    QCOMPARE(stat->comm, std::string("a) b (c)"));
    QCOMPARE(stat->state, 'Z');
    QCOMPARE(stat->startTime, 42ULL);

    QVERIFY(!ProcessTable::parseStat("").has_value());
    QVERIFY(!ProcessTable::parseStat("12 tor S 1").has_value());
    // Refused: an empty line, a comm without parentheses, and a line that ends before the
    // start-time field.
    QVERIFY(!ProcessTable::parseStat("12 (tor) S 1 2 3").has_value());

    QCOMPARE(ProcessTable::commOf("Brknhttp"), std::string("Brknhttp"));
    // commOf keeps the first 15 characters, the length the kernel keeps:
    // 'a-very-long-program-name' becomes 'a-very-long-pro', while the 8-character 'Brknhttp'
    // passes unchanged.
    QCOMPARE(ProcessTable::commOf("a-very-long-program-name"), std::string("a-very-long-pro"));

    // Our own entry, as the kernel has it.
    const auto self = ProcessTable::findProcesses(ProcessTable::commOf("test_tskill"), ::getuid(), 0);
    QCOMPARE(self.size(), std::size_t(1));
    QCOMPARE(self.front().pid, ::getpid());
    QVERIFY(!ProcessTable::hasGone(self.front()));
    // The same pid with a different start time counts as gone, so a pid reused by a new process is
    // not taken for the recorded one.
    QVERIFY(ProcessTable::hasGone({self.front().pid, self.front().startTime + 1}));
}

void TestTskill::endsEveryProcessOfTheNameAndWaits() {
    const QString name = StandInFolder::uniqueName(QStringLiteral("slp"));
    const QString path = sleeperCopy(name);
    QVERIFY(!path.isEmpty());

    // Two that end on request, one that ignores the request and must be killed; all three stay
    // our zombies until we reap them, which tskill must count as gone.
    const pid_t polite1 = startSleeper(path);
    const pid_t polite2 = startSleeper(path);
    const pid_t stubborn = startSleeper(path, true);
    QVERIFY(polite1 > 0 && polite2 > 0 && stubborn > 0);
    QCOMPARE(ProcessTable::findProcesses(name.toStdString(), ::getuid(), 0).size(), std::size_t(3));

    // Expects exit 0 and an empty table right after, though none of the three has been reaped yet;
    // each WNOHANG wait below must return the pid at once, showing they had already ended.
    QCOMPARE(runTskill(name.toLocal8Bit()), 0);
    QVERIFY(ProcessTable::findProcesses(name.toStdString(), ::getuid(), 0).empty());

    int status = 0;
    // polite1 must have died of SIGTERM and stubborn of SIGKILL; polite2 only has to have ended.
    QCOMPARE(::waitpid(polite1, &status, WNOHANG), polite1);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    QCOMPARE(::waitpid(polite2, &status, WNOHANG), polite2);
    QCOMPARE(::waitpid(stubborn, &status, WNOHANG), stubborn);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Nothing of that name: tskill simply exits.
    QCOMPARE(runTskill(name.toLocal8Bit()), 0);
}

void TestTskill::leavesOtherNamesAndOtherUsersAlone() {
    const QString name = StandInFolder::uniqueName(QStringLiteral("slp"));
    // The same stem with 'o' appended: for pid 12345 and counter 2 the names are slp12345x2 and
    // slp12345x2o. Both are under 15 characters, so they differ in the kernel's comm too, and
    // tskill must match whole names.
    const QString other = name + QStringLiteral("o");
    const QString path = sleeperCopy(name);
    const QString otherPath = sleeperCopy(other);
    QVERIFY(!path.isEmpty() && !otherPath.isEmpty());

    const pid_t mine = startSleeper(path);
    const pid_t neighbour = startSleeper(otherPath);
    pid_t stranger = 0;
    const passwd* nobody = ::getpwnam("nobody");
    // Only as root, and only when a nobody account exists, a third sleeper runs the same copy
    // under nobody's uid; tskill, also running as root, must leave it alone.
    if (::getuid() == 0 && nobody)
        stranger = startSleeper(path, false, nobody->pw_uid);

    QCOMPARE(runTskill(name.toLocal8Bit()), 0);
    QVERIFY(reaped(mine));
    // WNOHANG returning 0 means the neighbour, and below it the stranger, is still running after
    // tskill exited.
    QCOMPARE(::waitpid(neighbour, nullptr, WNOHANG), 0);
    if (stranger > 0)
        QCOMPARE(::waitpid(stranger, nullptr, WNOHANG), 0);

    ::kill(neighbour, SIGKILL);
    QVERIFY(reaped(neighbour));
    if (stranger > 0) {
        ::kill(stranger, SIGKILL);
        QVERIFY(reaped(stranger));
    } else {
        qInfo("not root: the other user's process was not tried");
    }
}

// Exit status 2 for no argument, for an argument that is an empty quoted string, and for two
// arguments.
void TestTskill::refusesAMissingName() {
    QCOMPARE(runTskill(""), 2);
    QCOMPARE(runTskill("\"\""), 2);
    QCOMPARE(runTskill("a b"), 2);
}

void TestTskill::endsOneProcessByItsIdAndNoOtherOfItsName() {
    const QString name = StandInFolder::uniqueName(QStringLiteral("tor"));
    const QString path = sleeperCopy(name);
    QVERIFY(!path.isEmpty());
    // Ours, and a stranger's of the same name (Tor Browser's own tor, say).
    const pid_t ours = startSleeper(path, true);
    const pid_t stranger = startSleeper(path);
    QVERIFY(ours > 0 && stranger > 0);

    // A decimal pid argument selects that one process; afterwards exactly one process of the name
    // remains, the stranger.
    QCOMPARE(runTskill(QByteArray::number(ours)), 0);
    QVERIFY(reaped(ours));
    QCOMPARE(::waitpid(stranger, nullptr, WNOHANG), 0);
    QCOMPARE(ProcessTable::findProcesses(name.toStdString(), ::getuid(), 0).size(), std::size_t(1));

    // A pid that is gone ends nothing and is not an error.
    QCOMPARE(runTskill(QByteArray::number(ours)), 0);
    QCOMPARE(::waitpid(stranger, nullptr, WNOHANG), 0);
    // parsePid accepts leading zeros ('0012' is 12). It refuses pid 1, trailing non-digits, a
    // sign, and a value too large for pid_t.
    QCOMPARE(ProcessTable::parsePid("0012"), std::optional<pid_t>(12));
    QVERIFY(!ProcessTable::parsePid("1").has_value());
    QVERIFY(!ProcessTable::parsePid("12a").has_value());
    QVERIFY(!ProcessTable::parsePid("-5").has_value());
    QVERIFY(!ProcessTable::parsePid("99999999999").has_value());

    ::kill(stranger, SIGKILL);
    QVERIFY(reaped(stranger));
}

QTEST_GUILESS_MAIN(TestTskill)
#include "TskillTest.moc"
