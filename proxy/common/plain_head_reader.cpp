// The plain reader behind parse_request_head and parse_response_head.
#include "head_fields.hpp"
#include "http_head.hpp"
#include "options.hpp"

#include <limits>
#include <optional>

namespace brkn::proxy {
namespace {

// The plain heads nearly all traffic is made of, read without Beast: a request line or status line
// of HTTP/1.0 or 1.1, fields of printable ASCII without folding, at most one Content-Length of
// plain digits, a Connection that says only close or keep-alive. Everything else -- a
// Transfer-Encoding, an Upgrade, a list, obs-text, a fold, a stray control, a long head -- is
// declined and read by Beast's parser, so wherever the two readers could differ, Beast decides.
constexpr std::size_t plain_head_limit = 16 * 1024;

// RFC 7230 tchar, the characters of a field name.
constexpr bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '#' || c == '$' || c == '%' || c == '&' || c == '\'' || c == '*' || c == '+' || c == '-' ||
           c == '.' || c == '^' || c == '_' || c == '`' || c == '|' || c == '~';
}

// Printable ASCII, blank and tab: what a plain field value or reason phrase is made of.
constexpr bool text_char(char c) {
    return (c >= ' ' && c <= '~') || c == '\t';
}

enum char_class : unsigned char { token = 1, text = 2 };

struct char_classes {
    unsigned char of[256] = {};
    constexpr char_classes() {
        for (int c = 0; c < 256; ++c)
            of[c] = static_cast<unsigned char>((token_char(static_cast<char>(c)) ? token : 0) |
                                               (text_char(static_cast<char>(c)) ? text : 0));
    }
    bool is(char c, char_class k) const { return of[static_cast<unsigned char>(c)] & k; }
};
constexpr char_classes classes;

struct plain_reading {
    const char* p = nullptr;
    const char* end = nullptr;
    int version = 0;
    std::optional<std::uint64_t> content_length;
    bool close = false;      // a Connection token "close"
    bool keep_alive = false; // a Connection token "keep-alive"

    bool literal(std::string_view text) {
        if (static_cast<std::size_t>(end - p) < text.size() || std::string_view(p, text.size()) != text)
            return false;
        p += text.size();
        return true;
    }
    // "HTTP/1.0" or "HTTP/1.1"
    bool http_version() {
        if (!literal("HTTP/1.") || p == end || (*p != '0' && *p != '1'))
            return false;
        version = 10 + (*p++ - '0');
        return true;
    }
    // The fields up to the empty line that ends the head, which must end there.
    bool fields(header_list& list) {
        field_writer out(list);
        for (;;) {
            if (end - p < 2)
                return false;
            if (p[0] == '\r')
                return p[1] == '\n' && p + 2 == end;
            const char* const name = p;
            while (classes.is(*p, token))
                ++p;
            if (p == name || *p != ':')
                return false;
            const std::string_view field_name(name, p - name);
            const char* const value = ++p;
            while (classes.is(*p, text))
                ++p;
            // A line end followed by a blank or tab would fold the value onto the next line.
            if (end - p < 4 || p[0] != '\r' || p[1] != '\n' || p[2] == ' ' || p[2] == '\t')
                return false;
            const auto field_value = trim(std::string_view(value, p - value));
            p += 2;
            if (!framing_field(field_name, field_value))
                return false;
            out.add(field_name, field_value);
        }
    }
    bool framing_field(std::string_view name, std::string_view value) {
        if (iequals(name, "content-length")) {
            if (content_length)
                return false;
            content_length = parse_unsigned(value, std::numeric_limits<std::uint64_t>::max());
            if (!content_length)
                return false;
        } else if (iequals(name, "connection") || iequals(name, "proxy-connection")) {
            if (iequals(value, "close"))
                close = true;
            else if (iequals(value, "keep-alive"))
                keep_alive = true;
            else
                return false;
        } else if (iequals(name, "transfer-encoding") || iequals(name, "upgrade")) {
            return false;
        }
        return true;
    }
    // What the connection says when the message does not end with it.
    bool persistent() const { return version == 11 ? !close : keep_alive; }
};

std::optional<plain_reading> start_plain(std::string_view head) {
    head.remove_prefix(skip_leading_empty_lines(head));
    // The empty line at the end stops every scan below: none of them passes a carriage return.
    if (head.size() > plain_head_limit || !head.ends_with("\r\n\r\n"))
        return std::nullopt;
    plain_reading reading;
    reading.p = head.data();
    reading.end = head.data() + head.size();
    return reading;
}

} // namespace

bool read_plain_request_head(std::string_view head, request_head& out) {
    auto r = start_plain(head);
    if (!r)
        return false;
    const char* const method = r->p;
    while (*r->p >= 'A' && *r->p <= 'Z')
        ++r->p;
    const std::string_view method_text(method, r->p - method);
    if (method_text.empty() || !r->literal(" "))
        return false;
    const char* const target = r->p;
    while (*r->p > ' ' && *r->p <= '~')
        ++r->p;
    const std::string_view target_text(target, r->p - target);
    if (target_text.empty() || !r->literal(" ") || !r->http_version() || !r->literal("\r\n") ||
        !r->fields(out.fields))
        return false;
    out.method = method_text;
    out.target = target_text;
    out.version = r->version;
    out.content_length = r->content_length.value_or(0);
    out.framing = out.content_length > 0 ? body_framing::length : body_framing::none;
    out.keep_alive = r->persistent();
    return true;
}

bool read_plain_response_head(std::string_view head, bool head_request, response_head& out) {
    auto r = start_plain(head);
    if (!r || !r->http_version() || !r->literal(" ") || r->end - r->p < 4)
        return false;
    int status = 0;
    for (int i = 0; i < 3; ++i, ++r->p) {
        if (*r->p < '0' || *r->p > '9')
            return false;
        status = status * 10 + (*r->p - '0');
    }
    if (status < 100 || !r->literal(" "))
        return false;
    const char* const reason = r->p;
    while (classes.is(*r->p, text))
        ++r->p;
    const std::string_view reason_text(reason, r->p - reason);
    if (reason_text.empty() || !r->literal("\r\n") || !r->fields(out.fields))
        return false;
    out.status = status;
    out.reason = reason_text;
    out.version = r->version;
    out.content_length = 0;
    if (head_request || status / 100 == 1 || status == 204 || status == 304) {
        out.framing = body_framing::none;
    } else if (!r->content_length) {
        out.framing = body_framing::until_close;
    } else if (*r->content_length == 0) {
        out.framing = body_framing::none;
    } else {
        out.framing = body_framing::length;
        out.content_length = *r->content_length;
    }
    out.keep_alive = r->persistent() && out.framing != body_framing::until_close;
    return true;
}

} // namespace brkn::proxy
