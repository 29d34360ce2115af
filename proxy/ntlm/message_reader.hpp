// One side of a Brknntlm connection as it is read: the bytes received and not yet used, heads
// found and parsed in them by the proxies' shared head reader (proxy/common/http_head) and bodies
// followed by their framing (body_cursor), every read under the session's deadline. Holds no
// memory while nothing waits in it and release() was called.
#pragma once

#include "asio.hpp"
#include "chunked.hpp"
#include "deadline.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace brkn::ntlm {

class message_reader {
public:
    // How reading a head ended.
    enum class head_end {
        head,      // a complete head is here
        closed,    // the socket failed, timed out or was closed before a head was complete
        cut,       // the stream ended within a head
        too_large, // the head grew past its limit
    };
    // Reads until the bytes here begin with a complete head and returns it (valid until the next
    // read or consume()). All of it must arrive within `timeout` under `dl`; without `dl` the
    // caller bounds the wait. The first read takes up to `first_read` bytes, later ones grow with
    // the head: small for a client that may stall, a whole buffer for a parent's answer, which
    // mostly arrives with its body at once.
    proxy::awaitable<std::string_view> read_head(proxy::tcp::socket& socket, proxy::deadline* dl,
                                                 proxy::clock::duration timeout, std::size_t head_limit,
                                                 std::size_t first_read, proxy::error_code& ec,
                                                 head_end& end);
    // Up to `room` bytes of the body that `cursor` follows into `out`, a chunked body without its
    // framing; reads from the socket only when nothing of the body waits here. 0 once the body is
    // complete; a body the sender ends early or frames wrongly sets `ec`.
    proxy::awaitable<std::size_t> read_body(proxy::tcp::socket& socket, proxy::deadline& dl,
                                            proxy::clock::duration timeout, proxy::body_cursor& cursor,
                                            char* out, std::size_t room, proxy::error_code& ec);

    void consume(std::size_t n);
    std::string_view pending() const { return std::string_view(data_.get() + begin_, end_ - begin_); }
    bool empty() const { return begin_ == end_; }
    // Drops what waits here.
    void clear();
    // Gives the memory back when nothing waits here.
    void release();

private:
    // Room at the end for a read of `most` bytes; commit() counts what the read brought.
    proxy::asio::mutable_buffer prepare(std::size_t most);
    void commit(std::size_t got) { end_ += got; }

    // [begin_, end_) of data_ waits to be used.
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace brkn::ntlm
