/*
 * Parses chunked framing with a resumable state machine that can be fed the body in arbitrary
 * slices and stops right after the final CRLF. body_cursor wraps it together with the length,
 * until-close and no-body framings, and reports how many of the offered bytes belong to the body.
 */
#include "chunked.hpp"

#include <algorithm>

namespace brkn::proxy {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Chunk extensions and trailer lines are passed on but must not grow without bound.
constexpr std::size_t max_line = 8192;

} // namespace

chunked_scanner::status chunked_scanner::feed(std::string_view in, std::size_t& used, std::string* payload) {
    std::size_t pos = 0;
    while (pos < in.size() && state_ != state::done && state_ != state::error) {
        const char c = in[pos];
        switch (state_) {
        case state::size:
            if (const int v = hex_value(c); v >= 0) {
                // Fifteen hex digits cap a chunk size at 2^60-1, so remaining_ * 16 cannot
                // overflow 64 bits.
                if (++size_digits_ > 15) {
                    state_ = state::error;
                    // Error paths continue without advancing pos. The loop then ends, and used
                    // points at the offending byte.
                    continue;
                }
                remaining_ = remaining_ * 16 + static_cast<unsigned>(v);
            } else if (size_digits_ == 0) {
                state_ = state::error;
                continue;
            } else if (c == '\r') {
                state_ = state::size_lf;
            } else if (c == ';' || c == ' ' || c == '\t') {
                state_ = state::extension;
                line_length_ = 0;
            } else {
                state_ = state::error;
                continue;
            }
            ++pos;
            break;
        case state::extension:
            if (c == '\r')
                state_ = state::size_lf;
            else if (c == '\n' || ++line_length_ > max_line) {
                state_ = state::error;
                continue;
            }
            ++pos;
            break;
        case state::size_lf:
            if (c != '\n') {
                state_ = state::error;
                continue;
            }
            ++pos;
            size_digits_ = 0;
            // For example, "1a\r\n" leaves remaining_ at 26 and moves to data, while "0\r\n" moves
            // to the trailers instead.
            state_ = remaining_ == 0 ? state::trailer_start : state::data;
            break;
        case state::data: {
            // Takes as much payload as this slice holds, so a chunk may span several feed calls.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size() - pos));
            if (payload)
                payload->append(in.data() + pos, n);
            pos += n;
            remaining_ -= n;
            if (remaining_ == 0)
                state_ = state::data_cr;
            break;
        }
        case state::data_cr:
            if (c != '\r') {
                state_ = state::error;
                continue;
            }
            ++pos;
            state_ = state::data_lf;
            break;
        case state::data_lf:
            if (c != '\n') {
                state_ = state::error;
                continue;
            }
            ++pos;
            state_ = state::size;
            break;
        case state::trailer_start:
            ++pos;
            // An empty line right after the last chunk or after a trailer ends the body:
            // "0\r\n\r\n" is consumed in 5 bytes and reports done.
            if (c == '\r') {
                state_ = state::final_lf;
            } else if (c == '\n') {
                state_ = state::error;
            } else {
                line_length_ = 1;
                state_ = state::trailer_line;
            }
            break;
        case state::trailer_line:
            ++pos;
            if (c == '\r')
                state_ = state::trailer_lf;
            else if (c == '\n' || ++line_length_ > max_line)
                state_ = state::error;
            break;
        case state::trailer_lf:
            ++pos;
            state_ = c == '\n' ? state::trailer_start : state::error;
            break;
        case state::final_lf:
            ++pos;
            state_ = c == '\n' ? state::done : state::error;
            break;
        case state::done:
        case state::error:
            break;
        }
    }
    // Bytes after the end of the body are left unconsumed for the caller, such as the start of a
    // following message.
    used = pos;
    if (state_ == state::error)
        return status::error;
    return state_ == state::done ? status::done : status::more;
}

} // namespace brkn::proxy

#include "http_head.hpp"

namespace brkn::proxy {

body_cursor::body_cursor(body_framing framing, std::uint64_t length, bool dechunk)
    : framing_(framing)
    , remaining_(length)
    , dechunk_(dechunk && framing == body_framing::chunked) {
    // With no body, or a zero length, the body is complete before any byte arrives.
    done_ = framing_ == body_framing::none || (framing_ == body_framing::length && remaining_ == 0);
}

std::size_t body_cursor::take(std::string_view available) {
    // Cleared first, so payload() reflects only this call, even when it takes nothing.
    payload_.clear();
    if (done_ || failed_)
        return 0;
    switch (framing_) {
    case body_framing::none:
        return 0;
    case body_framing::length: {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, available.size()));
        remaining_ -= n;
        done_ = remaining_ == 0;
        return n;
    }
    case body_framing::chunked: {
        std::size_t used = 0;
        const auto status = scanner_.feed(available, used, dechunk_ ? &payload_ : nullptr);
        done_ = status == chunked_scanner::status::done;
        failed_ = status == chunked_scanner::status::error;
        return used;
    }
    case body_framing::until_close:
        // Every byte belongs to an until-close body; only finish_at_close ends it.
        return available.size();
    }
    return 0;
}

// A close by the sender completes only an until-close body. For every other framing it is recorded
// as a failure.
void body_cursor::finish_at_close() {
    if (framing_ == body_framing::until_close)
        done_ = true;
    else
        failed_ = true;
}

} // namespace brkn::proxy
