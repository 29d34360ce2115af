/*
 * Parses command-line values: durations with units, booleans, bounded unsigned numbers, comma
 * lists, port ranges held as a bitmap, address networks matched by prefix, and host:port pairs.
 * Each parser returns an empty optional for bad input, and the numeric ones check bounds before
 * each step so that no value wraps.
 */
#include "options.hpp"

#include <algorithm>
#include <limits>

namespace brkn::proxy {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<boost::asio::ip::address> parse_address(std::string_view text) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec)
        return std::nullopt;
    return address;
}

boost::asio::ip::address unmapped(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

// Compares the first `prefix` bits byte by byte. Prefix 20 checks two whole bytes, then the third
// byte under mask 0xF0; prefix 0 matches anything.
template <std::size_t N>
bool prefix_matches(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b,
                    unsigned prefix) {
    for (std::size_t i = 0; i < N && prefix > 0; ++i) {
        const unsigned bits = std::min(prefix, 8u);
        const auto mask = static_cast<unsigned char>(0xFF << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask))
            return false;
        prefix -= bits;
    }
    return true;
}

} // namespace

std::optional<std::chrono::seconds> parse_duration(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // The running value and the total stay at or below half of int64's maximum, so the final cast
    // to seconds cannot overflow.
    constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max() / 2;
    std::uint64_t total = 0;
    while (!text.empty()) {
        std::size_t digits = 0;
        std::uint64_t value = 0;
        while (digits < text.size() && is_digit(text[digits])) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            // The check runs after each digit: a value of at most the limit, times 10 plus 9,
            // still fits in uint64.
            if (value > limit)
                return std::nullopt;
            ++digits;
        }
        if (digits == 0)
            return std::nullopt;
        std::uint64_t unit = 1;
        std::size_t used = digits;
        if (digits < text.size()) {
            switch (lower(text[digits])) {
            case 'd':
                unit = 86400;
                break;
            case 'h':
                unit = 3600;
                break;
            case 'm':
                unit = 60;
                break;
            case 's':
                unit = 1;
                break;
            default:
                return std::nullopt;
            }
            ++used;
        } else if (total != 0) {
            // "1h30" is ambiguous; only a lone number may go without a unit.
            return std::nullopt;
        }
        // Dividing instead of multiplying keeps value * unit + total within the limit without
        // overflowing. For "1h30m": 3600, then 30 * 60 = 1800, total 5400.
        if (value > (limit - total) / unit)
            return std::nullopt;
        total += value * unit;
        text.remove_prefix(used);
    }
    return std::chrono::seconds(static_cast<std::int64_t>(total));
}

// Matches the whole lowercased text; surrounding blanks are not trimmed, so " yes" fails.
std::optional<bool> parse_bool(std::string_view text) {
    const std::string value = to_lower(text);
    if (value == "true" || value == "yes" || value == "1")
        return true;
    if (value == "false" || value == "no" || value == "0")
        return false;
    return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects value * 10 + digit > max before computing it. With max 65535, value 6553 and
        // digit 6: (65535 - 6) / 10 = 6552 < 6553, so the number is refused. Digit 5 gives 6553,
        // which is accepted.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string unquote(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    // Only blank text gives no items. Any other text keeps empty items: "a,,b" gives "a", "", "b",
    // and a trailing comma adds a final empty item.
    if (trim(text).empty())
        return items;
    for (;;) {
        const auto comma = text.find(',');
        items.emplace_back(trim(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

port_set port_set::all() {
    port_set set;
    set.add(1, 65535);
    return set;
}

void port_set::add(std::uint32_t first, std::uint32_t last) {
    // The ports are 32-bit so the loop can step past 65535 and stop. Ranges that cover whole
    // aligned words set them at once; 60-200 sets bits 60-63, words 64-127 and 128-191, then bits
    // 192-200.
    for (auto port = first; port <= last;) {
        if (port % 64 == 0 && last - port >= 63) {
            words_[port / 64] = ~std::uint64_t(0);
            port += 64;
        } else {
            words_[port / 64] |= std::uint64_t(1) << (port % 64);
            ++port;
        }
    }
}

std::optional<port_set> port_set::parse(std::string_view text) {
    port_set set;
    const auto items = split_list(text);
    if (items.empty())
        return std::nullopt;
    // Each item is one port or "first-last". Port 0, a reversed range, a number above 65535 or an
    // empty item rejects the whole text.
    for (const auto& item : items) {
        const auto dash = item.find('-');
        const auto first = parse_unsigned(std::string_view(item).substr(0, dash), 65535);
        auto last = first;
        if (dash != std::string::npos)
            last = parse_unsigned(std::string_view(item).substr(dash + 1), 65535);
        if (!first || !last || *first == 0 || *last < *first)
            return std::nullopt;
        set.add(static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*last));
    }
    return set;
}

std::optional<address_set> address_set::parse(std::string_view text) {
    address_set set;
    const auto items = split_list(text);
    if (items.empty())
        return std::nullopt;
    for (const auto& item : items) {
        const auto slash = item.find('/');
        auto base = parse_address(std::string_view(item).substr(0, slash));
        if (!base)
            return std::nullopt;
        *base = unmapped(*base);
        const unsigned width = base->is_v4() ? 32 : 128;
        unsigned prefix = width;
        if (slash != std::string::npos) {
            const auto bits = parse_unsigned(std::string_view(item).substr(slash + 1), width);
            if (!bits)
                return std::nullopt;
            prefix = static_cast<unsigned>(*bits);
        }
        set.networks_.push_back({*base, prefix});
    }
    return set;
}

bool address_set::contains(const boost::asio::ip::address& address) const {
    const auto peer = unmapped(address);
    // A network matches only peers of its own family, both sides unmapped; the first match
    // returns.
    for (const auto& net : networks_) {
        if (net.base.is_v4() && peer.is_v4()) {
            if (prefix_matches(net.base.to_v4().to_bytes(), peer.to_v4().to_bytes(), net.prefix))
                return true;
        } else if (net.base.is_v6() && peer.is_v6()) {
            if (prefix_matches(net.base.to_v6().to_bytes(), peer.to_v6().to_bytes(), net.prefix))
                return true;
        }
    }
    return false;
}

std::optional<host_port> parse_host_port(std::string_view text) {
    host_port result;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The bracketed form needs "]:" right after the address. Unbracketed text may hold only
        // one colon, so "::1:80" is refused.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        result.host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos || text.substr(0, colon).find(':') != std::string_view::npos)
            return std::nullopt;
        result.host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    const auto port = parse_unsigned(port_text, 65535);
    if (result.host.empty() || !port || *port == 0)
        return std::nullopt;
    result.port = static_cast<std::uint16_t>(*port);
    return result;
}

} // namespace brkn::proxy
