// The full reader behind parse_request_head and parse_response_head: Beast's parser, so that
// framing follows RFC 7230 wherever the plain reader declines a head.
#include "head_fields.hpp"
#include "http_head.hpp"
#include "options.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/status.hpp>

#include <limits>

namespace brkn::proxy {

namespace http = boost::beast::http;

namespace {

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

} // namespace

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

} // namespace brkn::proxy
