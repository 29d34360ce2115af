// SOCKS5 (RFC 1928) client messages, no authentication or user name and password (RFC 1929),
// CONNECT with the domain-name address type only: the host name always goes to the SOCKS server,
// which resolves it. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brkn::proxy::socks5 {

// The one authentication method offered.
enum class method : std::uint8_t { none = 0, user_password = 2 };

// Version 5, one method. Only one is offered: with user_password the server either takes the
// credentials or refuses, and never picks "no authentication" in their place.
std::string greeting(method offered = method::none);

// RFC 1929 sub-negotiation; nullopt when either is empty or longer than 255 bytes.
std::optional<std::string> user_password_request(std::string_view user, std::string_view password);

// CONNECT to host:port with address type 3 (domain name); nullopt when host is empty or longer
// than 255 bytes.
std::optional<std::string> connect_request(std::string_view host, std::uint16_t port);

enum class parse_status { more, ok, failed };

// The server's method choice (2 bytes). `failed` when it is not version 5 or chose another method
// than `offered`; `message` then says why (`server`, e.g. "127.0.0.1:9050", names it).
parse_status parse_method_reply(std::string_view data, std::string& message, method offered = method::none,
                                std::string_view server = {});

// The status of the user name and password sub-negotiation (2 bytes): `failed` when the server
// refused them or answered out of protocol.
parse_status parse_user_password_reply(std::string_view data, std::string& message, std::string_view server);

struct connect_reply {
    std::uint8_t code = 0;  // REP field; 0 is success
    std::size_t length = 0; // bytes of the whole reply, including the bound address
};

// The reply to CONNECT. `more` until the whole reply (whose length depends on the bound address
// type) is in `data`; `failed` for a malformed reply (code stays 0) or a refusal (code set).
parse_status parse_connect_reply(std::string_view data, connect_reply& reply);

// HTTP status for a refusal: 504 for TTL expired (Tor's timeout), 502 otherwise.
int http_status_for(std::uint8_t code);

// Short English text for a reply code, e.g. "host unreachable".
std::string reply_text(std::uint8_t code);

} // namespace brkn::proxy::socks5
