// Which recorded children a later launch ends: only those whose application has ended, and only while
// the pid is still the process recorded. Sleepers started here stand in for the application and its
// children; the records are written by hand, as a run that was killed would have left them.
#include "ChildRecord.h"
#include "ProcessTable.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class TestChildRecord : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void aRunningOwnerKeepsItsChildrenAfterAnUpgrade();
    void anEndedOwnersChildrenAreEndedButNoStranger();

private:
    pid_t startSleeper();
    // "<pid> <start time> <executable>\n" for a running sleeper, as the record has it.
    QByteArray lineOf(pid_t pid, const QByteArray& executable = "/usr/bin/sleep");
    bool isRunning(pid_t pid);

    QTemporaryDir m_runtime;
    QList<pid_t> m_started;
};

void TestChildRecord::initTestCase() {
    QVERIFY(m_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    QCOMPARE(ChildRecord::folder(), m_runtime.path() + QStringLiteral("/brackenfold"));
    QVERIFY(QDir().mkpath(ChildRecord::folder()));
    QVERIFY(
        QFile::setPermissions(ChildRecord::folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestChildRecord::cleanup() {
    for (const pid_t pid : std::as_const(m_started)) {
        if (::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    m_started.clear();
    for (const QString& name : QDir(ChildRecord::folder()).entryList(QDir::Files))
        QFile::remove(ChildRecord::folder() + u'/' + name);
}

pid_t TestChildRecord::startSleeper() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0)
        m_started << pid;
    return pid;
}

QByteArray TestChildRecord::lineOf(pid_t pid, const QByteArray& executable) {
    const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
    // The record is read for the executable that runs, so wait until the fork has become sleep.
    const auto isSleep = [&] { return QFileInfo(exe).symLinkTarget() == QStringLiteral("/usr/bin/sleep"); };
    if (!QTest::qWaitFor(isSleep, 5000))
        return {};
    const QByteArray stat = TestFiles::read(QStringLiteral("/proc/%1/stat").arg(pid));
    const auto parsed =
        ProcessTable::parseStat(std::string_view(stat.constData(), static_cast<size_t>(stat.size())));
    if (!parsed)
        return {};
    return QByteArray::number(pid) + ' ' + QByteArray::number(parsed->startTime) + ' ' + executable + '\n';
}

bool TestChildRecord::isRunning(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

void TestChildRecord::aRunningOwnerKeepsItsChildrenAfterAnUpgrade() {
    // The owner's executable was replaced by an upgrade while it runs: /proc says "(deleted)" now,
    // or a new path. Its pid and start time still match, so it is alive and its Tor stays.
    const pid_t owner = startSleeper();
    const pid_t child = startSleeper();
    QVERIFY(owner > 0 && child > 0);
    const QByteArray ownerLine = lineOf(owner, "/usr/lib/brackenfold/brackenfold");
    const QByteArray childLine = lineOf(child);
    QVERIFY(!ownerLine.isEmpty() && !childLine.isEmpty());
    const QString record = ChildRecord::folder() + QStringLiteral("/children-%1-1").arg(owner);
    QVERIFY(TestFiles::write(record, ownerLine + childLine));

    QVERIFY(ChildRecord::endLeftovers().isEmpty());
    QVERIFY(isRunning(child));
    QVERIFY(isRunning(owner));
    QCOMPARE(TestFiles::read(record), ownerLine + childLine);
}

void TestChildRecord::anEndedOwnersChildrenAreEndedButNoStranger() {
    // The owner is gone. The first child is still the process recorded; the pids of the second and
    // third now belong to processes whose executable or start time differ: strangers.
    const pid_t left = startSleeper();
    const pid_t otherExecutable = startSleeper();
    const pid_t otherStart = startSleeper();
    QVERIFY(left > 0 && otherExecutable > 0 && otherStart > 0);
    const QByteArray leftLine = lineOf(left);
    QVERIFY(!leftLine.isEmpty() && !lineOf(otherExecutable).isEmpty() && !lineOf(otherStart).isEmpty());
    const QString record = ChildRecord::folder() + QStringLiteral("/children-999999-1");
    QVERIFY(TestFiles::write(record, "999999 1 /usr/bin/brackenfold\n" + leftLine +
                                         lineOf(otherExecutable, "/usr/bin/tor") +
                                         QByteArray::number(otherStart) + " 1 /usr/bin/sleep\n"));

    const QList<ChildRecord::Leftover> ended = ChildRecord::endLeftovers();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended[0].pid, left);
    QCOMPARE(ended[0].executable, QStringLiteral("/usr/bin/sleep"));
    int status = 0;
    QCOMPARE(::waitpid(left, &status, 0), left);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGTERM);
    QVERIFY(isRunning(otherExecutable));
    QVERIFY(isRunning(otherStart));
    QVERIFY(!QFile::exists(record));
}

QTEST_GUILESS_MAIN(TestChildRecord)
#include "ChildRecordTest.moc"
