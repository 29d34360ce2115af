#include "proxy_target.hpp"

#include "options.hpp"

namespace brkn::proxy {
namespace {

// Accepts letters, digits and a fixed set of punctuation, with ':' admitted for IPv6 literals.
// Blanks, controls, '/', '@', '?', '#', '[' and ']' are refused.
bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == ':' || c == '~' || c == '!' || c == '$' || c == '&' || c == '\'' ||
           c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == '%';
}

// host[:port] or [v6][:port]; `port_required` for CONNECT.
std::optional<proxy_target> parse_authority(std::string_view text, bool port_required) {
    proxy_target out;
    std::string_view host;
    std::string_view port;
    bool has_port = false;
    // A bracketed host must hold a colon, so [example.com] is refused. Without brackets, the host
    // runs up to the first colon.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
            has_port = true;
        }
        if (host.find(':') == std::string_view::npos)
            return std::nullopt;
    } else {
        const auto colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            has_port = true;
        }
        if (host.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    if (!valid_host(host))
        return std::nullopt;
    if (has_port) {
        // Ports run from 1 to 65535, and port 0 is refused.
        const auto value = parse_unsigned(port, 65535);
        if (!value || *value == 0)
            return std::nullopt;
        out.port = static_cast<std::uint16_t>(*value);
    } else if (port_required) {
        return std::nullopt;
    }
    out.host = to_lower(host);
    const bool v6 = out.host.find(':') != std::string::npos;
    // For example, [::1]:8080 gives host ::1, port 8080 and authority [::1]:8080. A plain target
    // without a port gets port 80 and an authority with no port, while a CONNECT target always
    // keeps its port.
    out.authority = v6 ? "[" + out.host + "]" : out.host;
    if (out.port != 80 || port_required)
        out.authority += ":" + std::to_string(out.port);
    return out;
}

} // namespace

bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host)
        if (!host_char(c))
            return false;
    return true;
}

std::optional<proxy_target> parse_absolute_target(std::string_view target) {
    constexpr std::string_view scheme = "http://";
    if (target.size() < scheme.size() || !iequals(target.substr(0, scheme.size()), scheme))
        return std::nullopt;
    target.remove_prefix(scheme.size());
    const auto path_start = target.find_first_of("/?#");
    const auto authority = target.substr(0, path_start);
    // Targets that carry userinfo are refused outright.
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    auto result = parse_authority(authority, false);
    if (!result)
        return std::nullopt;
    std::string_view rest =
        path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
    rest = rest.substr(0, rest.find('#'));
    result->origin_form = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
    return result;
}

std::optional<proxy_target> parse_connect_target(std::string_view target) {
    return parse_authority(target, true);
}

} // namespace brkn::proxy
