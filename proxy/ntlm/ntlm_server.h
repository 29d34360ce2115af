#pragma once

#include "asio.h"
#include "buffer_pool.hpp"
#include "ntlm_message.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace brkn::ntlm {

// What the parent proxy asked for last. Basic is then sent with every request from the start;
// NTLM is answered per connection, when the parent challenges it.
enum class parent_scheme { unknown, none, basic, ntlm };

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
    // Bytes that all tunnels together may hold in buffers.
    std::size_t tunnel_buffer_limit = 32 * 1024 * 1024;
};

class ntlm_server {
public:
    // Binds at once; throws boost::system::system_error when the address cannot be used.
    ntlm_server(const asio::any_io_executor& ex, const tcp::endpoint& listen, proxy_config config);

    tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
    void start();

    const proxy_config& config() const { return config_; }
    parent_scheme remembered_scheme() const { return scheme_; }
    void remember_scheme(parent_scheme s) { scheme_ = s; }
    proxy::buffer_pool& buffers() { return buffers_; }
    std::string parent_name() const;
    // "DOMAIN\user", for log lines; never the password.
    std::string account_name() const;

    // One line on stderr.
    static void log(std::string_view line);

private:
    awaitable<void> accept_loop();

    tcp::acceptor acceptor_;
    proxy_config config_;
    parent_scheme scheme_ = parent_scheme::unknown;
    proxy::buffer_pool buffers_;
};

} // namespace brkn::ntlm
