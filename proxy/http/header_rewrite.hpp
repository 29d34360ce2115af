// What a proxy changes in the heads it passes on: hop-by-hop fields, censored fields, the
// Referer rule, the request line in origin form. Pure functions that build the bytes to send.
#pragma once

#include "framing_fields.hpp"
#include "http_head.hpp"
#include "proxy_target.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace brkn::proxy {

enum class referer_policy {
    keep,   // forward as sent
    maybe,  // forward only when it names the same host as the request
    remove, // never forward
};

struct rewrite_rules {
    std::vector<std::string> censored; // lower-case field names removed both ways
    referer_policy referer = referer_policy::keep;
};

bool is_censored(std::string_view name, const rewrite_rules& rules);

// Host named by a Referer value (lower case, no port), empty when it has none.
std::string referer_host(std::string_view referer);

// The request head to send upstream: HTTP/1.1 request line, Host set to the target's authority,
// hop-by-hop, censored and Expect fields removed, the Referer rule applied. The body is relayed
// as it arrives, so Transfer-Encoding passes as sent and Content-Length is the parsed length.
std::string build_upstream_request(const request_head& request, const proxy_target& target,
                                   const rewrite_rules& rules);
// The same into `out` (replacing what it held), whose memory a connection keeps for its next head.
void build_upstream_request(const request_head& request, const proxy_target& target,
                            const rewrite_rules& rules, std::string& out);

struct client_response_form {
    bool keep_alive = true; // the client connection stays open after this response
    bool http10 = false;    // the client speaks HTTP/1.0
    bool dechunk = false;   // the chunked body is passed on without its framing
};

// The response head to send to the client: hop-by-hop and censored fields (never the framing)
// removed, a Connection field that says whether the connection stays open.
std::string build_client_response(const response_head& response, const rewrite_rules& rules,
                                  const client_response_form& form);
void build_client_response(const response_head& response, const rewrite_rules& rules,
                           const client_response_form& form, std::string& out);

// An interim (1xx) response head for an HTTP/1.1 client, under the same rules as a final one:
// hop-by-hop and censored fields removed; framing fields too, as a 1xx has no body.
std::string build_interim_response(const response_head& response, const rewrite_rules& rules);

} // namespace brkn::proxy
