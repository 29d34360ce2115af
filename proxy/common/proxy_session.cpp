/*
 * Serves one client connection of the proxy as a coroutine. run reads request heads one after
 * another, answers bad or disallowed ones with an error page, hands CONNECT to open_tunnel and
 * other requests to forward. forward takes an upstream connection from the pool, sends the rebuilt
 * head and the request body, reads the response head, passing interim ones on, and relays the
 * body. It then returns the connection to the pool or discards it. The inbox from_client_ keeps
 * bytes read past one step, such as a body's start or a pipelined request, for the next step.
 */
#include "proxy_session.hpp"

#include "error_page.hpp"
#include "options.hpp"
#include "relay.hpp"

#include <boost/asio/write.hpp>

#include <array>
#include <cstring>

namespace brkn::proxy {

namespace {

// Only these methods are forwarded; anything else, apart from CONNECT which run checks first, gets
// 405.
bool plain_method_allowed(std::string_view method)
{
    for (std::string_view m : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
        if (method == m)
            return true;
    return false;
}

// A 100 Continue is owed only to an HTTP/1.1 request that has a body and asks for it with Expect:
// 100-continue, compared without regard to case.
bool expects_continue(const request_head& request)
{
    const auto* expect = request.field("expect");
    return expect && request.version == 11 && request.framing != body_framing::none &&
           iequals(*expect, "100-continue");
}

std::string interim_head(const response_head& response)
{
    // Always written as HTTP/1.1 with the server's fields as they came; forward sends it only to
    // HTTP/1.1 clients.
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.fields)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    return out;
}

}  // namespace

void proxy_session::inbox::compact()
{
    if (begin == 0)
        return;
    // Moves the unread bytes [begin, end) to the front so the block's tail is free for the next
    // read: begin 100, end 160 becomes begin 0, end 60.
    std::memmove(block.data(), block.data() + begin, end - begin);
    end -= begin;
    begin = 0;
}

proxy_session::proxy_session(proxy_service& service, tcp::socket client)
    : service_(service), settings_(service.settings()), client_(std::move(client)), dl_(client_.get_executor())
{
    // The service's session count rises here and falls in the destructor, so it follows the life
    // of each session object.
    ++service_.sessions_;
}

proxy_session::~proxy_session() { --service_.sessions_; }

void proxy_session::release_inbox_if_empty()
{
    // The buffer goes only when no unread byte remains, so a pipelined request already received is
    // kept.
    if (from_client_.empty()) {
        from_client_.block.reset();
        from_client_.begin = from_client_.end = 0;
    }
}

awaitable<void> proxy_session::run()
{
    // Each pass handles one request. Every error answer and every CONNECT ends the connection;
    // another head is read only after a forwarded exchange that ends keep_open.
    for (;;) {
        request_head request;
        bool closed = false;
        const auto error = co_await read_request_head(request, closed);
        if (closed)
            break;
        // too_large means the head filled the whole buffer block without ending.
        if (error == head_error::too_large) {
            co_await send_error(431, "The request head is larger than 64 KiB.");
            break;
        }
        if (error != head_error::none) {
            co_await send_error(400, "The request could not be understood.");
            break;
        }
        if (request.method == "CONNECT") {
            const auto target = parse_connect_target(request.target);
            if (!target) {
                co_await send_error(400, "CONNECT needs a host and a port.");
            } else if (!settings_.tunnel_ports.contains(target->port)) {
                co_await send_error(403, "Tunnels to port " + std::to_string(target->port) + " are not allowed.");
            } else {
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
            co_await send_error(403, "Requests to port " + std::to_string(target->port) + " are not allowed.");
            break;
        }
        if (co_await forward(request, *target) == exchange_end::close)
            break;
        // Between requests the buffer is let go if nothing more is queued, so an idle connection
        // holds none.
        release_inbox_if_empty();
    }
    error_code ignored;
    client_.shutdown(tcp::socket::shutdown_send, ignored);
    client_.close(ignored);
}

awaitable<head_error> proxy_session::read_request_head(request_head& head, bool& closed)
{
    auto& in = from_client_;
    // searched is handed to find_head_end as the length already looked at without finding an end.
    std::size_t searched = 0;
    bool started = false;
    for (;;) {
        if (!in.empty()) {
            if (const auto length = find_head_end(in.view(), searched)) {
                const auto error = parse_request_head(in.view().substr(0, length), head);
                // Bytes after the head stay in the inbox for the body or the next request.
                in.begin += length;
                co_return error;
            }
            searched = in.end - in.begin;
            if (!started) {
                // The whole head must arrive within one client_io, however slowly it trickles.
                started = true;
                dl_.arm(settings_.timeouts.client_io, client_);
            }
        }
        error_code ec;
        if (!in.block) {
            // Wait without a buffer: an idle keep-alive connection costs no buffer memory.
            dl_.arm(settings_.timeouts.client_idle, client_);
            co_await client_.async_wait(tcp::socket::wait_read, nothrow(ec));
            if (ec) {
                closed = true;
                co_return head_error::incomplete;
            }
            in.block = co_await service_.buffers().acquire();
            in.begin = in.end = 0;
        }
        in.compact();
        // After compacting, a block that is still full holds only an unfinished head, which
        // therefore cannot fit.
        if (in.end == in.block.size())
            co_return head_error::too_large;
        // Before any byte of this head is in, dl_ is armed with client_idle before each read; once
        // one is, the single client_io arming above is not renewed.
        if (!started)
            dl_.arm(settings_.timeouts.client_idle, client_);
        const auto n = co_await client_.async_read_some(
            asio::buffer(in.block.data() + in.end, in.block.size() - in.end), nothrow(ec));
        if (ec) {
            // A client that closes between requests (or mid-head) simply leaves.
            closed = true;
            co_return head_error::incomplete;
        }
        in.end += n;
    }
}

awaitable<bool> proxy_session::write_client(std::string_view a, std::string_view b)
{
    error_code ec;
    dl_.arm(settings_.timeouts.client_io, client_);
    // Both pieces go out in one gathered write; either may be empty.
    std::array<asio::const_buffer, 2> buffers{asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size())};
    co_await asio::async_write(client_, buffers, nothrow(ec));
    co_return !ec;
}

awaitable<void> proxy_session::send_error(int status, std::string_view text)
{
    co_await write_client(error_response(status, text, settings_.proxy_name));
}

awaitable<void> proxy_session::open_tunnel(const proxy_target& target)
{
    auto outcome = co_await service_.connector().connect(target, connect_purpose::tunnel, dl_,
                                                         settings_.timeouts.connect);
    // When the connect fails, the connector's status and message become the error page.
    if (!outcome.socket) {
        co_await send_error(outcome.status, outcome.message);
        co_return;
    }
    auto& upstream = *outcome.socket;
    error_code ec;
    upstream.set_option(tcp::no_delay(true), ec);
    // Bytes the client sent right behind its CONNECT (e.g. a TLS hello) go first; then the tunnel
    // holds no buffer until data flows.
    if (!from_client_.empty()) {
        dl_.arm(settings_.timeouts.server_io, upstream);
        co_await asio::async_write(upstream, asio::buffer(from_client_.view().data(), from_client_.view().size()),
                                   nothrow(ec));
        if (ec)
            co_return;
    }
    from_client_ = {};
    if (!co_await write_client("HTTP/1.1 200 Connection established\r\n\r\n"))
        co_return;
    // dl_ is disarmed before tunnel, which is given its own tunnel_idle timeout.
    dl_.disarm();
    co_await tunnel(client_, upstream, service_.buffers(), settings_.timeouts.tunnel_idle);
}

awaitable<proxy_session::relay_result> proxy_session::relay_request_body(const request_head& request,
                                                                         tcp::socket& upstream)
{
    // The body is taken first from the inbox, then read straight from the client. Each piece is
    // written upstream as soon as cursor.take accepts it, and n counts only the inbox bytes that
    // belong to this body, so bytes of a following request stay behind.
    body_cursor cursor(request.framing, request.content_length);
    auto& in = from_client_;
    error_code ec;
    while (!cursor.done()) {
        if (in.empty()) {
            // The inbox is empty here, so reading restarts at the block's front.
            in.begin = in.end = 0;
            dl_.arm(settings_.timeouts.client_io, client_);
            in.end = co_await client_.async_read_some(asio::buffer(in.block.data(), in.block.size()), nothrow(ec));
            if (ec)
                co_return relay_result::sender_failed;
        }
        const auto n = cursor.take(in.view());
        if (cursor.failed())
            co_return relay_result::malformed;
        dl_.arm(settings_.timeouts.server_io, upstream);
        co_await asio::async_write(upstream, asio::buffer(in.block.data() + in.begin, n), nothrow(ec));
        if (ec)
            co_return relay_result::receiver_failed;
        in.begin += n;
    }
    co_return relay_result::ok;
}

awaitable<head_error> proxy_session::read_response_head(tcp::socket& upstream, inbox& in, bool head_request,
                                                        response_head& out, bool& received)
{
    std::size_t searched = 0;
    for (;;) {
        if (!in.empty()) {
            if (const auto length = find_head_end(in.view(), searched)) {
                const auto error = parse_response_head(in.view().substr(0, length), head_request, out);
                in.begin += length;
                co_return error;
            }
            searched = in.end - in.begin;
        }
        // As in read_request_head, a block still full after compacting means the response head
        // does not fit.
        in.compact();
        if (in.end == in.block.size())
            co_return head_error::too_large;
        // More of a head that has begun to arrive: the sender may be holding it back until what it
        // sent so far is acknowledged.
        if (received)
            quick_ack(upstream);
        error_code ec;
        dl_.arm(settings_.timeouts.server_io, upstream);
        const auto n = co_await upstream.async_read_some(
            asio::buffer(in.block.data() + in.end, in.block.size() - in.end), nothrow(ec));
        if (ec)
            co_return head_error::incomplete;
        received = true;
        in.end += n;
    }
}

awaitable<proxy_session::relay_result> proxy_session::relay_response_body(tcp::socket& upstream, inbox& in,
                                                                          body_cursor& cursor, std::string_view head)
{
    // The head goes out together with the body bytes that came with it.
    auto pass_on = [&](std::string_view first) -> awaitable<bool> {
        // When the cursor dechunks, the client gets cursor.payload() instead of the raw bytes the
        // cursor took.
        const auto n = cursor.take(in.view());
        const std::string_view body = cursor.dechunks() ? std::string_view(cursor.payload()) : in.view().substr(0, n);
        in.begin += n;
        if (first.empty() && body.empty())
            co_return true;
        co_return co_await write_client(first, body);
    };
    if (!co_await pass_on(head))
        co_return relay_result::receiver_failed;
    error_code ec;
    bool short_read = true;
    while (!cursor.done()) {
        if (cursor.failed())
            co_return relay_result::malformed;
        // See read_response_head; bulk reads are left to the normal acknowledgements.
        if (short_read)
            quick_ack(upstream);
        in.begin = in.end = 0;
        dl_.arm(settings_.timeouts.server_io, upstream);
        in.end = co_await upstream.async_read_some(asio::buffer(in.block.data(), in.block.size()), nothrow(ec));
        // finish_at_close and then done() decide whether the server's close ended the body or cut
        // it short.
        if (ec == asio::error::eof) {
            cursor.finish_at_close();
            co_return cursor.done() ? relay_result::ok : relay_result::sender_failed;
        }
        if (ec)
            co_return relay_result::sender_failed;
        // A read under a quarter of the block counts as short: with a block of 8192 bytes, a read
        // of 1500 (under 2048) is short, so quick_ack comes before the next read.
        short_read = in.end < in.block.size() / 4;
        if (!co_await pass_on({}))
            co_return relay_result::receiver_failed;
    }
    co_return cursor.failed() ? relay_result::malformed : relay_result::ok;
}

awaitable<proxy_session::exchange_end> proxy_session::forward(const request_head& request,
                                                              const proxy_target& target)
{
    const auto& t = settings_.timeouts;
    auto& pool = service_.pool();
    const std::string upstream_head =
        build_upstream_request(request, target, settings_.rules, service_.connector().request_form());
    const bool head_request = request.method == "HEAD";
    // Only a request without a body may be sent twice, since its body is read from the client just
    // once.
    const bool may_retry = request.framing == body_framing::none;

    // A request waiting for a slot or for its response holds no buffer it does not need.
    if (request.framing == body_framing::none)
        release_inbox_if_empty();
    inbox from_server;

    std::unique_ptr<upstream_connection> upstream;
    response_head response;
    // A second pass happens only through the retry below; every other failure returns.
    for (int attempt = 0;; ++attempt) {
        auto acquired = co_await pool.acquire(target, dl_, t.connect, attempt > 0);
        if (!acquired.connection) {
            co_await send_error(acquired.status, acquired.message);
            co_return exchange_end::close;
        }
        upstream = std::move(acquired.connection);
        error_code ec;
        dl_.arm(t.server_io, upstream->socket);
        co_await asio::async_write(upstream->socket, asio::buffer(upstream_head), nothrow(ec));
        // The 100 Continue goes out only after the head has reached the server; if it cannot be
        // written, the upstream connection is dropped.
        if (!ec && expects_continue(request) && !co_await write_client("HTTP/1.1 100 Continue\r\n\r\n")) {
            dl_.disarm();
            pool.discard(std::move(upstream));
            co_return exchange_end::close;
        }
        if (!ec) {
            const auto sent = co_await relay_request_body(request, upstream->socket);
            if (sent != relay_result::ok) {
                dl_.disarm();
                pool.discard(std::move(upstream));
                if (sent == relay_result::malformed)
                    co_await send_error(400, "The request body is not validly chunked.");
                else if (sent == relay_result::receiver_failed)
                    co_await send_error(502, "The connection to " + target.authority + " failed while sending the request.");
                co_return exchange_end::close;
            }
        }
        // The response buffer is taken once and kept across the retry. try_acquire comes first,
        // and acquire waits only when the session holds no client buffer.
        if (!ec && !from_server.block) {
            from_server.block = service_.buffers().try_acquire();
            // Waiting is only safe while holding no other buffer; past the high mark, refuse.
            if (!from_server.block && !from_client_.block)
                from_server.block = co_await service_.buffers().acquire();
            if (!from_server.block) {
                dl_.disarm();
                pool.discard(std::move(upstream));
                co_await send_error(503, "The proxy is busy; please try again.");
                co_return exchange_end::close;
            }
        }
        bool received = false;
        // A failed head write is carried as incomplete, so it takes the same path as a server that
        // closes without answering.
        head_error error = ec ? head_error::incomplete : head_error::none;
        do {
            if (error == head_error::none)
                error = co_await read_response_head(upstream->socket, from_server, head_request, response, received);
            // 101 is not treated as interim: after the loop it counts as a failure and is answered
            // with 502.
            if (error == head_error::none && response.status / 100 == 1 && response.status != 101) {
                // Interim responses (e.g. 103) reach HTTP/1.1 clients; the final one follows.
                if (request.version == 11 && !co_await write_client(interim_head(response))) {
                    dl_.disarm();
                    pool.discard(std::move(upstream));
                    co_return exchange_end::close;
                }
                continue;
            }
            break;
        } while (true);
        if (error == head_error::none && response.status != 101)
            break;
        // timed_out is read before disarm, so the choice of 504 below still knows the cause.
        const bool timed_out = dl_.expired();
        dl_.disarm();
        pool.discard(std::move(upstream));
        // A reused connection that the server closed just before our request gets one fresh retry.
        if (acquired.reused && !received && !timed_out && may_retry && attempt == 0) {
            from_server.begin = from_server.end = 0;
            continue;
        }
        if (timed_out)
            co_await send_error(504, "The server " + target.authority + " did not answer in time.");
        else if (error == head_error::too_large)
            co_await send_error(502, "The server " + target.authority + " sent a response head larger than 64 KiB.");
        else if (error == head_error::malformed || response.status == 101)
            co_await send_error(502, "The server " + target.authority + " sent an invalid response.");
        else
            co_await send_error(502, "The server " + target.authority + " closed the connection without a response.");
        co_return exchange_end::close;
    }

    // HTTP/1.0 clients cannot take chunked bodies: those are passed on without framing, and the
    // end of the body is then the end of the connection.
    const bool dechunk = request.version == 10 && response.framing == body_framing::chunked;
    client_response_form form;
    form.http10 = request.version == 10;
    form.dechunk = dechunk;
    // The client connection stays open only when the client asked for it and the body's end is
    // visible to it: not dechunked for HTTP/1.0 and not read until close.
    form.keep_alive = request.keep_alive && !dechunk && response.framing != body_framing::until_close;
    const std::string head = build_client_response(response, settings_.rules, form);
    body_cursor cursor(response.framing, response.content_length, dechunk);
    const auto relayed = co_await relay_response_body(upstream->socket, from_server, cursor, head);
    dl_.disarm();
    // The upstream connection is reused only when the body ended cleanly, no byte past it arrived,
    // and its end was not the server's close; release is still given response.keep_alive.
    if (relayed == relay_result::ok && from_server.empty() && response.framing != body_framing::until_close)
        pool.release(std::move(upstream), response.keep_alive);
    else
        pool.discard(std::move(upstream));
    if (relayed != relay_result::ok)
        co_return exchange_end::close;
    // A relay failure always closes the client connection; otherwise form.keep_alive decides.
    co_return form.keep_alive ? exchange_end::keep_open : exchange_end::close;
}

}  // namespace brkn::proxy
