// Sockets of another user of the machine (nobody, uid 65534), made by a forked child that drops to
// that uid before it opens them. Only root can switch users: tests skip when not root.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace brkn::test {

constexpr uid_t nobody = 65534;

bool can_be_another_user();

struct foreign_exchange {
    bool connected = false;
    bool closed = false;  // the other end closed (or reset) the connection within the wait
    std::string received; // what it sent before that
};
// As nobody: connects to 127.0.0.1:port, sends `request`, reads until the connection ends or
// `wait_ms` pass.
foreign_exchange exchange_as_another_user(std::uint16_t port, std::string_view request, int wait_ms = 3000);

// As nobody: listens on 127.0.0.1:<ephemeral> and counts the connections it accepts and the bytes
// they bring. `defer_accept` holds each connection as a request socket until its first byte, the
// state a listener's side is in before it has taken the handshake's last ACK.
class foreign_listener {
public:
    explicit foreign_listener(bool defer_accept = false);
    ~foreign_listener();
    foreign_listener(const foreign_listener&) = delete;
    foreign_listener& operator=(const foreign_listener&) = delete;

    std::uint16_t port() const { return port_; }
    struct tally {
        long connections = -1; // -1: the child did not report
        long bytes = -1;
    };
    // Ends the child (after a moment for bytes in flight) and returns what it saw.
    tally finish();

private:
    pid_t pid_ = -1;
    int control_ = -1; // closing it tells the child to report and end
    int report_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace brkn::test
