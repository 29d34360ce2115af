#include "http_head.hpp"

#include "options.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/status.hpp>

#include <limits>

namespace brkn::proxy {

namespace http = boost::beast::http;

namespace {

const std::string* find_field(const header_list& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (iequals(key, name))
            return &value;
    return nullptr;
}

std::size_t skip_leading_empty_lines(std::string_view data) {
    std::size_t pos = 0;
    while (pos + 1 < data.size() && data[pos] == '\r' && data[pos + 1] == '\n')
        pos += 2;
    return pos;
}

// Fills a field list from its start, reusing the strings of the fields that a previous head left
// there: the heads on one connection mostly have the same fields, so after the first no field
// costs an allocation. The list ends with the last field added, however the reading ends.
class field_writer {
public:
    explicit field_writer(header_list& list)
        : list_(list) {}
    ~field_writer() { finish(); }
    field_writer(const field_writer&) = delete;
    field_writer& operator=(const field_writer&) = delete;

    void add(std::string_view name, std::string_view value) {
        if (used_ < list_.size()) {
            put(list_[used_].first, name);
            put(list_[used_].second, value);
        } else {
            if (list_.empty())
                list_.reserve(16);
            list_.emplace_back(name, value);
        }
        ++used_;
    }
    // Into the string's own memory, growing it only when it is too small.
    static void put(std::string& to, std::string_view from) {
        to.clear();
        to.append(from.data(), from.size());
    }

    void finish() { list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(used_), list_.end()); }

private:
    header_list& list_;
    std::size_t used_ = 0;
};

// Beast's parser reads the head and applies the framing rules; the fields go straight into our
// list instead of through a message object of Beast's own.
template <bool is_request>
class head_parser final : public http::basic_parser<is_request> {
public:
    explicit head_parser(header_list& fields)
        : fields_(fields) {}
    std::string_view method;
    std::string_view target;
    std::string_view reason;
    int status = 0;
    int version = 0;

private:
    using error_code = boost::system::error_code;
    void on_request_impl(http::verb, std::string_view m, std::string_view t, int v, error_code&) override {
        method = m;
        target = t;
        version = v;
    }
    void on_response_impl(int code, std::string_view r, int v, error_code&) override {
        status = code;
        reason = r;
        version = v;
    }
    void on_field_impl(http::field, std::string_view name, std::string_view value, error_code&) override {
        fields_.add(name, value);
    }
    void on_header_impl(error_code&) override { fields_.finish(); }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(std::string_view body, error_code&) override { return body.size(); }
    void on_chunk_header_impl(std::uint64_t, std::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, std::string_view body, error_code&) override {
        return body.size();
    }
    void on_finish_impl(error_code&) override {}

    field_writer fields_;
};

template <class Parser>
head_error run_parser(Parser& parser, std::string_view head) {
    parser.header_limit(static_cast<std::uint32_t>(max_head_size));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    head.remove_prefix(skip_leading_empty_lines(head));
    boost::system::error_code ec;
    const auto used = parser.put(boost::asio::buffer(head.data(), head.size()), ec);
    if (ec == http::error::header_limit)
        return head_error::too_large;
    if (ec == http::error::need_more)
        return head_error::incomplete;
    if (ec || !parser.is_header_done() || used != head.size())
        return head_error::malformed;
    return head_error::none;
}

template <class Parser>
void copy_framing(const Parser& parser, body_framing& framing, std::uint64_t& length) {
    if (parser.chunked()) {
        framing = body_framing::chunked;
    } else if (const auto n = parser.content_length()) {
        length = *n;
        framing = *n > 0 ? body_framing::length : body_framing::none;
    } else {
        framing = body_framing::none;
    }
}

// With a Transfer-Encoding, the body is framed only when both Beast and our stricter reading
// find chunked last; otherwise its end is unknown (RFC 7230 3.3.3: refuse and close).
template <class Parser>
bool unframed_transfer_coding(const Parser& parser, const header_list& fields) {
    bool present = false;
    std::string codings;
    for (const auto& [key, value] : fields) {
        if (iequals(key, "transfer-encoding")) {
            codings.append(present ? ", " : "").append(value);
            present = true;
        }
    }
    return present && !(parser.chunked() && ends_in_chunked(codings));
}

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
        const auto value = parse_unsigned(port, 65535);
        if (!value || *value == 0)
            return std::nullopt;
        out.port = static_cast<std::uint16_t>(*value);
    } else if (port_required) {
        return std::nullopt;
    }
    out.host = to_lower(host);
    const bool v6 = out.host.find(':') != std::string::npos;
    out.authority = v6 ? "[" + out.host + "]" : out.host;
    if (out.port != 80 || port_required)
        out.authority += ":" + std::to_string(out.port);
    return out;
}

} // namespace

const std::string* request_head::field(std::string_view name) const {
    return find_field(fields, name);
}

const std::string* response_head::field(std::string_view name) const {
    return find_field(fields, name);
}

std::size_t find_head_end(std::string_view data, std::size_t searched_from) {
    const std::size_t start = skip_leading_empty_lines(data);
    if (start == data.size() || (start + 1 == data.size() && data[start] == '\r'))
        return 0;
    std::size_t from = searched_from > 3 ? searched_from - 3 : 0;
    from = std::max(from, start);
    const auto end = data.find("\r\n\r\n", from);
    return end == std::string_view::npos ? 0 : end + 4;
}

head_error parse_request_head(std::string_view head, request_head& out) {
    if (read_plain_request_head(head, out))
        return head_error::none;
    return read_any_request_head(head, out);
}

head_error parse_response_head(std::string_view head, bool head_request, response_head& out) {
    if (read_plain_response_head(head, head_request, out))
        return head_error::none;
    return read_any_response_head(head, head_request, out);
}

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

head_error read_any_request_head(std::string_view head, request_head& out) {
    head_parser<true> parser(out.fields);
    if (const auto error = run_parser(parser, head); error != head_error::none)
        return error;
    out.method = parser.method;
    out.target = parser.target;
    out.version = parser.version;
    if (out.version != 10 && out.version != 11)
        return head_error::malformed;
    if (unframed_transfer_coding(parser, out.fields))
        return head_error::unframed_transfer_coding;
    out.content_length = 0;
    copy_framing(parser, out.framing, out.content_length);
    out.keep_alive = parser.keep_alive();
    return head_error::none;
}

head_error read_any_response_head(std::string_view head, bool head_request, response_head& out) {
    head_parser<false> parser(out.fields);
    if (head_request)
        parser.skip(true);
    if (const auto error = run_parser(parser, head); error != head_error::none)
        return error;
    out.status = parser.status;
    // An empty reason phrase is passed on as the status code's usual one.
    out.reason = parser.reason.empty()
                     ? std::string_view(http::obsolete_reason(static_cast<http::status>(parser.status)))
                     : parser.reason;
    out.version = parser.version;
    // Beast reads "024" as 24, which we could not send on as a status line of three digits.
    if ((out.version != 10 && out.version != 11) || out.status < 100)
        return head_error::malformed;
    out.content_length = 0;
    if (head_request || out.status / 100 == 1 || out.status == 204 || out.status == 304) {
        out.framing = body_framing::none;
    } else if (unframed_transfer_coding(parser, out.fields)) {
        return head_error::unframed_transfer_coding;
    } else if (parser.is_done()) {
        out.framing = body_framing::none;
    } else {
        copy_framing(parser, out.framing, out.content_length);
        if (out.framing == body_framing::none && parser.need_eof())
            out.framing = body_framing::until_close;
    }
    out.keep_alive = parser.keep_alive() && out.framing != body_framing::until_close;
    return head_error::none;
}

bool ends_in_chunked(std::string_view transfer_encoding) {
    std::string last;
    for (auto& coding : split_list(transfer_encoding))
        if (!coding.empty())
            last = std::move(coding);
    return iequals(last, "chunked");
}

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
