// HTTP/1.x message heads as both proxies read them: finding the end of a head in received bytes,
// parsing request and response heads (a plain reader for the usual heads, Beast's parser for the
// rest, so framing rules follow RFC 7230).
// Pure functions: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brkn::proxy {

// The largest head accepted from a client or a server; a longer one is refused (431 or 502).
inline constexpr std::size_t max_head_size = 64 * 1024;

using header_list = std::vector<std::pair<std::string, std::string>>;

// How a message body is delimited on the wire.
enum class body_framing {
    none,        // no body
    length,      // Content-Length bytes
    chunked,     // Transfer-Encoding: chunked
    until_close, // response body ends when the server closes
};

struct request_head {
    std::string method;
    std::string target;
    int version = 11; // 10 or 11
    header_list fields;
    body_framing framing = body_framing::none;
    std::uint64_t content_length = 0;
    bool keep_alive = true; // what the client asked for (version and Connection)

    const std::string* field(std::string_view name) const;
    bool operator==(const request_head&) const = default;
};

struct response_head {
    int status = 0;
    std::string reason;
    int version = 11;
    header_list fields;
    body_framing framing = body_framing::none;
    std::uint64_t content_length = 0;
    bool keep_alive = true; // whether the server lets the connection be reused

    const std::string* field(std::string_view name) const;
    bool operator==(const response_head&) const = default;
};

enum class head_error {
    none,
    incomplete,
    too_large,
    malformed,
    // A Transfer-Encoding whose last coding is not chunked: where the body ends is unknown.
    unframed_transfer_coding,
};

// Length of the head at the start of `data` (through the empty line), 0 when it is not complete.
// Leading empty lines, which RFC 7230 lets a server ignore, count as part of the head.
std::size_t find_head_end(std::string_view data, std::size_t searched_from = 0);

// `head` is exactly one complete head as delimited by find_head_end.
head_error parse_request_head(std::string_view head, request_head& out);
// `head_request`: the response answers a HEAD request and so has no body whatever it says.
head_error parse_response_head(std::string_view head, bool head_request, response_head& out);

// The two readers behind the two functions above, open to the test that holds them to each other.
// The plain reader takes the heads nearly all traffic is made of and returns false for anything
// else, which the full reader (Beast's parser, RFC 7230's framing rules) then reads; a head the
// plain reader accepts reads exactly as the full reader would read it.
bool read_plain_request_head(std::string_view head, request_head& out);
bool read_plain_response_head(std::string_view head, bool head_request, response_head& out);
head_error read_any_request_head(std::string_view head, request_head& out);
head_error read_any_response_head(std::string_view head, bool head_request, response_head& out);

// Whether the Transfer-Encoding values of a message (all its fields, joined by commas) end in
// exactly "chunked", without parameters: the one form that every hop reads alike. Any other
// Transfer-Encoding leaves the end of the body unknown.
bool ends_in_chunked(std::string_view transfer_encoding);

} // namespace brkn::proxy
