#pragma once

#include "asio.hpp"
#include "buffer_pool.hpp"
#include "connection_limit.hpp"
#include "ntlm_message.hpp"
#include "peer_check.hpp"
#include "pipe_pool.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace brkn::ntlm {

// The proxies' Asio vocabulary (proxy/common/asio.hpp).
namespace asio = proxy::asio;
using proxy::awaitable;
using proxy::clock;
using proxy::error_code;
using proxy::nothrow;
using proxy::tcp;

struct timeouts {
    clock::duration connect = std::chrono::seconds(20);      // name lookup, then connect
    clock::duration client_idle = std::chrono::seconds(120); // waiting for the next request
    clock::duration head = std::chrono::seconds(10);         // a request head, from its first byte
    clock::duration io = std::chrono::seconds(60);           // each read or write
    clock::duration tunnel_idle = std::chrono::minutes(15);  // no byte either way
};

struct proxy_config {
    credentials who;
    bool basic_only = false; // answer a Basic challenge only, never NTLM
    std::string parent_host;
    std::uint16_t parent_port = 0;
    timeouts limits;
    // A request body is held back up to this size on a connection that may still have to
    // authenticate, so it can be sent again after the parent's 407; a longer body is streamed,
    // and a 407 for it goes to the client.
    std::size_t replay_limit = 1024 * 1024;
    // Bytes that the bodies held back by all connections together may take; past it, bodies are
    // streamed.
    std::size_t replay_budget = 32 * 1024 * 1024;
    // Bytes that all pooled relay buffers together may hold.
    std::size_t tunnel_buffer_limit = 32 * 1024 * 1024;
    // Pipes that tunnels may splice through at once.
    std::size_t max_pipes = 128;
    // Client connections served at once; past it a new one displaces the longest idle one, or
    // gets a 503 answer when none is idle.
    std::size_t max_connections = 4096;
};

class ntlm_server {
public:
    // Binds at once; throws boost::system::system_error when the address cannot be used.
    ntlm_server(const asio::any_io_executor& ex, const tcp::endpoint& listen, proxy_config config);

    tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
    void start();

    const proxy_config& config() const { return config_; }
    proxy::buffer_pool& buffers() { return buffers_; }
    proxy::pipe_pool& pipes() { return pipes_; }
    proxy::connection_limit& limit() { return limit_; }
    // Bytes a body may still be held back with, within the replay budget.
    std::size_t replay_room() const {
        return held_bytes_ < config_.replay_budget ? config_.replay_budget - held_bytes_ : 0;
    }
    void hold(std::size_t bytes) { held_bytes_ += bytes; }
    void unhold(std::size_t bytes) { held_bytes_ -= bytes; }
    std::string parent_name() const;
    // "DOMAIN\user", for log lines; never the password.
    std::string account_name() const;

    // One line on stderr.
    static void log(std::string_view line);

private:
    awaitable<void> accept_loop();

    tcp::acceptor acceptor_;
    proxy_config config_;
    proxy::buffer_pool buffers_;
    proxy::pipe_pool pipes_;
    proxy::connection_limit limit_;
    proxy::peer_check peers_;
    std::size_t held_bytes_ = 0;
};

} // namespace brkn::ntlm
