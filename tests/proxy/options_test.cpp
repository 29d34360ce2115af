/*
 * Unit tests for the proxy's option parsing: durations, case-insensitive comparison, port and
 * address sets, host:port pairs, and http::parse_http_options turning the application's key=value
 * command-line items into an options struct. The options tests split text into
 * whitespace-separated words held in a caller-owned vector, because the parser receives
 * string_views that must point into live strings. They check both the exact values the application
 * passes and that each bad item fails with a one-line error naming it.
 */
#include "http_options.hpp"
#include "options.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace brkn {
namespace {

using namespace std::chrono_literals;
using proxy::parse_duration;

// Views are taken only after the loop, so pushes that reallocate storage cannot leave them
// dangling; storage must outlive them, and clearing it before reuse retires the old views.
// Splitting on whitespace keeps quotes, so proxyName="localhost" and diskCacheRoot="" stay single
// words.
std::vector<std::string_view> words(const std::string& text, std::vector<std::string>& storage) {
    std::istringstream in(text);
    for (std::string w; in >> w;)
        storage.push_back(w);
    return {storage.begin(), storage.end()};
}

// The option text the application passes, item for item.
const std::string application_text =
    "-- proxyAddress=\"127.0.0.1\" proxyPort=6006 allowedClients=127.0.0.1 allowedPorts=1-65535 "
    "proxyName=\"localhost\" cacheIsShared=false socksParentProxy=\"localhost:9050\" socksProxyType=socks5 "
    "chunkHighMark=33554432 diskCacheRoot=\"\" localDocumentRoot=\"\" disableLocalInterface=true "
    "disableConfiguration=true censoredHeaders=from,accept-language,x-pad,link censorReferer=maybe "
    "maxConnectionAge=5m maxConnectionRequests=120 serverMaxSlots=8 serverSlots=2 tunnelAllowedPorts=1-65535";

// 2d1s is 2 × 86400 + 1 = 172801 s and 1h30m is 3600 + 1800 = 5400 s. The last bad value,
// 999999999999999 days, is about 8.6e19 s, past a signed 64-bit count.
TEST(Duration, UnitsChainsAndBareSeconds) {
    EXPECT_EQ(parse_duration("5m"), 300s);
    EXPECT_EQ(parse_duration("30s"), 30s);
    EXPECT_EQ(parse_duration("1h"), 3600s);
    EXPECT_EQ(parse_duration("1h30m"), 5400s);
    EXPECT_EQ(parse_duration("2d1s"), 172801s);
    EXPECT_EQ(parse_duration("45"), 45s);
    EXPECT_EQ(parse_duration("0"), 0s);
    for (auto bad :
         {"", "m", "5x", "1h30", "-5s", "5 m", "1.5h", "h1", "99999999999999999999s", "999999999999999d"})
        EXPECT_FALSE(parse_duration(bad)) << bad;
}

// Only ASCII letters fold; "te" and "tE " differ in length. to_lower leaves the non-ASCII byte
// untouched.
TEST(CaseInsensitiveEquality, LettersFoldAndNothingElseDoes) {
    using proxy::iequals;
    EXPECT_TRUE(iequals("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(iequals("", ""));
    EXPECT_FALSE(iequals("te", "tE "));
    // Pairs that differ only in the bit that tells case apart, but are not letters.
    for (auto [a, b] :
         {std::pair{"@", "`"}, {"[", "{"}, {"]", "}"}, {"^", "~"}, {"_", "\x7f"}, {"\xc1", "\xe1"}})
        EXPECT_FALSE(iequals(a, b)) << a << " " << b;
    EXPECT_EQ(proxy::to_lower("X-Pad\xc1"), "x-pad\xc1");
}

TEST(PortAndAddressSets, RangesListsAndNetworks) {
    // Ranges are inclusive and spaces after commas are allowed; 0, 65536, reversed ranges and
    // empty items are rejected, and all() spans 1 to 65535.
    const auto ports = proxy::port_set::parse("80, 443,1024-1030");
    ASSERT_TRUE(ports);
    EXPECT_TRUE(ports->contains(80));
    EXPECT_TRUE(ports->contains(1024));
    EXPECT_TRUE(ports->contains(1030));
    EXPECT_FALSE(ports->contains(1031));
    EXPECT_FALSE(ports->contains(81));
    EXPECT_TRUE(proxy::port_set::all().contains(65535));
    EXPECT_FALSE(proxy::port_set::all().contains(0));
    for (auto bad : {"", "0", "65536", "10-5", "a", "1-", "-1", "1,,2"})
        EXPECT_FALSE(proxy::port_set::parse(bad)) << bad;

    const auto clients = proxy::address_set::parse("127.0.0.1, 192.168.0.0/16,::1");
    ASSERT_TRUE(clients);
    using boost::asio::ip::make_address;
    EXPECT_TRUE(clients->contains(make_address("127.0.0.1")));
    // An IPv4-mapped IPv6 address matches its IPv4 entry; /16 covers 192.168.x.x but not
    // 192.169.0.1.
    EXPECT_TRUE(clients->contains(make_address("::ffff:127.0.0.1")));
    EXPECT_TRUE(clients->contains(make_address("192.168.200.3")));
    EXPECT_TRUE(clients->contains(make_address("::1")));
    EXPECT_FALSE(clients->contains(make_address("127.0.0.2")));
    EXPECT_FALSE(clients->contains(make_address("192.169.0.1")));
    for (auto bad : {"", "localhost", "10.0.0.0/33", "1.2.3", "10.0.0.0/x"})
        EXPECT_FALSE(proxy::address_set::parse(bad)) << bad;

    // Brackets are stripped from an IPv6 host; an unbracketed "::1:9050" is rejected, as are port
    // 0 and ports above 65535.
    EXPECT_EQ(proxy::parse_host_port("localhost:9050")->host, "localhost");
    EXPECT_EQ(proxy::parse_host_port("[::1]:9050")->host, "::1");
    for (auto bad : {"localhost", "localhost:", ":9050", "host:0", "host:70000", "::1:9050"})
        EXPECT_FALSE(proxy::parse_host_port(bad)) << bad;
}

TEST(HttpOptions, TheApplicationsCommandLineGivesItsMeaning) {
    std::vector<std::string> storage;
    const auto parsed = http::parse_http_options(words(application_text, storage));
    ASSERT_TRUE(parsed.options) << parsed.error;
    const auto& o = *parsed.options;
    EXPECT_EQ(o.proxy_address, "127.0.0.1");
    EXPECT_EQ(o.proxy_port, 6006);
    EXPECT_EQ(o.socks_parent.host, "localhost");
    EXPECT_EQ(o.socks_parent.port, 9050);
    EXPECT_EQ(o.proxy_name, "localhost");
    // 33554432 is 32 MiB.
    EXPECT_EQ(o.chunk_high_mark, 33554432u);
    EXPECT_EQ(o.censored_headers, (std::vector<std::string>{"from", "accept-language", "x-pad", "link"}));
    EXPECT_EQ(o.censor_referer, proxy::referer_policy::maybe);
    EXPECT_EQ(o.max_connection_age, 300s);
    EXPECT_EQ(o.max_connection_requests, 120u);
    EXPECT_EQ(o.server_max_slots, 8u);
    EXPECT_EQ(o.server_slots, 2u);
    EXPECT_TRUE(o.allowed_ports.contains(1));
    EXPECT_TRUE(o.tunnel_allowed_ports.contains(65535));
    EXPECT_TRUE(o.allowed_clients.contains(boost::asio::ip::make_address("127.0.0.1")));
    EXPECT_FALSE(o.allowed_clients.contains(boost::asio::ip::make_address("127.0.0.2")));

    // The same items after the Windows-style split of the command line, which drops the quotes.
    std::string unquoted = application_text;
    // Removing every quote turns diskCacheRoot="" into diskCacheRoot= with an empty value, which
    // must still be accepted.
    std::erase(unquoted, '"');
    storage.clear();
    const auto again = http::parse_http_options(words(unquoted, storage));
    ASSERT_TRUE(again.options) << again.error;
    EXPECT_EQ(again.options->socks_parent.host, "localhost");
    EXPECT_EQ(again.options->proxy_name, "localhost");

    // Per-site circuits are on unless the item the application appends after the 21 says none.
    EXPECT_EQ(o.socks_isolation, proxy::isolation_mode::site);
    for (const auto& [item, mode] : {std::pair{" socksIsolation=site", proxy::isolation_mode::site},
                                     {" socksIsolation=none", proxy::isolation_mode::none}}) {
        storage.clear();
        const auto appended = http::parse_http_options(words(application_text + item, storage));
        ASSERT_TRUE(appended.options) << appended.error;
        // 22 words: "--", the 20 application items, and the appended one.
        EXPECT_EQ(storage.size(), 22u);
        EXPECT_EQ(appended.options->socks_isolation, mode) << item;
    }
}

TEST(HttpOptions, OtherValuesAreUnderstood) {
    std::vector<std::string> storage;
    const auto parsed = http::parse_http_options(
        words("-- proxyPort=8118 censorReferer=true censoredHeaders= maxConnectionAge=1h30m "
              "allowedClients=127.0.0.0/8 socksParentProxy=127.0.0.1:9150 cacheIsShared=true",
              storage));
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->proxy_port, 8118);
    EXPECT_EQ(parsed.options->censor_referer, proxy::referer_policy::remove);
    EXPECT_TRUE(parsed.options->censored_headers.empty());
    EXPECT_EQ(parsed.options->max_connection_age, 5400s);
    EXPECT_TRUE(parsed.options->allowed_clients.contains(boost::asio::ip::make_address("127.3.2.1")));
    EXPECT_EQ(parsed.options->socks_parent.port, 9150);
}

TEST(HttpOptions, TheSocksParentIsThisMachineWithoutAResolver) {
    using boost::asio::ip::make_address;
    EXPECT_EQ(http::socks_parent_address({"localhost", 9050}), make_address("127.0.0.1"));
    EXPECT_EQ(http::socks_parent_address({"127.0.0.2", 9050}), make_address("127.0.0.2"));
    EXPECT_EQ(http::socks_parent_address({"::1", 9050}), make_address("::1"));
    for (const char* host : {"tor.example", "localhost.", "192.0.2.1", "0.0.0.0", "::", "::ffff:127.0.0.1"})
        EXPECT_FALSE(http::socks_parent_address({host, 9050})) << host;
    std::vector<std::string> storage;
    EXPECT_FALSE(http::parse_http_options(words("-- socksParentProxy=tor.example:9050", storage)).options);

    // The port Tor listens on when 9050 is taken, appended after the application's items.
    storage.clear();
    // socksParentPort overrides the port of socksParentProxy even when it comes first; port 0 is
    // rejected.
    const auto moved = http::parse_http_options(
        words("-- socksParentPort=9151 socksParentProxy=\"localhost:9050\"", storage));
    ASSERT_TRUE(moved.options) << moved.error;
    EXPECT_EQ(moved.options->socks_parent.host, "localhost");
    EXPECT_EQ(moved.options->socks_parent.port, 9151);
    storage.clear();
    EXPECT_FALSE(http::parse_http_options(words("-- socksParentPort=0", storage)).options);
}

// Each case is one item after "--"; the error must contain the key, or the whole item when there
// is no key, and no newline. chunkHighMark=1024 fails though numeric, and fixed items such as
// diskCacheRoot or disableLocalInterface reject other values than the application's.
TEST(HttpOptions, EveryBadItemIsNamedInOneLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"proxyPortt=6006", "proxyPortt"},
        {"proxyPort=0", "proxyPort"},
        {"proxyPort=65536", "proxyPort"},
        {"proxyAddress=localhost", "proxyAddress"},
        {"allowedClients=everyone", "allowedClients"},
        {"allowedPorts=0-10", "allowedPorts"},
        {"tunnelAllowedPorts=", "tunnelAllowedPorts"},
        {"socksParentProxy=localhost", "socksParentProxy"},
        {"socksProxyType=socks4", "socksProxyType"},
        {"socksIsolation=host", "socksIsolation"},
        {"chunkHighMark=lots", "chunkHighMark"},
        {"chunkHighMark=1024", "chunkHighMark"},
        {"diskCacheRoot=/var/cache", "diskCacheRoot"},
        {"localDocumentRoot=/srv", "localDocumentRoot"},
        {"disableLocalInterface=false", "disableLocalInterface"},
        {"disableConfiguration=no", "disableConfiguration"},
        {"cacheIsShared=perhaps", "cacheIsShared"},
        {"censoredHeaders=from,bad name", "censoredHeaders"},
        {"censorReferer=sometimes", "censorReferer"},
        {"maxConnectionAge=5x", "maxConnectionAge"},
        {"maxConnectionAge=0", "maxConnectionAge"},
        {"maxConnectionRequests=0", "maxConnectionRequests"},
        {"serverMaxSlots=-1", "serverMaxSlots"},
        {"serverSlots=two", "serverSlots"},
        {"proxyName=", "proxyName"},
        {"justaword", "justaword"},
        {"=value", "=value"},
    };
    for (const auto& [item, named] : cases) {
        const auto parsed = http::parse_http_options({"--", item});
        EXPECT_FALSE(parsed.options) << item;
        EXPECT_NE(parsed.error.find(named), std::string::npos) << parsed.error;
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
    // A repeated key fails with an error saying "twice".
    const auto twice = http::parse_http_options({"--", "proxyPort=1", "proxyPort=2"});
    EXPECT_FALSE(twice.options);
    EXPECT_NE(twice.error.find("twice"), std::string::npos);
    // A newline inside a value must fail; control2 checks only that the error carries no newline
    // copied from the item.
    const auto control = http::parse_http_options({"proxyName=a\nb", "x"});
    EXPECT_FALSE(control.options);
    const auto control2 = http::parse_http_options({"maxConnectionAge=1\nm"});
    EXPECT_EQ(control2.error.find('\n'), std::string::npos) << control2.error;
}

} // namespace
} // namespace brkn
