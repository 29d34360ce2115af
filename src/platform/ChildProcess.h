#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <sys/types.h>

// Starting child programs from a command line, as the application did with CreateProcess.
//
// The command line is split by the Microsoft C runtime rules (CommandLine.h) and its first word is
// found like Windows finds a program (ExecutableSearch.h). A child is hidden: its standard input is
// /dev/null unless it is given input, and no descriptor of ours reaches it except the ones it is
// given. Nothing here is waited for unless asked: a detached child is the grandchild of a short-lived
// intermediate process, so it belongs to init and never lingers as a zombie of ours.
namespace ChildProcess {

struct Options {
    // Standard output and standard error go here; -1 sends them to /dev/null.
    int outputFd = -1;
    // Keeps terminal signals meant for the application away from the child.
    bool newProcessGroup = false;
    // The child leads a session of its own (setsid): no terminal, process group or session ties it
    // to the application, for a program the user keeps after the application has ended.
    bool newSession = false;
    // A detached child is never waited for; otherwise start() returns its pid, and the child must be
    // reaped (waitForExit(), or ChildWatch).
    bool detached = true;
    // What the child reads on its standard input, which then ends. Kept in memory only (a sealed
    // memory file), so a secret handed over this way never touches a disk or a command line.
    std::optional<QByteArray> input;
    // A descriptor the child gets as its descriptor 3, for example a sealed memory file it reads
    // through /dev/fd/3; -1 for none.
    int descriptor3 = -1;
    // The child is sent SIGTERM when the thread that started it ends, and so when the application
    // ends, however it ends (even by SIGKILL). Only for a child that is not detached.
    bool endWithStarter = false;
    // NAME=value entries the child's environment has beside ours, each replacing ours of that name.
    QList<QByteArray> environment;
};

// Starts the program. On success returns the child's pid (0 for a detached child, which is not
// ours to wait for). On failure returns nothing and, when error is given, says why.
std::optional<pid_t> start(const QByteArray& commandLine, const Options& options, QString* error = nullptr);

// The same for arguments already apart: args[0] is the program, found as above.
std::optional<pid_t> start(const QList<QByteArray>& args, const Options& options, QString* error = nullptr);

// Waits up to the bound for the (not detached) child to exit and reaps it; never ends it. Returns its
// wait status once it has exited (0 when it is not ours to reap or was reaped already: nothing is left
// of it), nothing while it still runs. A bound of 0 looks once without waiting.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds bound);

// Waits until the (not detached) child has exited and reaps it. A child still running when the bound
// is reached is killed and reaped, and false is returned.
bool waitForExit(pid_t pid, std::chrono::milliseconds bound);

// A pipe for a child's output. Both ends are close-on-exec, so neither leaks into other children;
// start() gives the write end to the child as its standard output and error.
struct Pipe {
    int readFd = -1;
    int writeFd = -1;
};
std::optional<Pipe> createPipe(QString* error = nullptr);

// A file in memory holding content, sealed against every change, for handing bytes to a child that
// reads them as a file. Close-on-exec; the caller closes it. -1 when it cannot be made.
int sealedMemoryFile(const char* name, const QByteArray& content);

} // namespace ChildProcess
