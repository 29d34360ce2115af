// How Brknhttp's engine reaches the servers it forwards to: socks5_connector through Tor's SOCKS
// port, or a stand-in in the tests. Requests go out in origin form, so a connector hands back a
// connection to the origin itself (or a tunnel to it). Brknntlm, whose parent is an HTTP proxy,
// keeps its own parent connection (proxy/ntlm/client_session_parent.cpp) and does not use this.
#pragma once

#include "asio.hpp"
#include "deadline.hpp"
#include "proxy_target.hpp"

#include <memory>
#include <string>
#include <string_view>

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

    // Beside host and port, what a pooled connection to `target` must share with a request to be
    // reused for it (the credentials it was opened with); empty when nothing; valid until the next
    // call. A connection opened after the key was taken never carries older credentials than it says.
    virtual std::string_view pool_key(const proxy_target&) const { return {}; }

    // Connections opened from now on use new credentials (see socks_isolation).
    virtual void new_identity() {}
};

} // namespace brkn::proxy
