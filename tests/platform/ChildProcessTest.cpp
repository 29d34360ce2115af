/*
 * Tests the process-launching layer against small shell scripts placed in throwaway folders. It
 * covers the order of executable lookup, detached starts that leave the program with no parent
 * here, starts with an output pipe or their own process group, owned starts that feed standard
 * input and descriptor 3, reaping through waitForExit or a ChildWatch, and whether a given process
 * holds a listening port. Each script writes what it sees of itself (its words, its descriptors
 * through /proc, its parent or group) into a file the test reads afterwards. Many of these scripts
 * write to a .tmp name and rename it, so the test never reads half a file. Most tests end with
 * noChildrenLeft, so every owned start must be matched by a reap.
 */
#include "ChildProcess.h"
#include "ChildWatch.h"
#include "ExecutableSearch.h"
#include "ListeningSocket.h"
#include "StandInFolder.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

class TestChildProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void findsExecutablesInWindowsOrder();
    void detachedChildGetsItsWordsAndNothingElse();
    void detachedChildIsNeverOurs();
    void outputPipeChildWritesBothStreamsInItsOwnGroup();
    void failuresAreReported();
    void waitForExitIsBounded();
    void ownedChildReadsItsInputAndDescriptorThree();
    void ownedChildEndsWithTheThreadThatStartedIt();
    void watchSeesTheExitAndReaps();
    void listeningIsTheProcessOwnSocket();

private:
    static bool waitForFile(const QString& path);
    static bool noChildrenLeft();
};

void TestChildProcess::initTestCase() {
    // A previous test must not leave children that would blur the zombie checks.
    QVERIFY(noChildrenLeft());
}

// Polls every 10 ms, up to 1000 times, so it gives up after roughly ten seconds plus event
// processing. It returns whether the file finally exists, so a timeout fails the caller's QVERIFY
// instead of hanging.
bool TestChildProcess::waitForFile(const QString& path) {
    for (int i = 0; i < 1000 && !QFile::exists(path); ++i)
        QTest::qWait(10);
    return QFile::exists(path);
}

// waitpid(-1, WNOHANG) fails with ECHILD only when this process has no children at all. A running
// child makes it return 0, and a zombie is reaped and its pid returned; both give false. errno is
// cleared first so a stale ECHILD cannot pass the check.
bool TestChildProcess::noChildrenLeft() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// The list is searched as given: application folder, current folder, then a PATH entry. With
// scripts only in the second and third, the second is found.
void TestChildProcess::findsExecutablesInWindowsOrder() {
    StandInFolder app, current, onPath;
    QVERIFY(app.isValid() && current.isValid() && onPath.isValid());
    const QString name = StandInFolder::uniqueName(QStringLiteral("prog"));
    QVERIFY(current.addScript(name, "exit 0\n"));
    QVERIFY(onPath.addScript(name, "exit 0\n"));
    const QStringList folders{app.path(), current.path(), onPath.path()};

    QCOMPARE(findExecutable(name, folders), current.filePath(name));

    // The application's folder wins over both; a file there that is not executable does not count,
    // nor does a folder of that name.
    QFile plain(app.filePath(name));
    // An empty file with default permissions has no execute bit, so the search must step over it
    // to the current folder.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QCOMPARE(findExecutable(name, folders), current.filePath(name));
    QVERIFY(plain.remove());
    QVERIFY(QDir(app.path()).mkdir(name));
    QCOMPARE(findExecutable(name, folders), current.filePath(name));
    QVERIFY(QDir(app.path()).rmdir(name));
    // Only a real executable script in the application folder takes precedence.
    QVERIFY(app.addScript(name, "exit 0\n"));
    QCOMPARE(findExecutable(name, folders), app.filePath(name));

    QVERIFY(QFile::remove(app.filePath(name)));
    QVERIFY(QFile::remove(current.filePath(name)));
    QCOMPARE(findExecutable(name, folders), onPath.filePath(name));
    // No match and an empty name both give an empty QString rather than a path.
    QCOMPARE(findExecutable(name + QStringLiteral("-none"), folders), QString());
    QCOMPARE(findExecutable(QString(), folders), QString());

    // A name with a folder in it is taken as it is.
    QCOMPARE(findExecutable(onPath.filePath(name), {}), onPath.filePath(name));

    // The default search: the application's folder, the current folder, then PATH.
    const QStringList defaults = executableSearchFolders();
    QCOMPARE(defaults.value(0), QCoreApplication::applicationDirPath());
    QCOMPARE(defaults.value(1), QDir::currentPath());
    // This only bites when PATH lists /usr/bin; a PATH without it passes.
    QVERIFY(defaults.contains(QStringLiteral("/usr/bin")) ||
            !qEnvironmentVariable("PATH").contains(u"/usr/bin"));
}

// The script echoes to both streams and then lists every /proc/$$/fd entry. With no output
// descriptor given, all three standard descriptors are expected to lead to /dev/null.
void TestChildProcess::detachedChildGetsItsWordsAndNothingElse() {
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const QString name = StandInFolder::uniqueName(QStringLiteral("rec"));
    const QByteArray fds = QFile::encodeName(folder.filePath(QStringLiteral("fds")));
    // The recorder lists where each of its descriptors leads, and what it writes must go nowhere.
    QVERIFY(folder.addRecorder(
        name, "echo visible; echo visible >&2\n"
              "for f in /proc/$$/fd/*; do printf '%s %s\\n' \"${f##*/}\" \"$(readlink \"$f\")\"; done > '" +
                  fds + ".tmp'\nmv '" + fds + ".tmp' '" + fds + "'\n"));

    // A descriptor of ours without close-on-exec, as a careless library might leave one.
    const QString leakName = folder.filePath(QStringLiteral("leaked-descriptor"));
    // Opened without O_CLOEXEC, so only the launcher's own descriptor handling keeps it out of the
    // program. It is closed right after start so this process holds no copy either.
    const int leaked = ::open(QFile::encodeName(leakName).constData(), O_CREAT | O_RDWR, 0600);
    QVERIFY(leaked >= 0);

    // The line mixes a quoted word with a blank, an empty pair glued to x=, braces inside quotes
    // and a trailing blank. It should arrive as the same words splitCommandLine gives.
    const QByteArray line =
        QFile::encodeName(folder.filePath(name)) +
        " -f dummy --DataDirectory \"/a b/cache\" x=\"\" ExcludeNodes \"{cn},{hk},{mo}\" ";
    QString error;
    const auto pid = ChildProcess::start(line, {}, &error);
    ::close(leaked);
    QVERIFY2(pid.has_value(), qPrintable(error));
    // A detached start reports pid 0: the program is not our child, so there is nothing for the
    // caller to wait on.
    QCOMPARE(*pid, 0);

    // The table is renamed into place as the script's last step, so once it exists it is complete.
    QVERIFY(waitForFile(folder.filePath(QStringLiteral("fds"))));
    QCOMPARE(folder.recordedArgs(name), (QStringList{"-f", "dummy", "--DataDirectory", "/a b/cache",
                                                     "x=", "ExcludeNodes", "{cn},{hk},{mo}"}));

    const QString table = QString::fromLocal8Bit(folder.readFile(QStringLiteral("fds")));
    QVERIFY2(table.contains(QStringLiteral("0 /dev/null")), qPrintable(table));
    QVERIFY2(table.contains(QStringLiteral("1 /dev/null")), qPrintable(table));
    QVERIFY2(table.contains(QStringLiteral("2 /dev/null")), qPrintable(table));
    QVERIFY2(!table.contains(leakName), qPrintable(table));
}

// The parent pid that ps reports must never be this process, round after round.
void TestChildProcess::detachedChildIsNeverOurs() {
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const QString name = StandInFolder::uniqueName(QStringLiteral("orphan"));
    const QByteArray info = QFile::encodeName(folder.filePath(QStringLiteral("info")));
    QVERIFY(folder.addScript(name, "ps -o ppid= -p $$ > '" + info + ".tmp'; mv '" + info + ".tmp' '" + info +
                                       "'\n"));

    for (int i = 0; i < 5; ++i) {
        // Removes the previous round's file so waitForFile waits for this round's script.
        QFile::remove(folder.filePath(QStringLiteral("info")));
        QVERIFY(ChildProcess::start(QFile::encodeName(folder.filePath(name)), {}).has_value());
        QVERIFY(waitForFile(folder.filePath(QStringLiteral("info"))));
        QVERIFY(folder.readFile(QStringLiteral("info")).trimmed().toInt() != ::getpid());
    }
    // The intermediate processes were reaped and the programs were never our children.
    QVERIFY(noChildrenLeft());
}

void TestChildProcess::outputPipeChildWritesBothStreamsInItsOwnGroup() {
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const QString name = StandInFolder::uniqueName(QStringLiteral("talk"));
    // Reports its process group and how many of its descriptors lead to its output pipe: standard
    // output and error, and no third one (our read end must not have come along).
    QVERIFY(folder.addScript(
        name, "pipe=$(readlink /proc/$$/fd/1)\n"
              "n=0; for f in /proc/$$/fd/*; do [ \"$(readlink \"$f\")\" = \"$pipe\" ] && n=$((n+1)); done\n"
              "echo \"out $1\"; echo \"err $2\" >&2\n"
              "echo \"pgid $(ps -o pgid= -p $$ | tr -d ' ') pid $$ pipes $n\"\n"));

    // Both ends come back close-on-exec. The write end must still reach the program as its
    // descriptors 1 and 2, while the read end stays behind.
    const auto pipe = ChildProcess::createPipe();
    QVERIFY(pipe.has_value());
    QVERIFY(::fcntl(pipe->readFd, F_GETFD) & FD_CLOEXEC);
    QVERIFY(::fcntl(pipe->writeFd, F_GETFD) & FD_CLOEXEC);
    ChildProcess::Options options;
    options.outputFd = pipe->writeFd;
    options.newProcessGroup = true;
    const QByteArray line = QFile::encodeName(folder.filePath(name)) + " \"one two\" three";
    QVERIFY(ChildProcess::start(line, options).has_value());
    ::close(pipe->writeFd);

    QByteArray output;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(pipe->readFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, n);
    }
    ::close(pipe->readFd);

    // Expected lines: "out one two", since the quoted pair arrives as one word in $1; "err three"
    // from standard error; then the group, pid and pipe count.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QByteArray("out one two"));
    QCOMPARE(lines[1], QByteArray("err three"));
    // The fields are pgid, G, pid, P, pipes, N. G equal to P means the program leads its group. N
    // equal to 2 means only descriptors 1 and 2 lead to the pipe.
    const QList<QByteArray> fields = lines[2].split(' ');
    QCOMPARE(fields.size(), 6);
    QCOMPARE(fields[1], fields[3]); // the child leads its own process group
    QCOMPARE(fields[5], QByteArray("2"));
    QVERIFY(noChildrenLeft());
}

void TestChildProcess::failuresAreReported() {
    StandInFolder folder;
    QVERIFY(folder.isValid());
    QString error;

    const QString missing = StandInFolder::uniqueName(QStringLiteral("missing"));
    // The error text must name the program that was not found.
    QVERIFY(!ChildProcess::start(missing.toLocal8Bit() + " -x", {}, &error).has_value());
    QVERIFY2(error.contains(missing), qPrintable(error));

    QVERIFY(!ChildProcess::start("", {}, &error).has_value());

    // Found and executable, but no program the kernel can run: exec's own error comes back.
    const QString garbage = StandInFolder::uniqueName(QStringLiteral("garbage"));
    QFile file(folder.filePath(garbage));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\x01\x02\x03 not a program\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    error.clear();
    QVERIFY(!ChildProcess::start(QFile::encodeName(folder.filePath(garbage)), {}, &error).has_value());
    QVERIFY2(error.contains(garbage) && error.contains(QStringLiteral("format")), qPrintable(error));
    // The same failure with an owned start: no pid comes back, and the failed child must still be
    // reaped, which noChildrenLeft then confirms.
    ChildProcess::Options waited;
    waited.detached = false;
    QVERIFY(!ChildProcess::start(QFile::encodeName(folder.filePath(garbage)), waited, &error).has_value());
    QVERIFY(noChildrenLeft());
}

void TestChildProcess::waitForExitIsBounded() {
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const QString quick = StandInFolder::uniqueName(QStringLiteral("quick"));
    const QString stuck = StandInFolder::uniqueName(QStringLiteral("stuck"));
    QVERIFY(folder.addScript(quick, "exit 3\n"));
    // Ignores SIGTERM and never exits, so only a stronger signal can end it within the bounded
    // wait.
    QVERIFY(folder.addScript(stuck, "trap '' TERM\nwhile :; do sleep 1; done\n"));
    ChildProcess::Options waited;
    waited.detached = false;

    const auto quickPid = ChildProcess::start(QFile::encodeName(folder.filePath(quick)), waited);
    QVERIFY(quickPid.has_value() && *quickPid > 0);
    QVERIFY(ChildProcess::waitForExit(*quickPid, 60s));

    const auto stuckPid = ChildProcess::start(QFile::encodeName(folder.filePath(stuck)), waited);
    QVERIFY(stuckPid.has_value() && *stuckPid > 0);
    // A 200 ms bound returns false; the lines below expect the process to be gone as well.
    QVERIFY(!ChildProcess::waitForExit(*stuckPid, 200ms));
    // Killed and reaped: nothing of it is left.
    QVERIFY(::kill(*stuckPid, 0) != 0);
    QVERIFY(noChildrenLeft());
}

void TestChildProcess::ownedChildReadsItsInputAndDescriptorThree() {
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const QString name = StandInFolder::uniqueName(QStringLiteral("reader"));
    // Every file the script writes is named relative to its current folder.
    QVERIFY(folder.addScript(name, "cat > input\ncat /dev/fd/3 > three\ncat /dev/fd/3 > again\n"
                                   "readlink /proc/$$/fd/0 > zero\n"
                                   "for f in /proc/$$/fd/*; do readlink \"$f\"; done > fds\n"));
    const QString leakName = folder.filePath(QStringLiteral("leaked-descriptor"));
    const int leaked = ::open(QFile::encodeName(leakName).constData(), O_CREAT | O_RDWR, 0600);
    QVERIFY(leaked >= 0);
    const QByteArray secret = "pa ss \"word\"\n\0 after a zero";
    // A negative result would mean the memory file could not be made.
    const int three = ChildProcess::sealedMemoryFile("three", "Key \"value\"\n");
    QVERIFY(three >= 0);
    // Sealed: nothing can change what the child will read.
    QVERIFY(::write(three, "x", 1) < 0);

    ChildProcess::Options options;
    options.detached = false;
    options.input = secret;
    options.descriptor3 = three;
    // Children inherit the current folder at start, so it is switched to the scripts' folder only
    // around the start and restored after it.
    QVERIFY(QDir::setCurrent(folder.path()));
    const auto pid = ChildProcess::start(QFile::encodeName(folder.filePath(name)), options);
    ::close(three);
    ::close(leaked);
    QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
    QVERIFY(pid && *pid > 0);
    // The files are read only after the exit, when the script has finished writing them.
    QVERIFY(ChildProcess::waitForExit(*pid, 30s));

    QCOMPARE(folder.readFile(QStringLiteral("input")), secret);
    QCOMPARE(folder.readFile(QStringLiteral("three")), QByteArray("Key \"value\"\n"));
    // Reopened through /dev/fd, the file starts over: Tor can read it again when it reloads.
    QCOMPARE(folder.readFile(QStringLiteral("again")), QByteArray("Key \"value\"\n"));
    // In memory, not on a disk.
    QVERIFY2(folder.readFile(QStringLiteral("zero")).startsWith("/memfd:"),
             folder.readFile(QStringLiteral("zero")).constData());
    // The descriptor opened without close-on-exec must not reach an owned child either.
    QVERIFY(!folder.readFile(QStringLiteral("fds")).contains(QFile::encodeName(leakName)));
    QVERIFY(noChildrenLeft());
}

void TestChildProcess::ownedChildEndsWithTheThreadThatStartedIt() {
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const QString name = StandInFolder::uniqueName(QStringLiteral("child"));
    // exec replaces the shell, so the signal lands on sleep itself rather than on a shell waiting
    // for it.
    QVERIFY(folder.addScript(name, "exec sleep 60\n"));
    ChildProcess::Options options;
    options.detached = false;
    options.endWithStarter = true;
    std::optional<pid_t> pid;
    // The thread ends as the application would die: without ending its child.
    std::thread starter(
        [&] { pid = ChildProcess::start(QFile::encodeName(folder.filePath(name)), options); });
    // Joined at once: the child must outlive the start call only until its starting thread is
    // gone.
    starter.join();
    QVERIFY(pid && *pid > 0);
    ChildWatch watch(*pid);
    QVERIFY(watch.waitForExit(10s));
    // The wait is bounded at 10 s while sleep would run 60 s, so the exit must come from signal
    // 15, SIGTERM.
    QCOMPARE(watch.exitText(), QStringLiteral("signal 15"));
    QVERIFY(noChildrenLeft());
}

void TestChildProcess::watchSeesTheExitAndReaps() {
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const QString name = StandInFolder::uniqueName(QStringLiteral("exits"));
    // The 0.2 s sleep keeps the script alive past the watch's construction, so hasExited is still
    // false at first.
    QVERIFY(folder.addScript(name, "sleep 0.2\nexit 7\n"));
    ChildProcess::Options options;
    options.detached = false;
    const auto pid = ChildProcess::start(QFile::encodeName(folder.filePath(name)), options);
    QVERIFY(pid && *pid > 0);
    ChildWatch watch(*pid);
    QSignalSpy exited(&watch, &ChildWatch::exited);
    QVERIFY(!watch.hasExited());
    QVERIFY(exited.wait(10000));
    // The exited signal fires exactly once.
    QCOMPARE(exited.count(), 1);
    QVERIFY(watch.hasExited());
    QCOMPARE(watch.exitText(), QStringLiteral("code 7"));
    QVERIFY(noChildrenLeft());
    // Until the watch has seen it, a child that has ended stays ours: its pid is not given away.
    const auto other = ChildProcess::start(QFile::encodeName(folder.filePath(name)), options);
    QVERIFY(other && *other > 0);
    QTest::qWait(500);
    // 500 ms is long after the script's 0.2 s, yet kill still succeeds: it is an unreaped zombie
    // and its pid stays taken.
    QVERIFY(::kill(*other, 0) == 0);
    ChildWatch late(*other);
    // poll reaps the zombie on the first call and reports its exit code.
    QVERIFY(late.poll());
    QCOMPARE(late.exitText(), QStringLiteral("code 7"));
    QVERIFY(noChildrenLeft());
}

void TestChildProcess::listeningIsTheProcessOwnSocket() {
    QTcpServer server;
    // Port 0 lets the system pick a free loopback port, read back just below.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    QVERIFY(ListeningSocket::isListening(::getpid(), port));

    // A process that does not hold the socket is not listening, even though the port answers.
    StandInFolder folder;
    QVERIFY(folder.isValid());
    const QString name = StandInFolder::uniqueName(QStringLiteral("idle"));
    QVERIFY(folder.addScript(name, "exec sleep 60\n"));
    QVERIFY(folder.addScript(name + QStringLiteral("x"), "exit 4\n"));
    ChildProcess::Options options;
    options.detached = false;
    const auto idle = ChildProcess::start(QFile::encodeName(folder.filePath(name)), options);
    QVERIFY(idle && *idle > 0);
    QVERIFY(!ListeningSocket::isListening(*idle, port));
    ChildWatch idleWatch(*idle);
    // The callback reports the process's end. The idle child neither listens nor exits within 200
    // ms, so the wait times out.
    QCOMPARE(ListeningSocket::waitUntilListening(*idle, port, 200ms, [&] { return idleWatch.poll(); }),
             ListeningSocket::Wait::TimedOut);
    ::kill(*idle, SIGKILL);
    // The SIGKILL ends it, and waitForExit reaps it so nothing is left for noChildrenLeft.
    QVERIFY(ChildProcess::waitForExit(*idle, 10s));

    const auto exits =
        ChildProcess::start(QFile::encodeName(folder.filePath(name + QStringLiteral("x"))), options);
    QVERIFY(exits && *exits > 0);
    ChildWatch exitsWatch(*exits);
    // The second script exits with code 4 at once, so the callback turns true long before 10 s and
    // the result is Exited.
    QCOMPARE(ListeningSocket::waitUntilListening(*exits, port, 10s, [&] { return exitsWatch.poll(); }),
             ListeningSocket::Wait::Exited);
    QVERIFY(ChildProcess::waitForExit(*exits, 10s));

    server.close();
    // Once the server closes, the same process no longer counts as listening on that port.
    QVERIFY(!ListeningSocket::isListening(::getpid(), port));
    QVERIFY(noChildrenLeft());
}

// A QCoreApplication without a GUI is needed for applicationDirPath and for the event loop that
// qWait and QSignalSpy use.
QTEST_GUILESS_MAIN(TestChildProcess)
#include "ChildProcessTest.moc"
