// tskill NAME
//
// Ends every process of the calling user whose executable name is NAME and exits once they are all
// gone. Each is first asked to end (SIGTERM, and SIGCONT so a stopped one can act on it); whatever
// is still there after a while is killed. Both waits are bounded, so tskill always exits.
// A zombie counts as gone: there is nothing left of it to end.

#include "ProcessTable.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace std::chrono_literals;

int main(int argc, char* argv[])
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: tskill NAME\n");
        return 2;
    }
    const std::string comm = tskill::commOf(argv[1]);
    const uid_t uid = ::getuid();
    const pid_t self = ::getpid();

    const auto asked = tskill::findProcesses(comm, uid, self);
    tskill::signalAll(asked, SIGTERM);
    tskill::signalAll(asked, SIGCONT);
    tskill::waitGone(asked, 3000ms);

    // Survivors, and any that started meanwhile under the same name, are killed.
    const auto remaining = tskill::findProcesses(comm, uid, self);
    tskill::signalAll(remaining, SIGKILL);
    tskill::waitGone(remaining, 2000ms);
    return 0;
}
