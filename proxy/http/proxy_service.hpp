// The HTTP proxy engine: one session per client connection, serving plain proxy requests
// (absolute URIs, bodies streamed, keep-alive both sides through the upstream pool) and CONNECT
// tunnels, with the upstream reached through an upstream_connector.
#pragma once

#include "buffer_pool.hpp"
#include "connection_limit.hpp"
#include "exchange_heads.hpp"
#include "header_rewrite.hpp"
#include "options.hpp"
#include "pipe_pool.hpp"
#include "upstream_connector.hpp"
#include "upstream_pool.hpp"

#include <string>

namespace brkn::proxy {

struct session_timeouts {
    clock::duration client_idle = std::chrono::seconds(120); // for the next request on an open connection
    clock::duration head = std::chrono::seconds(10);         // from a head's first byte to its end
    clock::duration client_io = std::chrono::seconds(60);    // each read of a body, each write to the client
    clock::duration connect = std::chrono::seconds(60);      // opening an upstream connection
    clock::duration server_io = std::chrono::seconds(90);    // each wait for the server
    clock::duration tunnel_idle = std::chrono::minutes(15);  // a tunnel without traffic either way
};

struct proxy_settings {
    std::string proxy_name = "localhost"; // named at the bottom of the proxy's own pages
    port_set allowed_ports = port_set::all();
    port_set tunnel_ports = port_set::all();
    rewrite_rules rules;
    session_timeouts timeouts;
    pool_limits pool;
    std::size_t buffer_high_mark = 32 * 1024 * 1024; // bytes all pooled buffers together may hold
    std::size_t max_pipes = 128;                     // pipes tunnels may splice through at once
    // Client connections served at once; past it a new one displaces the longest idle one, or
    // gets a 503 page when none is idle.
    std::size_t max_connections = 4096;
};

class proxy_service {
public:
    proxy_service(const asio::any_io_executor& executor, proxy_settings settings,
                  upstream_connector& connector);
    proxy_service(const proxy_service&) = delete;
    proxy_service& operator=(const proxy_service&) = delete;

    // Serves one client connection until it closes; failures end only this session. Past
    // max_connections see connection_limit.
    void serve(tcp::socket client);

    // New credentials for the connections opened from now on, the idle ones closed (exchanges under
    // way finish): the next request of every site goes over new circuits.
    void new_identity();

    const proxy_settings& settings() const { return settings_; }
    buffer_pool& buffers() { return buffers_; }
    pipe_pool& pipes() { return pipes_; }
    exchange_heads_pool& heads() { return heads_; }
    upstream_pool& pool() { return pool_; }
    upstream_connector& connector() { return connector_; }
    std::size_t active_sessions() const { return limit_.open(); }

private:
    friend class proxy_session;

    asio::any_io_executor executor_;
    proxy_settings settings_;
    upstream_connector& connector_;
    buffer_pool buffers_;
    pipe_pool pipes_;
    exchange_heads_pool heads_;
    upstream_pool pool_;
    connection_limit limit_;
    std::string busy_page_;
};

} // namespace brkn::proxy
