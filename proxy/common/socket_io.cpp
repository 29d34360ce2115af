#include "socket_io.hpp"

#include <boost/asio/write.hpp>

#include <array>

namespace brkn::proxy {

namespace {

// Without this a synchronous call would block; set once per socket.
void make_non_blocking(tcp::socket& socket, error_code& ec)
{
    if (!socket.non_blocking())
        socket.non_blocking(true, ec);
}

}  // namespace

awaitable<void> write_all(tcp::socket& socket, std::string_view a, std::string_view b, error_code& ec)
{
    ec = {};
    make_non_blocking(socket, ec);
    if (ec)
        co_return;
    std::array<asio::const_buffer, 2> buffers{asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size())};
    std::size_t sent = socket.write_some(buffers, ec);
    if (ec == asio::error::would_block) {
        ec = {};
        sent = 0;
    }
    if (ec || sent == a.size() + b.size())
        co_return;
    if (sent < a.size()) {
        buffers[0] = asio::buffer(a.data() + sent, a.size() - sent);
    } else {
        buffers[0] = asio::buffer(b.data() + (sent - a.size()), b.size() - (sent - a.size()));
        buffers[1] = asio::const_buffer();
    }
    co_await asio::async_write(socket, buffers, nothrow(ec));
}

awaitable<std::size_t> read_ready(tcp::socket& socket, asio::mutable_buffer buffer, error_code& ec)
{
    ec = {};
    make_non_blocking(socket, ec);
    if (ec)
        co_return 0;
    const std::size_t n = socket.read_some(buffer, ec);
    if (ec != asio::error::would_block)
        co_return n;
    co_return co_await socket.async_read_some(buffer, nothrow(ec));
}

}  // namespace brkn::proxy
