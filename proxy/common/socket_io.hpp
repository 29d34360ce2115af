// Socket operations that skip the event loop when they can finish at once, as most writes on a
// local connection can, and a read right after the socket was reported readable. A trip through
// the loop costs a resumption of the coroutine and often an extra epoll_wait.
#pragma once

#include "asio.hpp"

#include <string_view>

namespace brkn::proxy {

// Writes all of `a`, then all of `b`; `ec` tells how it ended.
awaitable<void> write_all(tcp::socket& socket, std::string_view a, std::string_view b, error_code& ec);

// Reads what has arrived, for a socket that was just reported readable; waits only when nothing
// has (the report can be stale). End of stream is `asio::error::eof`.
awaitable<std::size_t> read_ready(tcp::socket& socket, asio::mutable_buffer buffer, error_code& ec);

}  // namespace brkn::proxy
