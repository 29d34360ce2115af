// Parsing helpers for proxy command-line values. Pure functions: no I/O, no exceptions.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace brkn::proxy {

// "5m", "30s", "1h30m", "2d"; a bare number is seconds. Rejects empty text, unknown units,
// repeated separators and values that overflow.
std::optional<std::chrono::seconds> parse_duration(std::string_view text);

// "true"/"false" (also "yes"/"no", "1"/"0"), case-insensitive.
std::optional<bool> parse_bool(std::string_view text);

// Decimal digits only, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// Removes one pair of enclosing double quotes ("" -> empty). Text without quotes is returned as is.
std::string unquote(std::string_view text);

// `text` without the blanks and tabs around it. Inline: every field value of a head is trimmed.
inline std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Comma-separated items with blanks around them trimmed; an empty text gives no items.
std::vector<std::string> split_list(std::string_view text);

std::string to_lower(std::string_view text);

// ASCII case-insensitive equality. Inline: header rewriting compares every field with a dozen
// names, nearly all of another length.
inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        const char folded = static_cast<char>(a[i] | 0x20); // lower case, for a letter
        if (folded != (b[i] | 0x20) || folded < 'a' || folded > 'z')
            return false;
    }
    return true;
}

// A set of TCP ports from "80,443,1024-65535". Port 0 is never a member.
class port_set {
public:
    static std::optional<port_set> parse(std::string_view text);
    static port_set all();
    bool contains(std::uint16_t port) const {
        return port != 0 && (words_[port / 64] >> (port % 64) & 1) != 0;
    }

private:
    void add(std::uint32_t first, std::uint32_t last);
    std::array<std::uint64_t, 65536 / 64> words_{};
};

// Client addresses from "127.0.0.1, 192.168.0.0/16, ::1". IPv4-mapped IPv6 peers match their
// IPv4 form.
class address_set {
public:
    static std::optional<address_set> parse(std::string_view text);
    bool contains(const boost::asio::ip::address& address) const;

private:
    struct network {
        boost::asio::ip::address base;
        unsigned prefix = 0;
    };
    std::vector<network> networks_;
};

struct host_port {
    std::string host; // without IPv6 brackets
    std::uint16_t port = 0;
};

// "host:port" or "[v6]:port"; the port is required and 1-65535.
std::optional<host_port> parse_host_port(std::string_view text);

} // namespace brkn::proxy
