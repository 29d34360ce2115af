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
#include <sys/mman.h>
#include <sys/prctl.h>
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
[[noreturn]] void failInChild(int errorPipe, int error) {
    ssize_t ignored = ::write(errorPipe, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// Where the child's descriptors come from. Each is lifted above the standard ones first, so that
// placing one never overwrites another that still has to be placed.
struct ChildFds {
    int input;
    int output;
    int descriptor3; // -1 for none
    int errorPipe;
};

int lift(int fd) {
    return fd < 0 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

[[noreturn]] void execInChild(const char* path, char* const argv[], char* const envp[], ChildFds fds,
                              const Options& options, pid_t endWithParent) {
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
    fds.errorPipe = lift(fds.errorPipe);
    if (fds.errorPipe < 0)
        ::_exit(127);
    if (endWithParent > 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
            failInChild(fds.errorPipe, errno);
        // The starter may have ended between fork and prctl: then no signal would ever come.
        if (::getppid() != endWithParent)
            failInChild(fds.errorPipe, ECHILD);
    }
    // A new session is a new process group too.
    if (options.newSession && ::setsid() < 0)
        failInChild(fds.errorPipe, errno);
    if (!options.newSession && options.newProcessGroup && ::setpgid(0, 0) != 0)
        failInChild(fds.errorPipe, errno);
    const int input = lift(fds.input);
    const int output = lift(fds.output);
    const int descriptor3 = lift(fds.descriptor3);
    if (input < 0 || output < 0 || (fds.descriptor3 >= 0 && descriptor3 < 0))
        failInChild(fds.errorPipe, errno);
    // dup2 leaves the copies without close-on-exec; everything else we hold (sockets, the settings
    // file, other children's pipes, the lifted copies) stays behind.
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(output, STDERR_FILENO) < 0 || (descriptor3 >= 0 && ::dup2(descriptor3, 3) < 0))
        failInChild(fds.errorPipe, errno);
    const unsigned firstClosed = descriptor3 >= 0 ? 4U : 3U;
    if (::syscall(SYS_close_range, firstClosed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = static_cast<int>(firstClosed); fd < 65536; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(path, argv, envp);
    failInChild(fds.errorPipe, errno);
}

pid_t waitRetrying(pid_t pid, int* status, int flags) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, flags);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Ours, with the options' entries in place of ours of the same name.
QList<QByteArray> childEnvironment(const QList<QByteArray>& extra) {
    QList<QByteArray> names;
    for (const QByteArray& entry : extra)
        names << entry.left(entry.indexOf('=') + 1);
    QList<QByteArray> out;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('=') + 1);
        if (!names.contains(name))
            out << entry;
    }
    return out + extra;
}

QString describe(const QByteArray& program, int error) {
    return QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(program),
                                        QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

std::optional<pid_t> start(const QByteArray& commandLine, const Options& options, QString* error) {
    return start(splitCommandLine(commandLine), options, error);
}

std::optional<pid_t> start(const QList<QByteArray>& args, const Options& options, QString* error) {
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
    QList<QByteArray> environment = childEnvironment(options.environment);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        if (error)
            *error = describe("/dev/null", errno);
        return std::nullopt;
    }
    int input = devNull;
    if (options.input) {
        input = sealedMemoryFile("input", *options.input);
        if (input < 0) {
            const int e = errno;
            ::close(devNull);
            if (error)
                *error = describe(program, e);
            return std::nullopt;
        }
    }
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        const int e = errno;
        if (input != devNull)
            ::close(input);
        ::close(devNull);
        if (error)
            *error = describe(program, e);
        return std::nullopt;
    }
    const ChildFds fds{input, options.outputFd >= 0 ? options.outputFd : devNull, options.descriptor3,
                       errorPipe[1]};
    const pid_t starter = options.endWithStarter && !options.detached ? ::getpid() : 0;

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (options.detached) {
            const pid_t grandchild = ::_Fork();
            if (grandchild < 0)
                failInChild(errorPipe[1], errno);
            if (grandchild > 0)
                ::_exit(0);
        }
        execInChild(pathBytes.constData(), argv.data(), envp.data(), fds, options, starter);
    }
    const int forkError = errno;
    ::close(errorPipe[1]);
    if (input != devNull)
        ::close(input);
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

std::optional<int> reap(pid_t pid, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        const pid_t r = waitRetrying(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0)
            return 0; // not ours to reap, or reaped already
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool waitForExit(pid_t pid, std::chrono::milliseconds bound) {
    if (reap(pid, bound))
        return true;
    ::kill(pid, SIGKILL);
    waitRetrying(pid, nullptr, 0);
    return false;
}

std::optional<Pipe> createPipe(QString* error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    return Pipe{fds[0], fds[1]};
}

int sealedMemoryFile(const char* name, const QByteArray& content) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    const char* data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        data += n;
        left -= n;
    }
    // Read from the start by whoever reads it as its standard input; reopened through /dev/fd it
    // starts there anyway.
    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

} // namespace ChildProcess
