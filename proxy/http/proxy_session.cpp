/*
 * Runs one client connection as a loop: read a request head into the connection's inbox and check
 * it. The session then answers with an error page and closes, opens a CONNECT tunnel, or forwards
 * a plain request and goes round again when the exchange keeps the connection open. The inbox
 * buffer is taken only once a byte is readable and is released between requests when empty. The
 * set of heads is taken per request and given back after it, so an idle connection holds neither.
 * Client reads and writes run under the session's single deadline, rearmed for each phase.
 */
#include "proxy_session.hpp"

#include "error_page.hpp"
#include "options.hpp"
#include "socket_io.hpp"

#include <cstring>
#include <utility>

namespace brkn::proxy {

namespace {

// Plain requests accept only these seven methods, compared case-sensitively; CONNECT is handled
// before this check.
bool plain_method_allowed(std::string_view method) {
    for (std::string_view m : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
        if (method == m)
            return true;
    return false;
}

} // namespace

// Moves the unread bytes to the front so that reads can fill the rest. For example, begin 100 and
// end 150 leave the 50 bytes at 0 to 50.
void proxy_session::inbox::compact() {
    if (begin == 0)
        return;
    std::memmove(room.data(), room.data() + begin, end - begin);
    end -= begin;
    begin = 0;
}

// Gives the buffer back, whatever it holds, and empties the range.
void proxy_session::inbox::clear() {
    room.release();
    begin = end = 0;
}

proxy_session::proxy_session(proxy_service& service, tcp::socket client)
    : service_(service)
    , settings_(service.settings())
    , client_(std::move(client))
    , slot_(service.limit_, client_)
    , dl_(client_.get_executor()) {}

// Between requests an empty inbox gives up its buffer, while bytes of a pipelined next request
// keep it.
void proxy_session::release_inbox_if_empty() {
    if (from_client_.empty())
        from_client_.clear();
}

void proxy_session::give_back_heads() {
    service_.heads().give_back(std::move(heads_));
}

awaitable<void> proxy_session::run() {
    for (;;) {
        head_error error = head_error::none;
        const auto read = co_await read_request_head(error);
        // Per head_read, closed covers a client that stalled as well as one that closed, and
        // either ends the session without a reply.
        if (read == head_read::closed)
            break;
        // The head's deadline is for the head: a request waiting in line for an upstream connection
        // waits until one comes or its client leaves.
        dl_.disarm();
        if (read == head_read::no_room) {
            co_await send_error(503, "The proxy is busy; please try again.");
            break;
        }
        if (error == head_error::too_large) {
            co_await send_error(431, "The request head is larger than 64 KiB.");
            break;
        }
        if (error == head_error::unframed_transfer_coding) {
            co_await send_error(400, "The request's Transfer-Encoding does not end in chunked.");
            break;
        }
        if (error != head_error::none) {
            co_await send_error(400, "The request could not be understood.");
            break;
        }
        const request_head& request = heads_->request;
        if (request.method == "CONNECT") {
            const auto target = parse_connect_target(request.target);
            if (!target) {
                co_await send_error(400, "CONNECT needs a host and a port.");
            } else if (!settings_.tunnel_ports.contains(target->port)) {
                co_await send_error(403,
                                    "Tunnels to port " + std::to_string(target->port) + " are not allowed.");
            } else {
                give_back_heads(); // a tunnel may last for hours
                co_await open_tunnel(*target);
            }
            break;
        }
        if (!plain_method_allowed(request.method)) {
            co_await send_error(405, "The method " + request.method + " is not supported by this proxy.");
            break;
        }
        const auto target = parse_absolute_target(request.target);
        if (!target) {
            co_await send_error(400, "This is a proxy: requests need an absolute http:// address.");
            break;
        }
        if (!settings_.allowed_ports.contains(target->port)) {
            co_await send_error(403,
                                "Requests to port " + std::to_string(target->port) + " are not allowed.");
            break;
        }
        // keep_open loops to read the next request on the same connection, and anything already in
        // the inbox is the start of that request.
        if (co_await forward(request, *target) == exchange_end::close)
            break;
        release_inbox_if_empty();
        give_back_heads();
    }
    // Every exit from the loop passes here, so heads still held after an early break are returned.
    give_back_heads();
    error_code ignored;
    // The send side is shut down before closing, so any page already written is followed by an
    // orderly end.
    client_.shutdown(tcp::socket::shutdown_send, ignored);
    client_.close(ignored);
}

awaitable<proxy_session::head_read> proxy_session::read_request_head(head_error& error) {
    auto& in = from_client_;
    auto& pool = service_.buffers();
    // Until its head is in, this connection may give way to a new one (connection_limit).
    const connection_limit::slot::waiting displaceable(slot_);
    // searched counts the bytes already scanned for the head's end, so each new read resumes the
    // search instead of rescanning the whole head.
    std::size_t searched = 0;
    bool started = false;
    bool readable = false; // the socket was just reported readable: read without waiting
    for (;;) {
        if (!in.empty()) {
            // The bytes past length stay in the inbox as the start of the body or of the next
            // request.
            if (const auto length = find_head_end(in.view(), searched)) {
                // heads_ is normally null here because run gives the heads back after each
                // exchange; a set is taken only once a full head is in.
                if (!heads_)
                    heads_ = service_.heads().take();
                error = parse_request_head(in.view().substr(0, length), heads_->request);
                in.begin += length;
                co_return head_read::parsed;
            }
            searched = in.end - in.begin;
            if (!started) {
                // From its first byte the whole head must arrive within a short time, however
                // slowly it trickles: a stalled client must not hold its buffer for long.
                started = true;
                dl_.arm(settings_.timeouts.head, client_);
            }
        }
        error_code ec;
        if (!in.room) {
            // Wait without a buffer: an idle connection costs no buffer memory. A head then
            // starts in a small buffer of the connection's own, never in the shared pool.
            dl_.arm(settings_.timeouts.client_idle, client_);
            co_await client_.async_wait(tcp::socket::wait_read, nothrow(ec));
            if (ec)
                co_return head_read::closed;
            in.room.take_small(pool);
            in.begin = in.end = 0;
            readable = true;
        }
        in.compact();
        // A pooled buffer means the head has already outgrown the small one once. A full pooled
        // buffer is therefore too_large, reported as parsed so that run sends 431.
        if (in.full()) {
            if (in.room.pooled()) {
                error = head_error::too_large;
                co_return head_read::parsed;
            }
            // Otherwise the small buffer is enlarged from the pool, keeping its in.end bytes and
            // subject to client_reserve. A failure gives no_room and a 503.
            if (!in.room.enlarge(pool, transfer_buffer::client_reserve(pool), in.end))
                co_return head_read::no_room;
        }
        // Before a head's first byte the idle timeout applies; once the head has started, the head
        // deadline armed above stays as it is.
        if (!started)
            dl_.arm(settings_.timeouts.client_idle, client_);
        const auto room = asio::buffer(in.room.data() + in.end, in.room.size() - in.end);
        // Right after a readiness wait the read is tried without suspending. It falls back to an
        // asynchronous read when nothing is there after all.
        std::size_t n = readable ? read_now(client_, room, ec) : 0;
        if (!readable || ec == asio::error::would_block)
            n = co_await client_.async_read_some(room, nothrow(ec));
        readable = false;
        if (ec)
            co_return head_read::closed; // a client that closes between requests (or mid-head) leaves
        in.end += n;
    }
}

// Arms the client write deadline and writes what the socket takes at once; finishing the unsent
// rest is left to the caller.
unsent proxy_session::write_client_now(std::string_view a, std::string_view b, error_code& ec) {
    dl_.arm(settings_.timeouts.client_io, client_);
    return write_now(client_, a, b, ec);
}

// Returns true only when neither the immediate write nor the awaited rest reported an error.
awaitable<bool> proxy_session::write_client(std::string_view a, std::string_view b) {
    error_code ec;
    const auto rest = write_client_now(a, b, ec);
    if (!rest.empty())
        co_await write_unsent(client_, rest, ec);
    co_return !ec;
}

awaitable<void> proxy_session::send_error(int status, std::string_view text) {
    co_await write_client(error_response(status, text, settings_.proxy_name));
}

} // namespace brkn::proxy
