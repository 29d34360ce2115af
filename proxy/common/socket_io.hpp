// Socket operations that skip the event loop when they can finish at once, as most writes on a
// local connection can, and a read right after the socket was reported readable. A trip through
// the loop costs a resumption of the coroutine and often an extra epoll_wait.
#pragma once

#include "asio.hpp"

#include <array>
#include <string_view>

namespace brkn::proxy {

// What a write left for later: nothing, mostly.
struct unsent {
    std::array<asio::const_buffer, 2> buffers{};
    bool empty() const { return buffers[0].size() + buffers[1].size() == 0; }
};

// Writes of `a`, then `b`, what the socket takes at once, without suspending. The caller
// finishes with `if (!rest.empty()) co_await write_unsent(...)`: calling a coroutine costs an
// allocation, which most writes do not need.
unsent write_now(tcp::socket& socket, std::string_view a, std::string_view b, error_code& ec);
// Writes the rest, waiting for the socket as long as it takes.
awaitable<void> write_unsent(tcp::socket& socket, unsent rest, error_code& ec);

// Writes all of `a`, then all of `b`; `ec` tells how it ended.
awaitable<void> write_all(tcp::socket& socket, std::string_view a, std::string_view b, error_code& ec);

// Reads what has arrived, for a socket that was just reported readable, without suspending;
// `asio::error::would_block` when nothing has (the report can be stale), `asio::error::eof` at
// the end of the stream.
std::size_t read_now(tcp::socket& socket, asio::mutable_buffer buffer, error_code& ec);

// What waits on a socket, without taking it: data, nothing yet, the end of the stream, an error.
enum class peeked { data, nothing, closed, failed };
peeked peek(tcp::socket& socket);

// Acknowledges received data at once. An upstream that leaves Nagle's algorithm on (microsocks,
// for one) holds back the second small segment of a reply until the first is acknowledged, and a
// delayed acknowledgement then costs every exchange 40 ms. Only worth it for small reads: bulk
// transfers lose throughput when every read is acknowledged on its own.
void quick_ack(tcp::socket& socket);

} // namespace brkn::proxy
