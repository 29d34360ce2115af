/*
 * Turns the command line's name=value arguments into an http_options, or into a one-line error
 * message. Each name selects a setter closure from a static table; the setter either checks and
 * stores the value or returns a description of what it expects. The setters all write into one
 * options object that starts with the defaults, so any option not given keeps its default. Parsing
 * stops at the first bad argument. After the loop, socksParentPort overrides the port parsed from
 * socksParentProxy, so the order the two are given in does not matter.
 */
#include "http_options.hpp"

#include <boost/asio/ip/address.hpp>

#include <functional>
#include <map>
#include <set>

namespace brkn::http {

std::optional<boost::asio::ip::address> socks_parent_address(const proxy::host_port& parent) {
    // The comparison is exact and case-sensitive: "LOCALHOST" goes on to make_address, fails
    // there, and gives nullopt.
    if (parent.host == "localhost")
        return boost::asio::ip::address_v4::loopback();
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(parent.host, ec);
    if (ec || !address.is_loopback())
        return std::nullopt;
    return address;
}

namespace {

using proxy::parse_unsigned;

// These are the characters allowed in an HTTP token, the form a field name must take.
bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A name holding a space, a colon or a control character is refused, so every censored entry can
// be compared directly with a parsed field name.
bool valid_field_name(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name)
        if (!token_char(c))
            return false;
    return true;
}

// Each setter stores the value and returns an empty text, or says what a valid value looks like.
using setter = std::function<std::string(http_options&, const std::string&)>;

// high is passed on as parse_unsigned's limit, and a value below low is refused here. For example,
// serverSlots=0 gets back "a whole number from 1 to 1000".
setter count(unsigned http_options::*member, std::uint64_t low, std::uint64_t high) {
    return [=](http_options& o, const std::string& v) -> std::string {
        const auto n = parse_unsigned(v, high);
        if (!n || *n < low)
            return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        // The cast keeps the value intact, because every table entry built with count has a high
        // of at most 1000000.
        o.*member = static_cast<unsigned>(*n);
        return {};
    };
}

// The whole set is replaced, so a given value does not add to the default of all ports.
setter ports(proxy::port_set http_options::*member) {
    return [=](http_options& o, const std::string& v) -> std::string {
        auto set = proxy::port_set::parse(v);
        if (!set)
            return "ports or port ranges like 80,443,1024-65535";
        o.*member = *set;
        return {};
    };
}

// Features this proxy does not have may only be asked to stay off.
setter fixed(std::string_view only, std::string_view meaning) {
    // A value passes if it equals only exactly or, when only is "true" or "false", if parse_bool
    // reads it as that same boolean. For example, disableLocalInterface=false returns "true (there
    // is no local web interface)".
    return [=](http_options&, const std::string& v) -> std::string {
        if (v == only || (only == "true" && proxy::parse_bool(v) == true) ||
            (only == "false" && proxy::parse_bool(v) == false))
            return {};
        return std::string(meaning);
    };
}

// The table is built once, on the first call. std::less<> lets find look up the string_view name
// without building a std::string.
const std::map<std::string, setter, std::less<>>& setters() {
    static const std::map<std::string, setter, std::less<>> table{
        {"proxyAddress",
         [](http_options& o, const std::string& v) -> std::string {
             boost::system::error_code ec;
             boost::asio::ip::make_address(v, ec);
             if (ec)
                 return "an IP address such as 127.0.0.1";
             o.proxy_address = v;
             return {};
         }},
        {"proxyPort",
         [](http_options& o, const std::string& v) -> std::string {
             const auto n = parse_unsigned(v, 65535);
             if (!n || *n == 0)
                 return "a port from 1 to 65535";
             o.proxy_port = static_cast<std::uint16_t>(*n);
             return {};
         }},
        {"allowedClients",
         [](http_options& o, const std::string& v) -> std::string {
             auto set = proxy::address_set::parse(v);
             if (!set)
                 return "addresses or networks like 127.0.0.1,192.168.0.0/16";
             o.allowed_clients = std::move(*set);
             return {};
         }},
        {"allowedPorts", ports(&http_options::allowed_ports)},
        {"tunnelAllowedPorts", ports(&http_options::tunnel_allowed_ports)},
        {"proxyName",
         [](http_options& o, const std::string& v) -> std::string {
             // The name is placed into the proxy's own response pages, so an empty name, one over
             // 255 bytes, or one containing CR or LF is refused.
             if (v.empty() || v.size() > 255 || v.find_first_of("\r\n") != std::string::npos)
                 return "a non-empty name";
             o.proxy_name = v;
             return {};
         }},
        {"cacheIsShared",
         [](http_options&, const std::string& v) -> std::string {
             // There is no cache, shared or not: a true or false is accepted and changes nothing.
             return proxy::parse_bool(v) ? std::string() : "true or false";
         }},
        {"socksParentProxy",
         [](http_options& o, const std::string& v) -> std::string {
             auto hp = proxy::parse_host_port(v);
             // A value that parses but names neither localhost nor a loopback literal gets the
             // same message as one that does not parse.
             if (!hp || !socks_parent_address(*hp))
                 return "localhost:PORT or a loopback address and port, such as 127.0.0.1:9050: Tor's SOCKS "
                        "port on this machine";
             o.socks_parent = std::move(*hp);
             return {};
         }},
        {"socksParentPort",
         [](http_options& o, const std::string& v) -> std::string {
             const auto n = parse_unsigned(v, 65535);
             if (!n || *n == 0)
                 return "a port from 1 to 65535";
             o.socks_parent_port = static_cast<std::uint16_t>(*n);
             return {};
         }},
        {"socksIsolation",
         [](http_options& o, const std::string& v) -> std::string {
             if (v == "site")
                 o.socks_isolation = proxy::isolation_mode::site;
             else if (v == "none")
                 o.socks_isolation = proxy::isolation_mode::none;
             else
                 return "site or none";
             return {};
         }},
        {"socksProxyType", fixed("socks5", "socks5 (the only type supported)")},
        {"chunkHighMark",
         [](http_options& o, const std::string& v) -> std::string {
             // The minimum is 262144 bytes (256 KiB). The 2^40 figure is passed to parse_unsigned
             // as its limit.
             const auto n = parse_unsigned(v, std::uint64_t(1) << 40);
             if (!n || *n < 262144)
                 return "a number of bytes, at least 262144";
             o.chunk_high_mark = *n;
             return {};
         }},
        {"diskCacheRoot", fixed("", "\"\" (there is no disk cache)")},
        {"localDocumentRoot", fixed("", "\"\" (there are no local documents)")},
        {"disableLocalInterface", fixed("true", "true (there is no local web interface)")},
        {"disableConfiguration", fixed("true", "true (the configuration cannot change at run time)")},
        {"censoredHeaders",
         [](http_options& o, const std::string& v) -> std::string {
             std::vector<std::string> names;
             // The given names replace the four defaults rather than adding to them. Each name is
             // lowered, because rewrite_rules expects lower-case names.
             for (const auto& item : proxy::split_list(v)) {
                 if (!valid_field_name(item))
                     return "a comma-separated list of header names";
                 names.push_back(proxy::to_lower(item));
             }
             o.censored_headers = std::move(names);
             return {};
         }},
        {"censorReferer",
         [](http_options& o, const std::string& v) -> std::string {
             // "maybe" is tested before parse_bool: true then means remove and false means keep.
             if (v == "maybe")
                 o.censor_referer = proxy::referer_policy::maybe;
             else if (const auto b = proxy::parse_bool(v))
                 o.censor_referer = *b ? proxy::referer_policy::remove : proxy::referer_policy::keep;
             else
                 return "false, maybe or true";
             return {};
         }},
        {"maxConnectionAge",
         [](http_options& o, const std::string& v) -> std::string {
             const auto d = proxy::parse_duration(v);
             // A zero duration such as 0s is refused, so a connection always has some lifetime
             // before it stops being reused.
             if (!d || d->count() == 0)
                 return "a duration such as 5m, 30s or 1h30m";
             o.max_connection_age = *d;
             return {};
         }},
        {"maxConnectionRequests", count(&http_options::max_connection_requests, 1, 1000000)},
        {"serverMaxSlots", count(&http_options::server_max_slots, 1, 1000)},
        {"serverSlots", count(&http_options::server_slots, 1, 1000)},
    };
    return table;
}

// Values are quoted back in a one-line message: control characters must not break the line.
std::string printable(std::string_view text) {
    // The text is cut to 200 bytes. The unsigned cast means bytes of 0x80 and above, which are
    // negative as char, pass through unchanged; only bytes below 0x20 and DEL become '?'.
    std::string out(text.substr(0, 200));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

parsed_options fail(std::string message) {
    parsed_options out;
    out.error = std::move(message);
    return out;
}

} // namespace

parsed_options parse_http_options(const std::vector<std::string_view>& args) {
    http_options options;
    std::set<std::string, std::less<>> seen;
    std::size_t i = 0;
    // Only one leading "--" is skipped. A second "--" has no '=', so it fails as "expected
    // name=value".
    if (!args.empty() && args[0] == "--")
        i = 1;
    for (; i < args.size(); ++i) {
        const auto arg = args[i];
        const auto equals = arg.find('=');
        // "=5" is refused as well as "proxyPort": without a name there is nothing to look up.
        if (equals == std::string_view::npos || equals == 0)
            return fail("expected name=value, got \"" + printable(arg) + "\"");
        const auto name = arg.substr(0, equals);
        // The name lookup happens before the duplicate check, so an unknown name is reported as
        // unknown even if it appears twice.
        const auto it = setters().find(name);
        if (it == setters().end())
            return fail("unknown option \"" + printable(name) + "\"");
        // A name is recorded before its value is checked, but any bad value ends parsing
        // immediately anyway.
        if (!seen.insert(std::string(name)).second)
            return fail("option " + std::string(name) + " given twice");
        // The setter receives the value with its quotes removed, which is why diskCacheRoot=""
        // reaches fixed as an empty string. The error message quotes this unquoted value.
        const std::string value = proxy::unquote(arg.substr(equals + 1));
        if (auto expected = it->second(options, value); !expected.empty())
            return fail("bad value \"" + printable(value) + "\" for " + std::string(name) + " (expected " +
                        expected + ")");
    }
    // The port is applied here, after every argument, so socksParentPort=9150 wins whether it
    // comes before or after socksParentProxy.
    if (options.socks_parent_port)
        options.socks_parent.port = *options.socks_parent_port;
    parsed_options out;
    out.options = std::move(options);
    return out;
}

} // namespace brkn::http
