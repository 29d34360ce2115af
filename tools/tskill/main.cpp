// tskill NAME | tskill PID
//
// Ends every process of the calling user whose executable name is NAME — or the one process PID,
// when the argument is all digits — and exits once they are all gone. Each is first asked to end
// (SIGTERM, and SIGCONT so a stopped one can act on it); whatever is still there after a while is
// killed. Both waits are bounded, so tskill always exits. A zombie counts as gone: there is nothing
// left of it to end. The application ends its own children by PID: a name ends strangers too.

#include "ProcessTable.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: tskill NAME | tskill PID\n");
        return 2;
    }
    const uid_t uid = ::getuid();
    const pid_t self = ::getpid();

    if (const auto pid = ProcessTable::parsePid(argv[1])) {
        const auto target = ProcessTable::findProcess(*pid, uid);
        if (!target)
            return 0; // gone already, or not this user's to end
        ProcessTable::endTargets({*target});
        return 0;
    }

    const std::string comm = ProcessTable::commOf(argv[1]);
    // Survivors, and any that started meanwhile under the same name, are killed.
    ProcessTable::endTargets(ProcessTable::findProcesses(comm, uid, self),
                             [&] { return ProcessTable::findProcesses(comm, uid, self); });
    return 0;
}
