// The first bytes a client sends into a CONNECT tunnel. Browsers send ws:// through a proxy as
// CONNECT host:80 and the upgrade request inside the tunnel, so that request head gets the same
// field rules as a plain request's; anything else (a TLS hello, SSH) passes untouched. Pure
// functions: no I/O.
#pragma once

#include "header_rewrite.hpp"
#include "http_head.hpp"

#include <string>
#include <string_view>

namespace brkn::proxy {

enum class first_bytes {
    other,        // not an HTTP/1.x request: relayed as is
    request_head, // a complete HTTP/1.x request line; the head follows
    undecided,    // a method and a space so far, the request line not yet complete
};

// Judges the bytes received so far (none yet: undecided). A TLS record starts with 0x16 and an SSH banner
// with "SSH-2.0": both are `other` from their first bytes. A request line is a method of capital letters, a
// space, and a line that ends in HTTP/1.0 or HTTP/1.1.
first_bytes classify_first_bytes(std::string_view data);

// The head to send into the tunnel for `request` (parsed from a head that classify_first_bytes
// judged a request): its request line as sent, its fields in order without the censored ones, the
// Referer rule applied for `host` (the CONNECT target). Connection and Upgrade stay: the hop
// after the tunnel is the server itself.
void build_tunnelled_request(const request_head& request, std::string_view host, const rewrite_rules& rules,
                             std::string& out);

} // namespace brkn::proxy
