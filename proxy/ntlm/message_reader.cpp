/*
 * Buffers one connection's incoming bytes in a single heap array whose unread part is [begin_,
 * end_). Reads land at the end through prepare and commit, and callers take bytes from the front
 * through consume. read_head and read_body both use bytes already waiting before touching the
 * socket, so bytes past one message stay here for the next.
 */
#include "message_reader.hpp"

#include "http_head.hpp"

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstring>

namespace brkn::ntlm {

using proxy::awaitable;
using proxy::error_code;
using proxy::tcp;

proxy::asio::mutable_buffer message_reader::prepare(std::size_t most) {
    // Compacting first means the array grows only when the unread bytes plus the new read do not
    // fit. The new array is sized exactly end_ + most.
    if (begin_ > 0) {
        std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (capacity_ - end_ < most) {
        auto larger = std::make_unique_for_overwrite<char[]>(end_ + most);
        if (end_ > 0)
            std::memcpy(larger.get(), data_.get(), end_);
        data_ = std::move(larger);
        capacity_ = end_ + most;
    }
    return proxy::asio::buffer(data_.get() + end_, most);
}

awaitable<std::string_view> message_reader::read_head(tcp::socket& socket, proxy::deadline* dl,
                                                      proxy::clock::duration timeout, std::size_t head_limit,
                                                      std::size_t first_read, error_code& ec, head_end& end) {
    const auto until = proxy::clock::now() + timeout;
    std::size_t searched = 0;
    for (;;) {
        const std::string_view waiting = pending();
        if (const std::size_t length = proxy::find_head_end(waiting, searched)) {
            end = length > head_limit ? head_end::too_large : head_end::head;
            co_return end == head_end::head ? waiting.substr(0, length) : std::string_view();
        }
        if (waiting.size() >= head_limit) {
            end = head_end::too_large;
            co_return std::string_view();
        }
        searched = waiting.size();
        if (dl)
            dl->arm(until - proxy::clock::now(), socket);
        // The check above keeps waiting below head_limit, so the subtraction cannot wrap. Each
        // read asks for at least first_read bytes and at least as many as already wait, so full
        // reads roughly double. With first_read 512 and a limit of 8192, reads take 512, 512,
        // 1024, 2048, then 4096.
        const auto room =
            prepare(std::min(std::max(first_read, waiting.size()), head_limit - waiting.size()));
        commit(co_await socket.async_read_some(room, proxy::nothrow(ec)));
        if (ec) {
            // End of stream with bytes waiting means a head was cut off partway. With nothing
            // waiting it counts as a plain close, like any other error.
            end = ec == proxy::asio::error::eof && !empty() ? head_end::cut : head_end::closed;
            co_return std::string_view();
        }
    }
}

namespace {

// After a read for a body: true when the body's reading ends here. A close ends a body that runs
// until close without an error; any other error, or a close inside a framed body, stays in ec.
bool read_ended(error_code& ec, proxy::body_cursor& cursor) {
    if (ec == proxy::asio::error::eof) {
        cursor.finish_at_close();
        if (cursor.done())
            ec = {};
        return true;
    }
    return static_cast<bool>(ec);
}

} // namespace

awaitable<std::size_t> message_reader::read_body(tcp::socket& socket, proxy::deadline& dl,
                                                 proxy::clock::duration timeout, proxy::body_cursor& cursor,
                                                 char* out, std::size_t room, error_code& ec) {
    while (!cursor.done()) {
        // With nothing buffered and an unchunked body, reading straight into out saves a copy.
        // cursor.take reports how many of the bytes belong to this body.
        if (empty() && !cursor.dechunks()) {
            // Straight into `out`; bytes past the body's end wait here for the next message.
            dl.arm(timeout, socket);
            const std::size_t n =
                co_await socket.async_read_some(proxy::asio::buffer(out, room), proxy::nothrow(ec));
            if (read_ended(ec, cursor))
                co_return 0;
            const std::size_t used = cursor.take(std::string_view(out, n));
            if (used < n) {
                const auto rest = prepare(n - used);
                std::memcpy(rest.data(), out + used, n - used);
                commit(n - used);
            }
            if (used > 0)
                co_return used;
            continue;
        }
        if (!empty()) {
            // At most room bytes are offered. For a chunked body the cursor's payload is copied
            // out rather than the raw bytes, while consume still drops every raw byte the cursor
            // took.
            const std::string_view available = pending().substr(0, room);
            const std::size_t used = cursor.take(available);
            if (cursor.failed()) {
                ec = make_error_code(boost::system::errc::bad_message);
                co_return 0;
            }
            const std::string_view payload =
                cursor.dechunks() ? std::string_view(cursor.payload()) : available.substr(0, used);
            std::memmove(out, payload.data(), payload.size());
            consume(used);
            if (!payload.empty())
                co_return payload.size();
            continue;
        }
        dl.arm(timeout, socket);
        const auto free = prepare(room);
        commit(co_await socket.async_read_some(free, proxy::nothrow(ec)));
        if (read_ended(ec, cursor))
            co_return 0;
    }
    co_return 0;
}

void message_reader::consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_)
        clear();
}

void message_reader::clear() {
    begin_ = end_ = 0;
}

// Only an empty reader frees its array, so bytes waiting for the next message are kept.
void message_reader::release() {
    if (empty()) {
        clear();
        data_.reset();
        capacity_ = 0;
    }
}

} // namespace brkn::ntlm
