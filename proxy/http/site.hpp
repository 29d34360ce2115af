// The site of a host: what Brknhttp keeps on Tor circuits of its own. Pure: no I/O.
#pragma once

#include <string>
#include <string_view>

namespace brkn::proxy {

// The registrable domain (eTLD+1, by the Public Suffix List built into libpsl) of `host`, lower
// case, without a trailing dot: "a.example.co.uk" -> "example.co.uk". An IP literal, or a name
// with no registrable domain (a public suffix itself, "localhost"), is its own site. At most 255
// bytes, a SOCKS5 user name's limit (see site.cpp).
std::string site_of(std::string_view host);

} // namespace brkn::proxy
