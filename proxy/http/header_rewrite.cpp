/*
 * Turns parsed heads into the heads the proxy sends on: the request goes upstream in origin-form
 * with a rebuilt Host, and final and interim responses go to the client. Each builder reads the
 * head's Connection fields once, then drops hop-by-hop fields, censored fields and, case by case,
 * length, encoding or Referer fields. The string-returning overloads wrap the ones that write into
 * a caller's buffer, so a reused buffer keeps its allocation.
 */
#include "header_rewrite.hpp"

#include "options.hpp"

#include <boost/container/small_vector.hpp>

#include <array>
#include <utility>

namespace brkn::proxy {

namespace {

constexpr std::array<std::string_view, 9> always_hop_by_hop = {"connection",
                                                               "proxy-connection",
                                                               "proxy-authorization",
                                                               "proxy-authenticate",
                                                               "keep-alive",
                                                               "te",
                                                               "trailer",
                                                               "upgrade",
                                                               "trailers"};

// The names a head's Connection fields list, read once per head: most heads have one short
// Connection field or none, and every other field is checked against it. The names are views
// into the head's own fields, which outlive this.
class connection_names {
public:
    // Each Connection value is split on commas and each piece is trimmed; empty pieces, like the
    // middle one in "close,,x", are skipped. For example, "keep-alive, X-Foo" lists "keep-alive"
    // and "X-Foo".
    explicit connection_names(const header_list& fields) {
        for (const auto& [key, value] : fields) {
            if (!iequals(key, "connection"))
                continue;
            std::string_view rest = value;
            for (;;) {
                const auto comma = rest.find(',');
                if (const auto name = trim(rest.substr(0, comma)); !name.empty())
                    names_.push_back(name);
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    bool lists(std::string_view name) const {
        // A framing field is never reported as listed, so naming it in Connection does not strip
        // it from the head.
        if (names_.empty() || is_framing_field(name))
            return false;
        for (const auto& listed : names_)
            if (iequals(listed, name))
                return true;
        return false;
    }

private:
    boost::container::small_vector<std::string_view, 4> names_;
};

// Fields that only concern one hop: Connection, the names it lists (framing fields excepted),
// Proxy-Connection, Proxy-Authorization, Proxy-Authenticate, Keep-Alive, TE, Trailer, Upgrade.
bool hop_by_hop(std::string_view name, const connection_names& listed) {
    for (auto hop : always_hop_by_hop)
        if (iequals(name, hop))
            return true;
    return listed.lists(name);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(": ");
    out.append(value);
    out.append("\r\n");
}

} // namespace

bool is_censored(std::string_view name, const rewrite_rules& rules) {
    for (const auto& censored : rules.censored)
        if (iequals(name, censored))
            return true;
    return false;
}

std::string referer_host(std::string_view referer) {
    const auto scheme_end = referer.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    auto rest = referer.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        return close == std::string_view::npos ? std::string() : to_lower(rest.substr(1, close - 1));
    }
    return to_lower(rest.substr(0, rest.find(':')));
}

std::string build_upstream_request(const request_head& request, const proxy_target& target,
                                   const rewrite_rules& rules) {
    std::string out;
    build_upstream_request(request, target, rules, out);
    return out;
}

void build_upstream_request(const request_head& request, const proxy_target& target,
                            const rewrite_rules& rules, std::string& out) {
    out.clear();
    out.reserve(512);
    out.append(request.method);
    out.push_back(' ');
    out.append(target.origin_form);
    // The request line is always HTTP/1.1, and Host comes from target.authority; the client's own
    // Host and Expect fields are skipped in the loop.
    out.append(" HTTP/1.1\r\n");
    append_field(out, "Host", target.authority);
    const connection_names listed(request.fields);
    bool length_sent = false;
    for (const auto& [name, value] : request.fields) {
        if (iequals(name, "host") || iequals(name, "expect") || hop_by_hop(name, listed) ||
            (is_censored(name, rules) && !is_framing_field(name)))
            continue;
        // The length goes out once, as parsed (a list of equal lengths is one length to us and
        // must not be something else to the next hop). With chunked framing no length is
        // passed on: the next hop would see a different body end.
        if (iequals(name, "content-length")) {
            // std::exchange sets length_sent and returns its old value, so only the first
            // Content-Length field is written, and it carries the parsed content_length rather
            // than the raw text. For example, "5, 5" goes out as "5".
            if (request.framing != body_framing::chunked && !std::exchange(length_sent, true))
                append_field(out, name, std::to_string(request.content_length));
            continue;
        }
        if (iequals(name, "referer")) {
            if (rules.referer == referer_policy::remove)
                continue;
            // Under the maybe policy, a Referer passes only when its host equals target.host; a
            // Referer from another host, or one that referer_host cannot parse, is dropped.
            if (rules.referer == referer_policy::maybe && referer_host(value) != target.host)
                continue;
        }
        append_field(out, name, value);
    }
    out.append("\r\n");
}

std::string build_client_response(const response_head& response, const rewrite_rules& rules,
                                  const client_response_form& form) {
    std::string out;
    build_client_response(response, rules, form, out);
    return out;
}

void build_client_response(const response_head& response, const rewrite_rules& rules,
                           const client_response_form& form, std::string& out) {
    out.clear();
    out.reserve(512);
    out.append(form.http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    out.append(std::to_string(response.status));
    out.push_back(' ');
    out.append(response.reason);
    out.append("\r\n");
    const connection_names listed(response.fields);
    for (const auto& [name, value] : response.fields) {
        if (hop_by_hop(name, listed) || (is_censored(name, rules) && !is_framing_field(name)))
            continue;
        // When the body is dechunked, the server's Transfer-Encoding and Content-Length no longer
        // describe what the client receives.
        if (form.dechunk && (iequals(name, "transfer-encoding") || iequals(name, "content-length")))
            continue;
        // A chunked response that also carries a length loses the length, so the client frames the
        // body by chunks alone.
        if (response.framing == body_framing::chunked && iequals(name, "content-length"))
            continue;
        append_field(out, name, value);
    }
    // An HTTP/1.1 client keeps the connection by default and so needs only "close"; an HTTP/1.0
    // client needs keep-alive stated explicitly.
    if (!form.keep_alive)
        append_field(out, "Connection", "close");
    else if (form.http10)
        append_field(out, "Connection", "keep-alive");
    out.append("\r\n");
}

std::string build_interim_response(const response_head& response, const rewrite_rules& rules) {
    // Unlike the other builders, this one drops framing fields outright instead of only exempting
    // them from censoring, and it always writes HTTP/1.1.
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    const connection_names listed(response.fields);
    for (const auto& [name, value] : response.fields)
        if (!hop_by_hop(name, listed) && !is_censored(name, rules) && !is_framing_field(name))
            append_field(out, name, value);
    out.append("\r\n");
    return out;
}

} // namespace brkn::proxy
