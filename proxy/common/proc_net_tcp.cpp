/*
 * Finds the uid owning a TCP socket by reading /proc/net/tcp and /proc/net/tcp6 line by line. An
 * endpoint is first rendered the way the kernel prints it, as hex words in host byte order, a
 * colon and four hex digits of port. parse_line splits each table line into words, and the
 * addresses are compared as text. A v4 endpoint is looked for in the IPv4 table first and then, as
 * a v4-mapped address, in the IPv6 table; a v6 endpoint only in the IPv6 table.
 */
#include "proc_net_tcp.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace brkn::proxy::proc_net_tcp {

namespace {

// Kernel TCP state numbers as the state column prints them in hex: TIME_WAIT and LISTEN.
constexpr unsigned time_wait = 0x06;
constexpr unsigned listen = 0x0A;

// With only blanks or nothing left, this returns an empty word and empties rest, so missing
// columns come out empty instead of failing.
std::string_view next_word(std::string_view& rest) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return rest = {};
    rest.remove_prefix(start);
    const auto end = std::min(rest.find(' '), rest.size());
    const auto word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

std::string words_in_hex(const unsigned char* bytes, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; i += 4) {
        // The kernel prints each raw 32-bit word as a number of this machine's byte order.
        std::uint32_t word = 0;
        std::memcpy(&word, bytes + i, 4);
        char text[9];
        std::snprintf(text, sizeof text, "%08X", word);
        out += text;
    }
    return out;
}

std::string address_text(const asio::ip::address& address, bool v6_table) {
    if (!v6_table) {
        const auto bytes = address.to_v4().to_bytes();
        return words_in_hex(bytes.data(), bytes.size());
    }
    const auto v6 =
        address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()) : address.to_v6();
    const auto bytes = v6.to_bytes();
    return words_in_hex(bytes.data(), bytes.size());
}

// The tables a socket with this address can appear in: a v4 endpoint also as a v4-mapped one
// of an IPv6 socket.
std::vector<bool> tables_for(const asio::ip::address& address) {
    if (address.is_v4())
        return {false, true};
    return {true};
}

template <class Visit>
void each_entry(bool v6_table, Visit visit) {
    std::ifstream in(v6_table ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    std::getline(in, line); // the column titles
    // A visit that returns true stops the scan at that line; lines parse_line rejects are skipped.
    while (std::getline(in, line))
        if (const auto e = parse_line(line))
            if (visit(*e))
                return;
}

} // namespace

std::optional<entry> parse_line(std::string_view line) {
    entry e;
    std::string_view rest = line;
    next_word(rest); // "sl:"
    e.local = next_word(rest);
    e.remote = next_word(rest);
    const auto state = next_word(rest);
    next_word(rest); // tx_queue:rx_queue
    next_word(rest); // tr:tm->when
    next_word(rest); // retrnsmt
    const auto uid = next_word(rest);
    if (e.local.find(':') == std::string_view::npos || e.remote.find(':') == std::string_view::npos)
        return std::nullopt;
    // The state is hex and the uid decimal; each must be read to its last character, so "0A"
    // passes while "0AX" or an empty column fails.
    const auto s = std::from_chars(state.data(), state.data() + state.size(), e.state, 16);
    const auto u = std::from_chars(uid.data(), uid.data() + uid.size(), e.uid, 10);
    if (state.empty() || uid.empty() || s.ec != std::errc{} || s.ptr != state.data() + state.size() ||
        u.ec != std::errc{} || u.ptr != uid.data() + uid.size())
        return std::nullopt;
    return e;
}

std::string to_text(const tcp::endpoint& endpoint, bool v6_table) {
    char port[6];
    // Port 8080 prints as 1F90; a 16-bit port takes at most four hex digits, so six chars hold
    // them with the terminator.
    std::snprintf(port, sizeof port, "%04X", static_cast<unsigned>(endpoint.port()));
    return address_text(endpoint.address(), v6_table) + ":" + port;
}

std::optional<uid_t> connection_owner(const tcp::endpoint& local, const tcp::endpoint& remote) {
    std::optional<uid_t> owner;
    for (const bool v6_table : tables_for(local.address())) {
        const auto want_local = to_text(local, v6_table);
        const auto want_remote = to_text(remote, v6_table);
        each_entry(v6_table, [&](const entry& e) {
            // TIME_WAIT lines are passed over because their uid names no owner; the first other
            // exact match wins.
            if (e.state == time_wait || e.local != want_local || e.remote != want_remote)
                return false;
            owner = e.uid;
            return true;
        });
        if (owner)
            break;
    }
    return owner;
}

std::optional<uid_t> listener_owner(const tcp::endpoint& local) {
    std::optional<uid_t> bound, wildcard;
    for (const bool v6_table : tables_for(local.address())) {
        const auto want = to_text(local, v6_table);
        const auto any = to_text(tcp::endpoint(v6_table ? tcp::v6() : tcp::v4(), local.port()), v6_table);
        each_entry(v6_table, [&](const entry& e) {
            if (e.state != listen)
                return false;
            // A listener bound to the exact address ends the search at once. A wildcard one is
            // only remembered, the first found kept, in case neither table has a bound one.
            if (e.local == want)
                bound = e.uid;
            else if (e.local == any && !wildcard)
                wildcard = e.uid;
            return bound.has_value();
        });
        if (bound)
            return bound;
    }
    return wildcard;
}

} // namespace brkn::proxy::proc_net_tcp
