#include "ChildProcess.h"

#include "CommandLine.h"
#include "ExecutableSearch.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ChildProcess {

namespace {

// Only async-signal-safe calls from here on: the parent has other threads, whose locks the child
// inherits in whatever state they were.
[[noreturn]] void failInChild(int errorPipe, int error)
{
    ssize_t ignored = ::write(errorPipe, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

void moveTo(int fd, int target)
{
    if (fd == target)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, target);
}

[[noreturn]] void execInChild(const char* path, char* const argv[], int input, int output,
                              bool newProcessGroup, int errorPipe)
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals would stay ignored across exec; the child starts as if from a shell.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &dfl, nullptr);
    }
    if (newProcessGroup && ::setpgid(0, 0) != 0)
        failInChild(errorPipe, errno);
    moveTo(input, STDIN_FILENO);
    moveTo(output, STDOUT_FILENO);
    moveTo(output, STDERR_FILENO);
    // Everything else we hold (sockets, the settings file, other children's pipes) stays behind.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(path, argv, environ);
    failInChild(errorPipe, errno);
}

pid_t waitRetrying(pid_t pid, int* status, int flags)
{
    pid_t r;
    do {
        r = ::waitpid(pid, status, flags);
    } while (r < 0 && errno == EINTR);
    return r;
}

QString describe(const QByteArray& program, int error)
{
    return QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(program),
                                        QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

std::optional<pid_t> start(const QByteArray& commandLine, const Options& options, QString* error)
{
    const QList<QByteArray> args = splitCommandLine(commandLine);
    const QByteArray program = args.value(0);
    const QString path = findExecutable(QFile::decodeName(program));
    if (path.isEmpty()) {
        if (error)
            *error = describe(program.isEmpty() ? QByteArray("(no program)") : program, ENOENT);
        return std::nullopt;
    }

    // Everything the child needs is prepared here: it may not allocate.
    const QByteArray pathBytes = QFile::encodeName(path);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    QList<QByteArray> storage = args;
    for (QByteArray& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        if (error)
            *error = describe("/dev/null", errno);
        return std::nullopt;
    }
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(devNull);
        if (error)
            *error = describe(program, e);
        return std::nullopt;
    }
    const int output = options.outputFd >= 0 ? options.outputFd : devNull;

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (options.detached) {
            const pid_t grandchild = ::_Fork();
            if (grandchild < 0)
                failInChild(errorPipe[1], errno);
            if (grandchild > 0)
                ::_exit(0);
        }
        execInChild(pathBytes.constData(), argv.data(), devNull, output, options.newProcessGroup,
                    errorPipe[1]);
    }
    const int forkError = errno;
    ::close(errorPipe[1]);
    ::close(devNull);
    if (pid < 0) {
        ::close(errorPipe[0]);
        if (error)
            *error = describe(program, forkError);
        return std::nullopt;
    }
    if (options.detached)
        waitRetrying(pid, nullptr, 0);

    // The pipe closes without a word when exec succeeded (close-on-exec), or carries exec's errno.
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(errorPipe[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (n > 0) {
        if (!options.detached)
            waitRetrying(pid, nullptr, 0);
        if (error)
            *error = describe(program, childError);
        return std::nullopt;
    }
    return options.detached ? 0 : pid;
}

bool waitForExit(pid_t pid, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t r = waitRetrying(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    waitRetrying(pid, nullptr, 0);
    return false;
}

std::optional<Pipe> createPipe(QString* error)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    return Pipe{fds[0], fds[1]};
}

} // namespace ChildProcess
