// Connections through a SOCKS5 server (Tor's SOCKS port): the host name is sent as a domain
// name, never resolved here.
#pragma once

#include "upstream_connector.hpp"

#include <string>
#include <vector>

namespace brkn::proxy {

class socks5_connector final : public upstream_connector {
public:
    // `servers`: the SOCKS server's addresses, tried in order; `name` ("localhost:9050") for
    // error pages.
    socks5_connector(std::vector<tcp::endpoint> servers, std::string name);

    awaitable<connect_outcome> connect(const proxy_target& target, connect_purpose purpose, deadline& dl,
                                       clock::duration timeout) override;

private:
    std::vector<tcp::endpoint> servers_;
    std::string name_;
    std::size_t preferred_ = 0;  // the address that answered last
};

}  // namespace brkn::proxy
