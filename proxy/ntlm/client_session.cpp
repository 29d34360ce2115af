// client_session, the client's side: reading requests, answering them, relaying the parent's
// answers and tunnels back. The parent's side is in client_session_parent.cpp, the 407
// handshakes in client_session_auth.cpp.
#include "client_session.hpp"

#include "framing.hpp"
#include "relay.hpp"

#include <boost/asio/write.hpp>

#include <sstream>

namespace brkn::ntlm {
namespace {

// A client's head grows its buffer, outside any pool, until it is complete. Tor's longest (a
// directory request naming many digests) stays under 5 KiB; a tighter limit keeps clients that
// stall in long heads from holding much.
constexpr std::size_t request_head_limit = 16 * 1024;

// The client's connection can carry another request only if this one was read to its end.
bool client_may_continue(http::request_parser<http::buffer_body>& request) {
    return request.get().keep_alive() && request.is_done();
}

} // namespace

bool client_session::has_body(const request_parser& request) {
    return request.get().method() != http::verb::connect &&
           (request.chunked() || request.content_length().value_or(0) > 0);
}

bool client_session::parent_keeps(const response_parser& response) {
    return response.get().keep_alive() && !beast::iequals(response.get()["Proxy-Connection"], "close");
}

client_session::client_session(ntlm_server& server, tcp::socket client)
    : server_(server)
    , client_(std::move(client))
    , slot_(server.limit(), client_.socket()) {}

awaitable<void> client_session::run() {
    const timeouts& limits = server_.config().limits;
    bool first = true;
    for (;;) {
        request_parser request;
        request.header_limit(request_head_limit);
        request.body_limit(no_body_limit);
        error_code ec;
        {
            // Until its head is in, this connection may give way to a new one (connection_limit).
            const proxy::connection_limit::slot::waiting displaceable(slot_);
            if (client_buffer_.size() == 0 &&
                !co_await wait_for_request(first ? limits.io : limits.client_idle))
                break;
            first = false;
            // From its first byte, a head must arrive quickly: a stalled client is not kept for long.
            client_.expires_after(limits.head);
            co_await http::async_read_header(client_, client_buffer_, request, nothrow(ec));
        }
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
            break;
        if (ec) {
            {
                const std::string text = "Brknntlm: malformed request: " + ec.message();
                co_await send_error(http::status::bad_request, text);
            }
            break;
        }
        take_buffers(has_body(request));
        const outcome end = co_await serve(request);
        release_buffers();
        if (end == outcome::close)
            break;
    }
    error_code ignored;
    client_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    client_.close();
    drop_parent();
}

awaitable<bool> client_session::wait_for_request(std::chrono::steady_clock::duration limit) {
    // The socket itself is waited on, so an idle connection holds no buffer; a timer ends the
    // wait. The flag keeps a timer that fired as the wait ended from touching a later read.
    auto waiting = std::make_shared<bool>(true);
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    timer.async_wait([this, waiting](error_code ec) {
        if (!ec && *waiting)
            client_.socket().cancel(ec);
    });
    error_code ec;
    co_await client_.socket().async_wait(tcp::socket::wait_read, nothrow(ec));
    *waiting = false;
    co_return !ec;
}

void client_session::take_buffers(bool body) {
    // A pooled block when one is free, else a small buffer: nobody waits for memory. The Beast
    // buffers read as much as they have room for, so they get as much room as scratch_.
    scratch_.take(server_.buffers());
    if (body)
        client_buffer_.reserve(scratch_.size());
    if (parent_.stream)
        parent_.buffer.reserve(scratch_.size());
}

void client_session::release_buffers() {
    scratch_.release();
    if (client_buffer_.size() == 0)
        client_buffer_.shrink_to_fit();
    if (parent_.buffer.size() == 0)
        parent_.buffer.shrink_to_fit();
}

awaitable<client_session::outcome> client_session::serve(request_parser& request) {
    const proxy_config& config = server_.config();
    auto& in = request.get();
    const bool connect = in.method() == http::verb::connect;
    if (!connect && !beast::iequals(in.target().substr(0, 7), "http://")) {
        {
            const std::string text = "Brknntlm: a proxy request needs an absolute http:// URI";
            co_await send_error(http::status::bad_request, text);
        }
        co_return outcome::close;
    }
    if (unframed_request(request)) {
        {
            const std::string text = "Brknntlm: the request's Transfer-Encoding does not end in chunked";
            co_await send_error(http::status::bad_request, text);
        }
        co_return outcome::close;
    }
    const bool body = has_body(request);

    // The body is read here, ahead of the parent, so an Expect is answered here.
    if (body && beast::iequals(in[http::field::expect], "100-continue")) {
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        error_code ec;
        client_.expires_after(config.limits.io);
        co_await asio::async_write(client_, asio::buffer(go_on.data(), go_on.size()), nothrow(ec));
        if (ec)
            co_return outcome::close;
    }

    request_message out;
    out.base() = in.base();
    out.erase(http::field::proxy_authorization);
    out.erase(http::field::expect);
    out.erase("Proxy-Connection");
    keep_framing_fields(out);
    // The parent connection must outlive the request for NTLM; the client's wish applies to our
    // answer to it instead.
    out.keep_alive(true);

    held_body held(&server_);
    held.rest_in_client = body;
    if (body && !parent_.ntlm_authenticated) {
        const error_code held_error = co_await hold_body(request, held);
        if (held_error) {
            // A body that breaks its framing is refused; a client that left reads nothing anyway.
            const std::string text = "Brknntlm: the request body could not be read: " + held_error.message();
            co_await send_error(http::status::bad_request, text);
            co_return outcome::close;
        }
        if (!held.rest_in_client) {
            out.chunked(false);
            out.content_length(held.bytes.size());
        }
    }

    // Never any credentials ahead of the parent's 407: only a challenge says which scheme it wants.
    const bool head_request = in.method() == http::verb::head;
    auto first = co_await exchange(out, held, held.rest_in_client ? &request : nullptr, head_request,
                                   !held.rest_in_client);
    if (!first.response) {
        co_await send_error(http::status::bad_gateway, first.failure);
        co_return outcome::close;
    }
    if (first.response->get().result() != http::status::proxy_authentication_required)
        co_return co_await finish(request, *first.response);
    co_return co_await authenticate(request, out, held, *first.response);
}

awaitable<client_session::outcome>
client_session::pass_refusal(request_parser& request, response_parser& response, std::string_view why) {
    server_.log("parent proxy " + server_.parent_name() + " " + std::string(why) +
                " (407 passed to the client)");
    co_return co_await relay_response(response, client_may_continue(request));
}

awaitable<client_session::outcome> client_session::finish(request_parser& request,
                                                          response_parser& response) {
    if (request.get().method() == http::verb::connect && response.get().result_int() / 100 == 2)
        co_return co_await open_tunnel(response);
    co_return co_await relay_response(response, client_may_continue(request));
}

awaitable<error_code> client_session::hold_body(request_parser& request, held_body& held) {
    // Each piece is counted against the replay budget before it is read, so that all connections
    // together never hold more than the budget.
    error_code ec;
    while (!request.is_done() && held.bytes.size() < server_.config().replay_limit) {
        const std::size_t room = std::min(scratch_.size(), server_.replay_room());
        if (room == 0)
            break;
        server_.hold(room);
        auto& in = request.get().body();
        in.data = scratch_.data();
        in.size = room;
        client_.expires_after(server_.config().limits.io);
        co_await http::async_read(client_, client_buffer_, request, nothrow(ec));
        if (ec == http::error::need_buffer)
            ec = {};
        const std::size_t got = room - in.size;
        server_.unhold(room - got);
        if (ec)
            co_return ec;
        held.bytes.append(scratch_.data(), got);
    }
    held.rest_in_client = !request.is_done();
    co_return error_code{};
}

awaitable<client_session::outcome> client_session::relay_response(response_parser& response,
                                                                  bool client_keep_alive) {
    auto& message = response.get();
    const bool parent_reusable = parent_keeps(response) && !response.need_eof() && !parent_.broken;
    const bool keep = client_keep_alive && !response.need_eof();
    keep_framing_fields(message);
    message.keep_alive(keep);

    const auto io = server_.config().limits.io;
    http::response_serializer<http::buffer_body> serializer(message);
    error_code ec;
    do {
        auto& piece = message.body();
        if (!response.is_done()) {
            piece.data = scratch_.data();
            piece.size = scratch_.size();
            parent_.stream->expires_after(io);
            co_await http::async_read(*parent_.stream, parent_.buffer, response, nothrow(ec));
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec) {
                // The client has part of the answer already; it sees the cut as a closed connection.
                server_.log("parent proxy " + server_.parent_name() +
                            " broke off a response: " + ec.message());
                drop_parent();
                co_return outcome::close;
            }
            piece.size = scratch_.size() - piece.size;
            piece.data = scratch_.data();
            piece.more = !response.is_done();
        } else {
            piece.data = nullptr;
            piece.size = 0;
            piece.more = false;
        }
        client_.expires_after(io);
        co_await http::async_write(client_, serializer, nothrow(ec));
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec) {
            drop_parent();
            co_return outcome::close;
        }
    } while (!serializer.is_done());

    if (!parent_reusable)
        drop_parent();
    co_return keep ? outcome::keep_open : outcome::close;
}

awaitable<client_session::outcome> client_session::open_tunnel(response_parser& response) {
    std::ostringstream head;
    head << response.get().base();
    const std::string text = head.str();
    error_code ec;
    client_.expires_after(server_.config().limits.io);
    co_await asio::async_write(client_, asio::buffer(text), nothrow(ec));
    // Bytes that arrived with the heads belong to the tunnel.
    if (!ec && parent_.buffer.size() > 0)
        co_await asio::async_write(client_, parent_.buffer.data(), nothrow(ec));
    if (!ec && client_buffer_.size() > 0) {
        parent_.stream->expires_after(server_.config().limits.io);
        co_await asio::async_write(*parent_.stream, client_buffer_.data(), nothrow(ec));
    }
    if (ec) {
        drop_parent();
        co_return outcome::close;
    }
    parent_.buffer.clear();
    client_buffer_.clear();
    release_buffers();
    client_.expires_never();
    parent_.stream->expires_never();
    co_await proxy::tunnel(client_.socket(), parent_.stream->socket(), server_.buffers(),
                           server_.config().limits.tunnel_idle, &server_.pipes());
    drop_parent();
    co_return outcome::close;
}

awaitable<void> client_session::send_error(http::status status, const std::string& text) {
    http::response<http::string_body> res(status, 11);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::server, "Brknntlm");
    res.keep_alive(false);
    res.body() = text + "\n";
    res.prepare_payload();
    error_code ec;
    client_.expires_after(server_.config().limits.io);
    co_await http::async_write(client_, res, nothrow(ec));
}

} // namespace brkn::ntlm
