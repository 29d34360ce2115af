// Owners of TCP sockets as /proc/net/tcp and /proc/net/tcp6 list them: the slower way, for a
// kernel (or sandbox) without netlink socket diagnostics.
#pragma once

#include "asio.hpp"

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace brkn::proxy::proc_net_tcp {

// One line of the table: "sl local rem st ... uid ...". Addresses are compared as the kernel prints
// them (hex of the raw 32-bit words, then the port).
struct entry {
    std::string_view local; // "0100007F:1F90"
    std::string_view remote;
    unsigned state = 0;
    uid_t uid = 0;
};
std::optional<entry> parse_line(std::string_view line);

// The endpoint as the table prints it: IPv4 addresses for /proc/net/tcp, IPv6 (IPv4 ones mapped)
// for /proc/net/tcp6.
std::string to_text(const tcp::endpoint& endpoint, bool v6_table);

// Owner of the socket whose local end is `local` and remote end is `remote`. TIME_WAIT remnants
// name no owner and are passed over.
std::optional<uid_t> connection_owner(const tcp::endpoint& local, const tcp::endpoint& remote);

// Owner of the listening socket on `local`'s port that takes connections to `local`: one bound to
// that address, else a wildcard one.
std::optional<uid_t> listener_owner(const tcp::endpoint& local);

} // namespace brkn::proxy::proc_net_tcp
