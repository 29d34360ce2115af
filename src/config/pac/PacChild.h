#pragma once

#include <sys/resource.h>
#include <sys/types.h>

// The process a proxy auto-config script runs in: the program that looks the proxy up, started
// again from its own executable with one argument. Such a process reads a PacRequest frame on its
// standard input, writes a PacResult frame on its standard output and exits, before the program's
// own main() would run, so every program that links the lookup (the application and its tests) can
// be that process, and it is always the same build as the one that asked.
namespace PacChild {

// The executable started again, as the kernel knows it: the same file even if it has been replaced
// on disk since. Plain characters, because the argument is compared before any static object of the
// program is built.
inline constexpr char Program[] = "/proc/self/exe";
inline constexpr char Argument[] = "--brackenfold-run-proxy-script";

// Memory the process may write to (RLIMIT_DATA), in bytes. A normal run needs about 20 MB (the
// engine, the libraries' data, the stack of a name lookup's thread); the rest is the script's. Not
// RLIMIT_AS: the reservations of the engine and of the threads' allocators make the address space
// several times what is written.
inline constexpr rlim_t MemoryBytes = 256ull << 20;

// Run in the new process between fork and exec (only async-signal-safe calls): dies with the process
// that started it, which is parent; its own process group, away from the terminal's signals; no
// descriptor of the parent's but its standard ones; CPU time cut at cpuSeconds, memory at
// MemoryBytes, no core file.
void limitBeforeExec(pid_t parent, rlim_t cpuSeconds);

} // namespace PacChild
