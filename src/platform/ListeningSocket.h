#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

// Whether a process of ours has its own socket listening on a loopback TCP port. A connect to the
// port would also succeed when some other program holds it — exactly when ours failed to bind and is
// about to exit — so the check looks for the listening socket among the process's own descriptors.
namespace ListeningSocket {

bool isListening(pid_t pid, quint16 port);

enum class Wait { Listening, Exited, TimedOut };
// Waits until the process listens on the port, exited says it has ended, or the bound has passed.
Wait waitUntilListening(pid_t pid, quint16 port, std::chrono::milliseconds bound,
                        const std::function<bool()>& exited);

// Whether a program could listen on 127.0.0.1:port now: nothing holds it, on that address or on
// all addresses. Asked the way Tor binds its ports (SO_REUSEADDR), so a connection that is only
// closing does not count.
bool isFree(quint16 port);

// The first free port of from, from + 1, ... (count ports at most).
std::optional<quint16> firstFree(quint16 from, int count);

} // namespace ListeningSocket
