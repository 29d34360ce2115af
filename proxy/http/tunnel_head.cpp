/*
 * Decides from a tunnel's first bytes whether they begin an HTTP/1.x request, and rebuilds such a
 * request's head under the field rules. classify_first_bytes is asked again as bytes arrive until
 * it stops answering `undecided`; build_tunnelled_request then writes the head to send in place of
 * the client's.
 */
#include "tunnel_head.hpp"

#include "options.hpp"

namespace brkn::proxy {

namespace {

// Longer than any registered method.
constexpr std::size_t max_method = 20;

bool capital(char c) {
    return c >= 'A' && c <= 'Z';
}

} // namespace

first_bytes classify_first_bytes(std::string_view data) {
    std::size_t i = 0;
    // The method: capital letters, with '-' allowed after the first, at most 20. For "GET /
    // HTTP/1.1\r\n" the scan stops at 3, on the space.
    while (i < data.size() && i < max_method && (capital(data[i]) || (i > 0 && data[i] == '-')))
        ++i;
    // All bytes were method characters. Fewer than 20 may still grow into a method, while 20 with
    // no space cannot. Empty data gives 0 and is undecided.
    if (i == data.size())
        return i < max_method ? first_bytes::undecided : first_bytes::other;
    // A first byte that is not a capital letter, such as a TLS record's 0x16, leaves i at 0.
    if (i == 0 || data[i] != ' ')
        return first_bytes::other;
    const auto line_end = data.find("\r\n", i);
    if (line_end == std::string_view::npos)
        return first_bytes::undecided;
    const auto line = data.substr(0, line_end);
    return line.ends_with(" HTTP/1.1") || line.ends_with(" HTTP/1.0") ? first_bytes::request_head
                                                                      : first_bytes::other;
}

void build_tunnelled_request(const request_head& request, std::string_view host, const rewrite_rules& rules,
                             std::string& out) {
    out.clear();
    out.append(request.method);
    out.push_back(' ');
    out.append(request.target);
    out.append(request.version == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    for (const auto& [name, value] : request.fields) {
        // A censored field is still sent when it is also a framing field.
        if (is_censored(name, rules) && !is_framing_field(name))
            continue;
        // `remove` drops every Referer; `maybe` drops one whose host is not the CONNECT target.
        if (iequals(name, "referer") &&
            (rules.referer == referer_policy::remove ||
             (rules.referer == referer_policy::maybe && referer_host(value) != host)))
            continue;
        out.append(name);
        out.append(": ");
        out.append(value);
        out.append("\r\n");
    }
    // The empty line that ends the head.
    out.append("\r\n");
}

} // namespace brkn::proxy
