/*
 * Implements the writes and reads that first try the socket synchronously, switching it to
 * non-blocking mode on first use, and fall back to asio's async_write only for what the kernel did
 * not take at once. write_all chains write_now and write_unsent. peek and quick_ack act on the
 * native descriptor directly.
 */
#include "socket_io.hpp"

#include <boost/asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace brkn::proxy {

namespace {

// Without this a synchronous call would block; set once per socket.
void make_non_blocking(tcp::socket& socket, error_code& ec) {
    if (!socket.non_blocking())
        socket.non_blocking(true, ec);
}

} // namespace

unsent write_now(tcp::socket& socket, std::string_view a, std::string_view b, error_code& ec) {
    ec = {};
    unsent rest;
    rest.buffers = {asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size())};
    make_non_blocking(socket, ec);
    if (ec)
        return {};
    // One gathered write of both views, so `a` and `b` can leave in a single system call.
    std::size_t sent = socket.write_some(rest.buffers, ec);
    // A full send buffer is not a failure: nothing went out, and all of `a` and `b` is returned as
    // unsent.
    if (ec == asio::error::would_block) {
        ec = {};
        sent = 0;
    }
    // On error the result is empty and the caller reads `ec` instead.
    if (ec || sent == a.size() + b.size())
        return {};
    if (sent < a.size()) {
        rest.buffers[0] = asio::buffer(a.data() + sent, a.size() - sent);
    } else {
        // Example: `a` of 10 bytes, `b` of 5, 12 sent: the rest is the last 3 bytes of `b`, and
        // the second buffer is cleared.
        rest.buffers[0] = asio::buffer(b.data() + (sent - a.size()), b.size() - (sent - a.size()));
        rest.buffers[1] = asio::const_buffer();
    }
    return rest;
}

awaitable<void> write_unsent(tcp::socket& socket, unsent rest, error_code& ec) {
    co_await asio::async_write(socket, rest.buffers, nothrow(ec));
}

awaitable<void> write_all(tcp::socket& socket, std::string_view a, std::string_view b, error_code& ec) {
    const auto rest = write_now(socket, a, b, ec);
    if (!rest.empty())
        co_await write_unsent(socket, rest, ec);
}

std::size_t read_now(tcp::socket& socket, asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    make_non_blocking(socket, ec);
    if (ec)
        return 0;
    return socket.read_some(buffer, ec);
}

peeked peek(tcp::socket& socket) {
    char byte;
    ssize_t n;
    do
        n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        return peeked::data;
    if (n == 0)
        return peeked::closed;
    return errno == EAGAIN || errno == EWOULDBLOCK ? peeked::nothing : peeked::failed;
}

void quick_ack(tcp::socket& socket) {
    const int one = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

} // namespace brkn::proxy
