/*
 * Runs the local proxy's listening side. The constructor binds the acceptor and sizes the shared
 * buffer pool, pipe pool and connection limit from the config, and start launches accept_loop as a
 * detached coroutine. Each accepted socket must pass the peer check and the connection limit
 * before a client_session is made and run. Sessions reach back into this object for the config,
 * the pools and logging.
 */
#include "ntlm_server.hpp"

#include "client_session.hpp"
#include "descriptor_limit.hpp"
#include "listener.hpp"

#include <cstdio>
#include <memory>

namespace brkn::ntlm {

// The true passed to the acceptor sets address reuse before it binds.
ntlm_server::ntlm_server(const asio::any_io_executor& ex, const tcp::endpoint& listen, proxy_config config)
    : acceptor_(ex, listen, true)
    , config_(std::move(config))
    , buffers_(config_.tunnel_buffer_limit)
    , pipes_(config_.max_pipes)
    // A client connection and its connection to the parent; two descriptors for each pipe.
    , limit_(proxy::fit_connections(config_.max_connections, 2, 2 * config_.max_pipes)) {}

void ntlm_server::start() {
    asio::co_spawn(acceptor_.get_executor(), accept_loop(), asio::detached);
}

std::string ntlm_server::parent_name() const {
    // A host holding a colon is taken as an IPv6 literal and bracketed, so host ::1 with port 8080
    // gives "[::1]:8080".
    const bool v6 = config_.parent_host.find(':') != std::string::npos;
    return (v6 ? "[" + config_.parent_host + "]" : config_.parent_host) + ":" +
           std::to_string(config_.parent_port);
}

std::string ntlm_server::account_name() const {
    return config_.who.domain + "\\" + config_.who.user;
}

void ntlm_server::log(std::string_view line) {
    // The line is printed with an explicit length because a string_view need not end in a null,
    // and the flush puts each line out at once.
    std::fprintf(stderr, "Brknntlm: %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

awaitable<void> ntlm_server::accept_loop() {
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(nothrow(ec));
        // Closing the acceptor cancels the pending accept, which ends the loop instead of being
        // logged as a failure.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            co_return;
        if (ec) {
            // Out of descriptors and the like: wait a moment instead of spinning.
            log("accept failed: " + ec.message());
            asio::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(nothrow(ec));
            continue;
        }
        // The account's login is lent to this user's programs only.
        if (const auto why = peers_.foreign_client(socket); !why.empty()) {
            const auto peer = socket.remote_endpoint(ec);
            log("refused the connection from " + peer.address().to_string() + ":" +
                std::to_string(peer.port()) + ": its socket " + why);
            socket.close(ec);
            continue;
        }
        // A refused client still gets a complete HTTP reply. The static strings are built once,
        // with Content-Length counted from the text.
        if (!limit_.admit()) {
            static const std::string text = "Brknntlm: too many connections at once\n";
            static const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                                            "Content-Length: " +
                                            std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" +
                                            text;
            asio::co_spawn(acceptor_.get_executor(), proxy::answer_and_close(std::move(socket), busy),
                           asio::detached);
            continue;
        }
        auto session = std::make_shared<client_session>(*this, std::move(socket));
        // The handler holds the shared_ptr, so the session lives until run finishes. An exception
        // thrown out of run is logged as one line and does not stop the accept loop.
        asio::co_spawn(acceptor_.get_executor(), session->run(), [session](std::exception_ptr failure) {
            if (!failure)
                return;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                log(std::string("connection ended by an error: ") + e.what());
            }
        });
    }
}

} // namespace brkn::ntlm
