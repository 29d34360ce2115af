/*
 * Builds and parses the messages of a SOCKS5 client handshake: the greeting offering one method,
 * the user name and password subnegotiation, and a CONNECT by domain name, then the server's reply
 * to each. The parsers work on whatever bytes have arrived and return more until enough are there.
 * On failure they set a readable message or a reply code, and parse_connect_reply also reports how
 * many bytes the reply took. Reply codes map to HTTP statuses and texts for the proxy's error
 * pages.
 */
#include "socks5.hpp"

#include <algorithm>

namespace brkn::proxy::socks5 {

namespace {
constexpr char version = 5;
}

// Three bytes: version 5, a method count of one, and the single offered method.
std::string greeting(method offered) {
    return std::string{version, 1, static_cast<char>(offered)};
}

// Each field must be 1 to 255 bytes because its length is sent in one byte. The message starts
// with subnegotiation version 1, not 5.
std::optional<std::string> user_password_request(std::string_view user, std::string_view password) {
    if (user.empty() || user.size() > 255 || password.empty() || password.size() > 255)
        return std::nullopt;
    std::string out{1};
    out.push_back(static_cast<char>(user.size()));
    out.append(user);
    out.push_back(static_cast<char>(password.size()));
    out.append(password);
    return out;
}

std::optional<std::string> connect_request(std::string_view host, std::uint16_t port) {
    if (host.empty() || host.size() > 255)
        return std::nullopt;
    // The header is the version, the CONNECT command, a reserved zero and address type 3 for a
    // domain name. For host a.b and port 443 the request is 5 1 0 3 3 'a' '.' 'b' 1 187, with the
    // port sent big-endian.
    std::string out{version, 1, 0, 3};
    out.push_back(static_cast<char>(host.size()));
    out.append(host);
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
    return out;
}

parse_status parse_method_reply(std::string_view data, std::string& message, method offered,
                                std::string_view server) {
    if (data.size() < 2)
        return parse_status::more;
    if (data[0] != version) {
        message = "the SOCKS proxy does not speak SOCKS5";
        return parse_status::failed;
    }
    const auto chosen = static_cast<std::uint8_t>(data[1]);
    // Only the method that was offered counts as success; a reply of 0xFF means the server
    // accepted none.
    if (chosen == static_cast<std::uint8_t>(offered))
        return parse_status::ok;
    if (offered == method::none)
        message = "the SOCKS proxy requires authentication";
    else if (chosen == 0xFF)
        message = "the SOCKS proxy " + std::string(server) +
                  " does not accept a user name and password, which keeps each site on circuits of its own";
    else
        message = "the SOCKS proxy " + std::string(server) + " chose " +
                  (chosen == 0 ? std::string("no authentication") : "method " + std::to_string(chosen)) +
                  " instead of the user name and password that keeps each site on circuits of its own";
    return parse_status::failed;
}

parse_status parse_user_password_reply(std::string_view data, std::string& message, std::string_view server) {
    if (data.size() < 2)
        return parse_status::more;
    // The subnegotiation reply begins with its own version 1, and status 0 means success.
    if (data[0] != 1) {
        message =
            "the SOCKS proxy " + std::string(server) + " answered the user name and password out of protocol";
        return parse_status::failed;
    }
    if (data[1] != 0) {
        message = "the SOCKS proxy " + std::string(server) +
                  " refused the user name and password that keep each site on circuits of its own (status " +
                  std::to_string(static_cast<std::uint8_t>(data[1])) + ")";
        return parse_status::failed;
    }
    return parse_status::ok;
}

parse_status parse_connect_reply(std::string_view data, connect_reply& reply) {
    reply = {};
    if (data.size() < 2)
        return parse_status::more;
    if (data[0] != version)
        return parse_status::failed;
    const auto code = static_cast<std::uint8_t>(data[1]);
    if (code != 0) {
        // A refusal may come without a usable bound address; the code is all that matters.
        reply.code = code;
        // The length is 2 here, since at least two bytes are present at this point.
        reply.length = std::min<std::size_t>(data.size(), 2);
        return parse_status::failed;
    }
    if (data.size() < 5)
        return parse_status::more;
    // The third byte is reserved and must be zero.
    if (data[2] != 0)
        return parse_status::failed;
    std::size_t address_length = 0;
    // Address type 1 is IPv4 (4 bytes), 4 is IPv6 (16 bytes), and 3 is a domain name whose length
    // byte counts toward the address too.
    switch (data[3]) {
    case 1:
        address_length = 4;
        break;
    case 4:
        address_length = 16;
        break;
    case 3:
        address_length = 1 + static_cast<std::uint8_t>(data[4]);
        break;
    default:
        return parse_status::failed;
    }
    // The total is four header bytes, the address and a two-byte port. An IPv4 reply takes 10
    // bytes, and a reply with a 10-byte domain takes 4 + 11 + 2 = 17.
    const std::size_t total = 4 + address_length + 2;
    if (data.size() < total)
        return parse_status::more;
    reply.length = total;
    return parse_status::ok;
}

// Code 6, a timeout, becomes 504; every other code becomes 502.
int http_status_for(std::uint8_t code) {
    return code == 6 ? 504 : 502;
}

std::string reply_text(std::uint8_t code) {
    switch (code) {
    case 0:
        return "succeeded";
    case 1:
        return "general SOCKS server failure";
    case 2:
        return "connection not allowed by the SOCKS server";
    case 3:
        return "network unreachable";
    case 4:
        return "host unreachable";
    case 5:
        return "connection refused by the destination";
    case 6:
        return "TTL expired (the connection timed out)";
    case 7:
        return "command not supported by the SOCKS server";
    case 8:
        return "address type not supported by the SOCKS server";
    // Tor's extended errors for onion services.
    case 0xF0:
        return "onion service descriptor not found";
    case 0xF1:
        return "onion service descriptor is invalid";
    case 0xF2:
        return "onion service introduction failed";
    case 0xF3:
        return "onion service rendezvous failed";
    case 0xF4:
        return "onion service requires client authorization";
    case 0xF5:
        return "onion service client authorization was rejected";
    case 0xF6:
        return "onion service address is invalid";
    case 0xF7:
        return "onion service introduction timed out";
    // Unknown codes are shown by number, for example SOCKS error 9.
    default:
        return "SOCKS error " + std::to_string(code);
    }
}

} // namespace brkn::proxy::socks5
