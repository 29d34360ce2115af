/*
 * Finds and ends processes by reading /proc: stat gives the name, state and start time, and status
 * gives the real uid. findProcess and findProcesses build Targets of pid and start time, and
 * hasGone rereads stat against that start time. endTargets uses them to signal, poll with growing
 * pauses, and escalate to SIGKILL.
 */
#include "ProcessTable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>

namespace ProcessTable {

namespace {

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

std::optional<StatLine> statOf(pid_t pid) {
    const auto text = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text)
        return std::nullopt;
    return parseStat(*text);
}

std::optional<uid_t> realUidOf(pid_t pid) {
    const auto text = readFile("/proc/" + std::to_string(pid) + "/status");
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // The first number after Uid: is the real uid; the effective, saved and filesystem ones
        // follow it.
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long uid;
            if (fields >> uid)
                return static_cast<uid_t>(uid);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<StatLine> parseStat(std::string_view text) {
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    StatLine stat;
    // Example: "42 (a) b) S 1 ..." gives comm "a) b", since the last parenthesis closes the name.
    stat.comm = std::string(text.substr(open + 1, close - open - 1));
    // After ") ": field 3 is the state; the start time is field 22.
    std::istringstream fields(std::string(text.substr(close + 1)));
    std::string state;
    if (!(fields >> state) || state.size() != 1)
        return std::nullopt;
    stat.state = state[0];
    std::string field;
    // Skips fields 4 to 21, eighteen in all, so the next read is field 22.
    for (int i = 4; i < 22; ++i) {
        if (!(fields >> field))
            return std::nullopt;
    }
    if (!(fields >> stat.startTime))
        return std::nullopt;
    return stat;
}

std::string commOf(std::string_view name) {
    return std::string(name.substr(0, 15));
}

std::optional<pid_t> parsePid(std::string_view text) {
    // Nine digits at most keep the value within long and pid_t. Values 0 and 1 are refused, so pid
    // 1 is never a target, and leading zeros pass, "007" being read as 7.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const long value = std::strtol(std::string(text).c_str(), nullptr, 10);
    if (value <= 1)
        return std::nullopt;
    return static_cast<pid_t>(value);
}

std::optional<Target> findProcess(pid_t pid, uid_t uid) {
    const auto stat = statOf(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X')
        return std::nullopt;
    const auto owner = realUidOf(pid);
    if (!owner || *owner != uid)
        return std::nullopt;
    return Target{pid, stat->startTime};
}

std::vector<Target> findProcesses(const std::string& comm, uid_t uid, pid_t exclude) {
    std::vector<Target> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries such as self or . leave end on a non-digit and are skipped.
        if (*end != '\0' || pid <= 0 || pid == exclude)
            continue;
        const auto stat = statOf(static_cast<pid_t>(pid));
        if (!stat || stat->comm != comm || stat->state == 'Z' || stat->state == 'X')
            continue;
        const auto owner = realUidOf(static_cast<pid_t>(pid));
        if (!owner || *owner != uid)
            continue;
        found.push_back({static_cast<pid_t>(pid), stat->startTime});
    }
    ::closedir(proc);
    return found;
}

bool hasGone(const Target& target) {
    const auto stat = statOf(target.pid);
    // A pid with a different start time belongs to a later process, so it counts as gone and is
    // never signalled.
    return !stat || stat->startTime != target.startTime || stat->state == 'Z' || stat->state == 'X';
}

namespace {

// Sends the signal to every target that has not gone yet.
void signalAll(const std::vector<Target>& targets, int signal) {
    for (const Target& target : targets) {
        if (!hasGone(target))
            ::kill(target.pid, signal);
    }
}

// Waits until every target has gone or the bound is reached; true when all have gone.
bool waitGone(const std::vector<Target>& targets, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    // Pauses grow 1, 2, 4, 8 and 16 ms, then stay at 25 ms, so early checks are quick and later
    // ones cheap.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (std::all_of(targets.begin(), targets.end(), hasGone))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
}

} // namespace

bool endTargets(const std::vector<Target>& targets, const std::function<std::vector<Target>()>& stillThere) {
    using namespace std::chrono_literals;
    signalAll(targets, SIGTERM);
    // SIGCONT follows so that a stopped process resumes and acts on the pending SIGTERM.
    signalAll(targets, SIGCONT);
    // When stillThere is given, the lookup runs even if every target has gone, so processes
    // started meanwhile under the name are caught.
    if (waitGone(targets, 3000ms) && !stillThere)
        return true;
    // signalAll checks hasGone first, so targets that already went receive no SIGKILL.
    const std::vector<Target> remaining = stillThere ? stillThere() : targets;
    signalAll(remaining, SIGKILL);
    return waitGone(remaining, 2000ms);
}

} // namespace ProcessTable
