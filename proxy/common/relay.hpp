// Byte relays between two sockets.
#pragma once

#include "asio.hpp"
#include "buffer_pool.hpp"
#include "deadline.hpp"
#include "pipe_pool.hpp"

namespace brkn::proxy {

// Sees what one side of a tunnel sends first, before any of it moves on, while the other
// direction already moves (a server may speak first).
class first_bytes_filter {
public:
    virtual ~first_bytes_filter() = default;
    // Whether it holds bytes of that side already, read before the tunnel began.
    virtual bool holds_bytes() const = 0;
    // Called once `from` is readable or holds_bytes(). Whatever it takes from `from` it writes to
    // `to` (as is or changed); what it leaves moves as the tunnel moves everything. False ends the
    // tunnel.
    virtual awaitable<bool> pass(tcp::socket& from, tcp::socket& to) = 0;
};

// Copies bytes both ways until both directions have ended: an end of stream is passed on as a
// half close, an error or `idle_timeout` without traffic closes both sockets. A direction moves
// its bytes through a pipe from `pipes` (splice: they never enter the proxy) or else through a
// buffer (a pooled block, or a small one while the pool is exhausted), and holds either only
// while it has data to pass on, so idle tunnels cost almost nothing. `watchdog`, when given, is
// the caller's deadline, idle meanwhile: one less timer per tunnel. `first_from_a`, when given,
// sees the first bytes from `a`.
awaitable<void> tunnel(tcp::socket& a, tcp::socket& b, buffer_pool& buffers, clock::duration idle_timeout,
                       pipe_pool* pipes = nullptr, deadline* watchdog = nullptr,
                       first_bytes_filter* first_from_a = nullptr);

} // namespace brkn::proxy
