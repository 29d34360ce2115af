#include "PacChild.h"

#include "PacEvaluation.h"

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Far more than any script the lookup fetches; the memory limit stops a larger one anyway.
constexpr qsizetype MaxRequestBytes = 64 << 20;

QByteArray readRequest() {
    QByteArray input;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return input;
        input.append(chunk, got);
        if (input.size() > MaxRequestBytes)
            return {};
    }
}

bool writeAll(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes.constData() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

int runScript(int argc, char** argv) {
    ::prctl(PR_SET_NAME, "brknpac");
    const auto request = PacEvaluation::decodeRequest(readRequest());
    // Name lookups wait in an event loop, which needs an application object; no display is needed.
    QCoreApplication application(argc, argv);
    PacResult result;
    if (request)
        result = PacEvaluation::evaluate(*request);
    else
        result.error = QStringLiteral("The proxy script was not handed over whole.");
    return writeAll(PacEvaluation::encodeResult(result)) ? 0 : 1;
}

// glibc calls the functions of an executable's .init_array with main()'s arguments, before main():
// the one hook that every program linking this file has, whatever its main() is.
void runScriptIfAsked(int argc, char** argv, char**) {
    if (argc == 2 && std::strcmp(argv[1], PacChild::Argument) == 0)
        ::_exit(runScript(argc, argv));
}

[[gnu::used, gnu::section(".init_array")]] void (*const RunScriptIfAsked)(int, char**,
                                                                          char**) = runScriptIfAsked;

} // namespace

namespace PacChild {

void limitBeforeExec(pid_t parent, rlim_t cpuSeconds) {
    // SIGKILL, not SIGTERM: a script stuck where no handler runs must still end.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(127);
    ::setpgid(0, 0);
    // Nothing of the application's (files, sockets, the single-instance lock) reaches the script.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    const rlimit cpu{cpuSeconds, cpuSeconds + 1};
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setrlimit(RLIMIT_CORE, &none);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's shadow memory alone is far beyond any such limit.
    const rlimit memory{MemoryBytes, MemoryBytes};
    ::setrlimit(RLIMIT_DATA, &memory);
#endif
}

} // namespace PacChild
