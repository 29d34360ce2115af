// Byte relays between two sockets.
#pragma once

#include "asio.hpp"
#include "buffer_pool.hpp"
#include "deadline.hpp"
#include "pipe_pool.hpp"

namespace brkn::proxy {

// Copies bytes both ways until both directions have ended: an end of stream is passed on as a
// half close, an error or `idle_timeout` without traffic closes both sockets. A direction moves
// its bytes through a pipe from `pipes` (splice: they never enter the proxy) or else through a
// buffer (a pooled block, or a small one while the pool is exhausted), and holds either only
// while it has data to pass on, so idle tunnels cost almost nothing. `watchdog`, when given, is
// the caller's deadline, idle meanwhile: one less timer per tunnel.
awaitable<void> tunnel(tcp::socket& a, tcp::socket& b, buffer_pool& buffers, clock::duration idle_timeout,
                       pipe_pool* pipes = nullptr, deadline* watchdog = nullptr);

} // namespace brkn::proxy
