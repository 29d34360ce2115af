#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ProcessTable {

// What /proc/PID/stat says about a process that matters here.
struct StatLine {
    std::string comm;                 // the executable's name as the kernel keeps it (at most 15 bytes)
    char state = '?';                 // R, S, D, T, Z (zombie), X (dead), ...
    unsigned long long startTime = 0; // ticks since boot; tells a reused pid from the original
};

// Parses the text of /proc/PID/stat. The name is in parentheses and may itself hold blanks and
// parentheses, so the last ")" ends it.
std::optional<StatLine> parseStat(std::string_view text);

// The kernel keeps only the first 15 bytes of an executable's name.
std::string commOf(std::string_view name);

// A process we have signalled: identified by pid and start time, so a pid reused meanwhile by an
// unrelated process is never signalled again.
struct Target {
    pid_t pid;
    unsigned long long startTime;
};

// A process id written in decimal digits only (a name made of digits is read as an id, as the
// Windows command does); nothing for anything else or for an id that cannot be a process's.
std::optional<pid_t> parsePid(std::string_view text);

// The process pid when it is running (not a zombie) and belongs to the real user uid.
std::optional<Target> findProcess(pid_t pid, uid_t uid);

// Processes of the real user uid whose name is comm, excluding the pid given.
std::vector<Target> findProcesses(const std::string& comm, uid_t uid, pid_t exclude);

// A target has gone once its pid is free, taken by another process, or a zombie (nothing is left to
// end; its parent reaps it).
bool hasGone(const Target& target);

// Ends the targets: asks them to end (SIGTERM, and SIGCONT so a stopped one can act on it), waits up
// to 3 s, then kills what is still there and waits up to 2 s more, so it always returns. What is
// still there is the targets themselves, or what stillThere finds then (a name is looked up again,
// so one started meanwhile under it is killed too). True when all that was killed has gone.
bool endTargets(const std::vector<Target>& targets,
                const std::function<std::vector<Target>()>& stillThere = {});

} // namespace ProcessTable
