/*
 * Binds the acceptor at construction; start() then runs one accept coroutine on the acceptor's
 * executor, which sorts each new connection. Sockets that peer_check flags are closed with a line
 * on stderr. Peers outside the allowed set get the refusal page on a coroutine of their own. All
 * other sockets go to the session starter with Nagle's algorithm off. close() ends the loop,
 * because closing the acceptor aborts the pending accept.
 */
#include "listener.hpp"

#include "deadline.hpp"

#include <boost/asio/write.hpp>

#include <cerrno>
#include <cstdio>

namespace brkn::proxy {

listener::listener(const asio::any_io_executor& executor, const tcp::endpoint& endpoint, address_set allowed,
                   std::string refusal, session_starter start)
    : acceptor_(executor)
    , allowed_(std::move(allowed))
    , refusal_(std::move(refusal))
    , start_(std::move(start)) {
    acceptor_.open(endpoint.protocol());
    // reuse_address lets a restarted proxy bind the address while connections of its last run
    // linger in TIME_WAIT.
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

void listener::start() {
    asio::co_spawn(acceptor_.get_executor(), accept_loop(), asio::detached);
}

void listener::close() {
    error_code ignored;
    acceptor_.close(ignored);
}

awaitable<void> listener::accept_loop() {
    asio::steady_timer pause(acceptor_.get_executor());
    while (acceptor_.is_open()) {
        error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(nothrow(ec));
        // An aborted accept or a closed acceptor means close() was called, so the coroutine ends.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            co_return;
        if (ec) {
            // Out of descriptors or memory: give running sessions a moment to finish.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(nothrow(ec));
            continue;
        }
        // A peer that has already gone has no remote endpoint, so its socket is simply dropped.
        const auto peer = socket.remote_endpoint(ec);
        if (ec)
            continue;
        if (const auto why = peers_.foreign_client(socket); !why.empty()) {
            std::fprintf(
                stderr, "%s: refused the connection from %s: its socket %s\n", program_invocation_short_name,
                (peer.address().to_string() + ":" + std::to_string(peer.port())).c_str(), why.c_str());
            socket.close(ec);
            continue;
        }
        if (!allowed_.contains(peer.address())) {
            // The refusal runs on its own coroutine, so a slow client cannot hold up accepting
            // others.
            asio::co_spawn(acceptor_.get_executor(), answer_and_close(std::move(socket), refusal_),
                           asio::detached);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        start_(std::move(socket));
    }
}

awaitable<void> answer_and_close(tcp::socket socket, std::string page) {
    deadline dl(socket.get_executor());
    error_code ec;
    // After 5 seconds the deadline closes the socket, which fails the pending write or read and so
    // ends the loop below.
    dl.arm(std::chrono::seconds(5), socket);
    co_await asio::async_write(socket, asio::buffer(page), nothrow(ec));
    // Only the sending side is shut. Whatever the client still sends is read and discarded until
    // it closes or an error occurs.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    char sink[1024];
    while (!ec)
        co_await socket.async_read_some(asio::buffer(sink), nothrow(ec));
    socket.close(ec);
}

} // namespace brkn::proxy
