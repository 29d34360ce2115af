// proxy_session: one plain request forwarded through the upstream pool and its response relayed.
#include "proxy_session.hpp"

#include "options.hpp"
#include "socket_io.hpp"

namespace brkn::proxy {

namespace {

bool expects_continue(const request_head& request) {
    const auto* expect = request.field("expect");
    return expect && request.version == 11 && request.framing != body_framing::none &&
           iequals(*expect, "100-continue");
}

} // namespace

awaitable<proxy_session::relay_result> proxy_session::relay_request_body(const request_head& request,
                                                                         tcp::socket& upstream) {
    body_cursor cursor(request.framing, request.content_length);
    auto& in = from_client_;
    auto& pool = service_.buffers();
    error_code ec;
    while (!cursor.done()) {
        if (in.empty()) {
            in.begin = in.end = 0;
            // A body moves faster through a pooled block; the client sets the pace, so it leaves
            // the reserve alone, and without a block it goes on through the small buffer.
            if (!in.room.pooled())
                in.room.enlarge(pool, transfer_buffer::client_reserve(pool), 0);
            dl_.arm(settings_.timeouts.client_io, client_);
            in.end =
                co_await client_.async_read_some(asio::buffer(in.room.data(), in.room.size()), nothrow(ec));
            if (ec)
                co_return relay_result::sender_failed;
        }
        const auto n = cursor.take(in.view());
        if (cursor.failed())
            co_return relay_result::malformed;
        dl_.arm(settings_.timeouts.server_io, upstream);
        co_await write_all(upstream, {in.room.data() + in.begin, n}, {}, ec);
        if (ec)
            co_return relay_result::receiver_failed;
        in.begin += n;
    }
    co_return relay_result::ok;
}

awaitable<proxy_session::head_read> proxy_session::read_response_head(tcp::socket& upstream, inbox& in,
                                                                      bool head_request, response_head& out,
                                                                      head_error& error, bool& received) {
    std::size_t searched = 0;
    for (;;) {
        if (!in.empty()) {
            if (const auto length = find_head_end(in.view(), searched)) {
                error = parse_response_head(in.view().substr(0, length), head_request, out);
                in.begin += length;
                co_return head_read::parsed;
            }
            searched = in.end - in.begin;
        }
        in.compact();
        if (in.full()) {
            if (in.room.pooled()) {
                error = head_error::too_large;
                co_return head_read::parsed;
            }
            if (!in.room.enlarge(service_.buffers(), 0, in.end))
                co_return head_read::no_room;
        }
        // More of a head that has begun to arrive: the sender may be holding it back until what it
        // sent so far is acknowledged.
        if (received)
            quick_ack(upstream);
        error_code ec;
        dl_.arm(settings_.timeouts.server_io, upstream);
        const auto n = co_await upstream.async_read_some(
            asio::buffer(in.room.data() + in.end, in.room.size() - in.end), nothrow(ec));
        if (ec)
            co_return head_read::closed;
        received = true;
        in.end += n;
    }
}

awaitable<proxy_session::relay_result> proxy_session::relay_response_body(tcp::socket& upstream, inbox& in,
                                                                          body_cursor& cursor,
                                                                          std::string_view head) {
    error_code ec;
    std::string_view first = head; // the head goes out together with the body bytes that came with it
    bool short_read = true;
    for (;;) {
        // Passed on without a trip through the loop when the client takes it at once, as it mostly does.
        const auto n = cursor.take(in.view());
        const std::string_view body =
            cursor.dechunks() ? std::string_view(cursor.payload()) : in.view().substr(0, n);
        in.begin += n;
        if (!first.empty() || !body.empty()) {
            const auto rest = write_client_now(first, body, ec);
            if (!rest.empty())
                co_await write_unsent(client_, rest, ec);
            if (ec)
                co_return relay_result::receiver_failed;
        }
        first = {};
        if (cursor.done())
            break;
        if (cursor.failed())
            co_return relay_result::malformed;
        // See read_response_head; bulk reads are left to the normal acknowledgements.
        if (short_read)
            quick_ack(upstream);
        in.begin = in.end = 0;
        dl_.arm(settings_.timeouts.server_io, upstream);
        in.end = co_await upstream.async_read_some(asio::buffer(in.room.data(), in.room.size()), nothrow(ec));
        if (ec == asio::error::eof) {
            cursor.finish_at_close();
            co_return cursor.done() ? relay_result::ok : relay_result::sender_failed;
        }
        if (ec)
            co_return relay_result::sender_failed;
        short_read = in.end < in.room.size() / 4;
    }
    co_return cursor.failed() ? relay_result::malformed : relay_result::ok;
}

awaitable<proxy_session::exchange_end> proxy_session::forward(const request_head& request,
                                                              const proxy_target& target) {
    const auto& t = settings_.timeouts;
    auto& pool = service_.pool();
    build_upstream_request(request, target, settings_.rules, heads_->upstream);
    const std::string& upstream_head = heads_->upstream;
    const bool head_request = request.method == "HEAD";
    const bool may_retry = request.framing == body_framing::none;

    // A request waiting for a slot or for its response holds no buffer it does not need.
    if (request.framing == body_framing::none)
        release_inbox_if_empty();
    inbox from_server;

    std::unique_ptr<upstream_connection> upstream;
    response_head& response = heads_->response;
    for (int attempt = 0;; ++attempt) {
        acquire_options options;
        options.fresh_only = attempt > 0;
        options.may_retry = may_retry && attempt == 0;
        options.client = &client_;
        auto acquired = pool.take_idle_now(target, options);
        if (!acquired.connection)
            acquired = co_await pool.acquire(target, dl_, options);
        if (!acquired.connection) {
            if (!acquired.client_left)
                co_await send_error(acquired.status, acquired.message);
            co_return exchange_end::close;
        }
        upstream = std::move(acquired.connection);
        error_code ec;
        dl_.arm(t.server_io, upstream->socket);
        const auto rest = write_now(upstream->socket, upstream_head, {}, ec);
        if (!rest.empty())
            co_await write_unsent(upstream->socket, rest, ec);
        if (!ec && expects_continue(request) && !co_await write_client("HTTP/1.1 100 Continue\r\n\r\n")) {
            dl_.disarm();
            pool.discard(std::move(upstream));
            co_return exchange_end::close;
        }
        if (!ec && request.framing != body_framing::none) {
            const auto sent = co_await relay_request_body(request, upstream->socket);
            if (sent != relay_result::ok) {
                dl_.disarm();
                pool.discard(std::move(upstream));
                if (sent == relay_result::malformed)
                    co_await send_error(400, "The request body is not validly chunked.");
                else if (sent == relay_result::receiver_failed)
                    co_await send_error(502, "The connection to " + target.authority +
                                                 " failed while sending the request.");
                co_return exchange_end::close;
            }
        }
        // The response moves through a pooled block, or a small buffer while the pool is exhausted.
        if (!ec && !from_server.room)
            from_server.room.take(service_.buffers());
        bool received = false;
        head_error error = head_error::none;
        head_read read = ec ? head_read::closed : head_read::parsed;
        do {
            if (read == head_read::parsed && error == head_error::none)
                read = co_await read_response_head(upstream->socket, from_server, head_request, response,
                                                   error, received);
            if (read == head_read::parsed && error == head_error::none && response.status / 100 == 1 &&
                response.status != 101) {
                // Interim responses (e.g. 103) reach HTTP/1.1 clients; the final one follows.
                if (request.version == 11 &&
                    !co_await write_client(build_interim_response(response, settings_.rules))) {
                    dl_.disarm();
                    pool.discard(std::move(upstream));
                    co_return exchange_end::close;
                }
                continue;
            }
            break;
        } while (true);
        if (read == head_read::parsed && error == head_error::none && response.status != 101)
            break;
        const bool timed_out = dl_.expired();
        dl_.disarm();
        pool.discard(std::move(upstream));
        // A reused connection that the server closed just before our request gets one retry, never on
        // an idle connection (a new one, or at max_slots one handed straight on from an exchange).
        if (acquired.reused && !received && !timed_out && may_retry && attempt == 0) {
            from_server.begin = from_server.end = 0;
            continue;
        }
        const std::string server = "The server " + target.authority;
        if (timed_out)
            co_await send_error(504, server + " did not answer in time.");
        else if (read == head_read::no_room)
            co_await send_error(503, "The proxy is busy; please try again.");
        else if (read == head_read::closed)
            co_await send_error(502, server + " closed the connection without a response.");
        else if (error == head_error::too_large)
            co_await send_error(502, server + " sent a response head larger than 64 KiB.");
        else if (error == head_error::unframed_transfer_coding)
            co_await send_error(502,
                                server + " sent a response whose Transfer-Encoding does not end in chunked.");
        else
            co_await send_error(502, server + " sent an invalid response.");
        co_return exchange_end::close;
    }

    // HTTP/1.0 clients cannot take chunked bodies: those are passed on without framing, and the
    // end of the body is then the end of the connection.
    const bool dechunk = request.version == 10 && response.framing == body_framing::chunked;
    client_response_form form;
    form.http10 = request.version == 10;
    form.dechunk = dechunk;
    form.keep_alive = request.keep_alive && !dechunk && response.framing != body_framing::until_close;
    build_client_response(response, settings_.rules, form, heads_->client);
    const std::string& head = heads_->client;
    body_cursor cursor(response.framing, response.content_length, dechunk);
    const auto relayed = co_await relay_response_body(upstream->socket, from_server, cursor, head);
    dl_.disarm();
    if (relayed == relay_result::ok && from_server.empty() && response.framing != body_framing::until_close)
        pool.release(std::move(upstream), response.keep_alive);
    else
        pool.discard(std::move(upstream));
    if (relayed != relay_result::ok)
        co_return exchange_end::close;
    co_return form.keep_alive ? exchange_end::keep_open : exchange_end::close;
}

} // namespace brkn::proxy
