// How a proxy reaches the servers it forwards to. Brknhttp goes through a SOCKS5 parent; a proxy
// with an HTTP parent (and its own authentication per connection) plugs in its own connector and
// reuses everything else: listener, head parsing, relays, deadlines, the connection pool.
#pragma once

#include "asio.hpp"
#include "deadline.hpp"
#include "header_rewrite.hpp"
#include "http_head.hpp"

#include <memory>
#include <string>

namespace brkn::proxy {

enum class connect_purpose {
    request, // plain HTTP requests will be sent on the connection
    tunnel,  // the connection carries a CONNECT tunnel's bytes
};

struct connect_outcome {
    std::unique_ptr<tcp::socket> socket; // set on success
    int status = 0;                      // on failure: the HTTP status for the client (502, 504...)
    std::string message;                 // on failure: what failed, for the error page
};

class upstream_connector {
public:
    virtual ~upstream_connector() = default;

    // A connection on which bytes reach target.host:target.port (for `tunnel`) or on which HTTP
    // requests for that origin can be sent (for `request`). Every step is bounded by `timeout`,
    // enforced through `dl`.
    virtual awaitable<connect_outcome> connect(const proxy_target& target, connect_purpose purpose,
                                               deadline& dl, clock::duration timeout) = 0;

    // How requests are written on connections from this connector (origin-form for a direct or
    // SOCKS path, absolute-form for an HTTP parent proxy).
    virtual upstream_request_form request_form() const { return {}; }
};

} // namespace brkn::proxy
