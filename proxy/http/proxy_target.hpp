// The targets of proxy requests: the absolute-form URI of a plain request and the
// authority-form of CONNECT. Pure functions: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brkn::proxy {

// An absolute-form target of a plain proxy request: http://host[:port]/path?query
struct proxy_target {
    std::string host; // lower case, IPv6 literals without brackets
    std::uint16_t port = 80;
    std::string origin_form; // "/path?query", at least "/"
    std::string authority;   // host[:port] as it belongs in a Host header
};

std::optional<proxy_target> parse_absolute_target(std::string_view target);

// The authority-form of CONNECT: host:port with a required port.
std::optional<proxy_target> parse_connect_target(std::string_view target);

// A host name or address literal we are willing to hand to the upstream (SOCKS limits it to 255
// bytes; no blanks, controls or delimiters).
bool valid_host(std::string_view host);

} // namespace brkn::proxy
