// Follows the framing of a chunked body (RFC 7230 4.1) byte by byte, so that a relay can pass the
// body on unchanged (or with the framing removed) and know exactly where it ends. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brkn::proxy {

class chunked_scanner {
public:
    enum class status { more, done, error };

    // Consumes bytes of `in` up to the end of the body at most; sets `used` to how many. Payload
    // bytes are appended to `payload` when it is given (used to de-chunk for HTTP/1.0 clients).
    status feed(std::string_view in, std::size_t& used, std::string* payload = nullptr);

    bool done() const { return state_ == state::done; }

private:
    enum class state {
        size,
        extension,
        size_lf,
        data,
        data_cr,
        data_lf,
        trailer_start,
        trailer_line,
        trailer_lf,
        final_lf,
        done,
        error
    };

    state state_ = state::size;
    std::uint64_t remaining_ = 0;
    unsigned size_digits_ = 0;
    std::size_t line_length_ = 0;
};

} // namespace brkn::proxy

#include "http_head.hpp"

namespace brkn::proxy {

// Where a message body ends within the bytes that arrive, whatever its framing. Pure.
class body_cursor {
public:
    // `dechunk`: for a chunked body, collect only the payload (see payload()).
    body_cursor(body_framing framing, std::uint64_t length, bool dechunk = false);

    // How many of the bytes in `available` belong to the body; afterwards done() may be true.
    std::size_t take(std::string_view available);
    // For an until-close body: the sender closed, which ends the body.
    void finish_at_close();

    bool done() const { return done_; }
    bool failed() const { return failed_; }
    bool dechunks() const { return dechunk_; }
    // Only with `dechunk`: payload of the bytes last taken (cleared on every take()).
    const std::string& payload() const { return payload_; }

private:
    body_framing framing_;
    std::uint64_t remaining_;
    bool dechunk_;
    bool done_ = false;
    bool failed_ = false;
    chunked_scanner scanner_;
    std::string payload_;
};

} // namespace brkn::proxy
