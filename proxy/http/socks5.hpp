// SOCKS5 (RFC 1928) client messages, no authentication, CONNECT with the domain-name address
// type only: the host name always goes to the SOCKS server, which resolves it. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brkn::proxy::socks5 {

// Version 5, one method: no authentication.
std::string greeting();

// CONNECT to host:port with address type 3 (domain name); nullopt when host is empty or longer
// than 255 bytes.
std::optional<std::string> connect_request(std::string_view host, std::uint16_t port);

enum class parse_status { more, ok, failed };

// The server's method choice (2 bytes). `failed` when it is not version 5 or refuses "no
// authentication"; `message` then says why.
parse_status parse_method_reply(std::string_view data, std::string& message);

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
