// Whether the socket at the other end of a loopback connection belongs to this process's user.
// Other users of the machine can connect to 127.0.0.1 too, and a port on it can be taken by any
// of them: the owner is asked of the kernel, by the connection's four-tuple, through netlink
// socket diagnostics (sock_diag), or /proc/net/tcp{,6} where netlink is unavailable.
#pragma once

#include "asio.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace brkn::proxy {

class peer_check {
public:
    peer_check();
    ~peer_check();
    peer_check(const peer_check&) = delete;
    peer_check& operator=(const peer_check&) = delete;

    // Owner of the socket whose local end is `local` and remote end is `remote`; nullopt when the
    // kernel knows no such socket, or only a record that names no owner (a connection its
    // listener has not completed yet, a TIME_WAIT remnant).
    std::optional<uid_t> connection_owner(const tcp::endpoint& local, const tcp::endpoint& remote);
    // Owner of the listening socket that takes connections to `local`.
    std::optional<uid_t> listener_owner(const tcp::endpoint& local);

    // For an accepted connection: empty when the client's socket is ours, else why not (one line).
    std::string foreign_client(const tcp::socket& accepted);
    // For a connection we made, before anything is sent: empty when the server's socket is ours,
    // else why not. Until the server side has taken the handshake's last ACK, the kernel holds only
    // a request for it, with no owner; the listening socket that will own it answers then. A second
    // listener on the same address and port needs SO_REUSEPORT, which Linux allows within one uid.
    std::string foreign_server(const tcp::socket& connected);

    // Whether lookups go through netlink (false: /proc).
    bool uses_netlink() const { return netlink_ >= 0; }

private:
    enum class found { owner, no_owner, none, failed };
    found ask_netlink(const tcp::endpoint& local, const tcp::endpoint& remote, bool listener, uid_t& uid);
    // Through netlink, or /proc where netlink cannot answer.
    std::optional<uid_t> owner_of(const tcp::endpoint& local, const tcp::endpoint& remote, bool listener);

    int netlink_ = -1;
    std::uint32_t sequence_ = 0;
    uid_t self_;
};

} // namespace brkn::proxy
