// Connections through a SOCKS5 server (Tor's SOCKS port): the host name is sent as a domain
// name, never resolved here. The server is one address, and only a socket of this user's receives
// anything: a port on loopback can be taken by any user of the machine while Tor is not on it.
// With site isolation every connection authenticates with its site and the current nonce.
#pragma once

#include "peer_check.hpp"
#include "socks_isolation.hpp"
#include "upstream_connector.hpp"

#include <string>

namespace brkn::proxy {

class socks5_connector final : public upstream_connector {
public:
    explicit socks5_connector(const tcp::endpoint& server, isolation_mode isolation = isolation_mode::none);

    awaitable<connect_outcome> connect(const proxy_target& target, connect_purpose purpose, deadline& dl,
                                       clock::duration timeout) override;
    std::string_view pool_key(const proxy_target& target) const override;
    void new_identity() override;

private:
    tcp::endpoint server_;
    std::string name_; // "127.0.0.1:9050", for error pages
    peer_check peers_;
    socks_isolation isolation_;
};

} // namespace brkn::proxy
