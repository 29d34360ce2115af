// Brknhttp's command line: `Brknhttp -- name=value ...`. Every option has the value the
// application passes as its default; an unknown name or a bad value is an error, never ignored.
#pragma once

#include "header_rewrite.hpp"
#include "options.hpp"
#include "socks_isolation.hpp"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brkn::http {

struct http_options {
    std::string proxy_address = "127.0.0.1";
    std::uint16_t proxy_port = 6006;
    proxy::address_set allowed_clients = *proxy::address_set::parse("127.0.0.1");
    proxy::port_set allowed_ports = proxy::port_set::all();
    std::string proxy_name = "localhost";
    proxy::host_port socks_parent{"localhost", 9050};
    // socksParentPort: the port Tor listens on when it is not socksParentProxy's own (another program
    // holds that one); it replaces that port whatever order the two come in.
    std::optional<std::uint16_t> socks_parent_port;
    std::uint64_t chunk_high_mark = 33554432;
    std::vector<std::string> censored_headers{"from", "accept-language", "x-pad", "link"};
    proxy::referer_policy censor_referer = proxy::referer_policy::maybe;
    std::chrono::seconds max_connection_age = std::chrono::minutes(5);
    unsigned max_connection_requests = 120;
    unsigned server_max_slots = 8;
    unsigned server_slots = 2;
    proxy::port_set tunnel_allowed_ports = proxy::port_set::all();
    // socksIsolation: site gives each site Tor circuits of its own (SOCKS5 user name and password).
    proxy::isolation_mode socks_isolation = proxy::isolation_mode::site;
};

struct parsed_options {
    std::optional<http_options> options; // set on success
    std::string error;                   // one line naming the option, on failure
};

// The address of the SOCKS parent: "localhost" is 127.0.0.1 exactly, where Tor's SocksPort
// listens; an IP literal is itself. Nothing is resolved, and only a loopback address is accepted:
// every request leaves through this one socket. Nothing for another name or address.
std::optional<boost::asio::ip::address> socks_parent_address(const proxy::host_port& parent);

// `args`: the command line after the program name.
parsed_options parse_http_options(const std::vector<std::string_view>& args);

} // namespace brkn::http
