// client_session, the client's side: reading requests, answering them, relaying the parent's
// answers and tunnels back. The parent's side is in client_session_parent.cpp, the 407
// handshakes in client_session_auth.cpp.
#include "client_session.hpp"

#include "framing.hpp"
#include "options.hpp"
#include "relay.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <cstdio>
#include <sstream>

namespace brkn::ntlm {
namespace {

// A client's head grows its buffer, outside any pool, until it is complete. Tor's longest (a
// directory request naming many digests) stays under 5 KiB; a tighter limit keeps clients that
// stall in long heads from holding much.
constexpr std::size_t request_head_limit = 16 * 1024;
// Read in steps that start here and grow with the head, so that a client that sends a few bytes
// and stalls holds a small buffer.
constexpr std::size_t request_head_first_read = 512;

// The client's connection can carry another request only if this one was read to its end.
template <class Request>
bool client_may_continue(const Request& request) {
    return request.fields.keep_alive() && request.done();
}

} // namespace

bool client_session::has_body(const request_in& request) {
    return request.head.method != "CONNECT" && request.head.framing != proxy::body_framing::none;
}

bool client_session::parent_keeps(const response_in& response) {
    return response.fields.keep_alive() && !proxy::iequals(response.fields["Proxy-Connection"], "close");
}

client_session::client_session(ntlm_server& server, tcp::socket client)
    : server_(server)
    , client_(std::move(client))
    , slot_(server.limit(), client_) {}

awaitable<void> client_session::run() {
    bool first = true;
    for (;;) {
        request_in request;
        if (!co_await read_request(request, first))
            break;
        first = false;
        take_buffers();
        const outcome end = co_await serve(request);
        release_buffers();
        if (end == outcome::close)
            break;
    }
    disarm();
    error_code ignored;
    client_.shutdown(tcp::socket::shutdown_both, ignored);
    client_.close(ignored);
    drop_parent();
}

awaitable<bool> client_session::read_request(request_in& request, bool first) {
    const timeouts& limits = server_.config().limits;
    // Waiting for a request has its own time limit, which the last write's deadline must not cut short.
    disarm();
    error_code ec;
    message_reader::head_end end{};
    std::string_view head;
    {
        // Until its head is in, this connection may give way to a new one (connection_limit).
        const proxy::connection_limit::slot::waiting displaceable(slot_);
        if (from_client_.empty() && !co_await wait_for_request(first ? limits.io : limits.client_idle))
            co_return false;
        // From its first byte, a head must arrive quickly: a stalled client is not kept for long.
        head = co_await from_client_.read_head(client_, &dl(), limits.head, request_head_limit,
                                               request_head_first_read, ec, end);
    }
    disarm();
    if (end == message_reader::head_end::closed)
        co_return false;
    if (end == message_reader::head_end::head) {
        const auto error = proxy::parse_request_head(head, request.head);
        from_client_.consume(head.size());
        if (error == proxy::head_error::none) {
            auto& fields = request.fields;
            fields.method_string(request.head.method);
            fields.target(request.head.target);
            fields.version(request.head.version);
            for (const auto& [name, value] : request.head.fields)
                fields.insert(name, value);
            request.body = proxy::body_cursor(request.head.framing, request.head.content_length, true);
            co_return true;
        }
        if (error == proxy::head_error::unframed_transfer_coding) {
            const std::string text = "Brknntlm: the request's Transfer-Encoding does not end in chunked";
            co_await send_error(http::status::bad_request, text);
            co_return false;
        }
    }
    const std::string text = std::string("Brknntlm: malformed request: ") +
                             (end == message_reader::head_end::too_large ? "header limit exceeded"
                              : end == message_reader::head_end::cut     ? "partial message"
                                                                         : "bad request head");
    co_await send_error(http::status::bad_request, text);
    co_return false;
}

awaitable<bool> client_session::wait_for_request(clock::duration limit) {
    // The socket itself is waited on, so an idle connection holds no buffer; a timer ends the
    // wait. The flag keeps a timer that fired as the wait ended from touching a later read.
    auto waiting = std::make_shared<bool>(true);
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    timer.async_wait([this, waiting](error_code ec) {
        if (!ec && *waiting)
            client_.cancel(ec);
    });
    error_code ec;
    co_await client_.async_wait(tcp::socket::wait_read, nothrow(ec));
    *waiting = false;
    co_return !ec;
}

void client_session::take_buffers() {
    // A pooled block when one is free, else a small buffer: nobody waits for memory.
    scratch_.take(server_.buffers());
}

void client_session::release_buffers() {
    scratch_.release();
    from_client_.release();
    parent_.reader.release();
}

awaitable<client_session::outcome> client_session::serve(request_in& request) {
    const proxy_config& config = server_.config();
    auto& in = request.fields;
    const bool connect = request.head.method == "CONNECT";
    if (!connect && !proxy::iequals(std::string_view(request.head.target).substr(0, 7), "http://")) {
        {
            const std::string text = "Brknntlm: a proxy request needs an absolute http:// URI";
            co_await send_error(http::status::bad_request, text);
        }
        co_return outcome::close;
    }
    const bool body = has_body(request);

    // The body is read here, ahead of the parent, so an Expect is answered here.
    if (body && proxy::iequals(in[http::field::expect], "100-continue")) {
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        error_code ec;
        dl().arm(config.limits.io, client_);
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
    const bool head_request = request.head.method == "HEAD";
    auto first = co_await exchange(out, held, held.rest_in_client ? &request : nullptr, head_request,
                                   !held.rest_in_client);
    if (!first.response) {
        co_await send_error(http::status::bad_gateway, first.failure);
        co_return outcome::close;
    }
    if (first.response->fields.result() != http::status::proxy_authentication_required)
        co_return co_await finish(request, *first.response);
    co_return co_await authenticate(request, out, held, *first.response);
}

awaitable<client_session::outcome> client_session::pass_refusal(request_in& request, response_in& response,
                                                                std::string_view why) {
    server_.log("parent proxy " + server_.parent_name() + " " + std::string(why) +
                " (407 passed to the client)");
    co_return co_await relay_response(response, client_may_continue(request));
}

awaitable<client_session::outcome> client_session::finish(request_in& request, response_in& response) {
    if (request.head.method == "CONNECT" && response.head.status / 100 == 2)
        co_return co_await open_tunnel(response);
    co_return co_await relay_response(response, client_may_continue(request));
}

awaitable<error_code> client_session::hold_body(request_in& request, held_body& held) {
    // Each piece is counted against the replay budget before it is read, so that all connections
    // together never hold more than the budget.
    error_code ec;
    while (!request.done() && held.bytes.size() < server_.config().replay_limit) {
        const std::size_t room = std::min(scratch_.size(), server_.replay_room());
        if (room == 0)
            break;
        server_.hold(room);
        const std::size_t got = co_await from_client_.read_body(client_, dl(), server_.config().limits.io,
                                                                request.body, scratch_.data(), room, ec);
        server_.unhold(room - got);
        if (ec)
            co_return ec;
        held.bytes.append(scratch_.data(), got);
    }
    held.rest_in_client = !request.done();
    co_return error_code{};
}

awaitable<client_session::outcome> client_session::relay_response(response_in& response,
                                                                  bool client_keep_alive) {
    auto& message = response.fields;
    const bool parent_reusable = parent_keeps(response) && !response.need_eof() && !parent_.broken;
    const bool keep = client_keep_alive && !response.need_eof();
    keep_framing_fields(message);
    message.keep_alive(keep);

    // The head goes out with the first piece of the body.
    const std::string head = head_text(message.base());
    std::string_view unsent_head = head;
    const bool chunked = response.head.framing == proxy::body_framing::chunked;
    const auto io = server_.config().limits.io;
    error_code ec;
    for (;;) {
        std::size_t got = 0;
        if (!response.done()) {
            got = co_await parent_.reader.read_body(*parent_.socket, dl(), io, response.body, scratch_.data(),
                                                    scratch_.size(), ec);
            if (ec) {
                // The client has part of the answer already; it sees the cut as a closed connection.
                server_.log("parent proxy " + server_.parent_name() +
                            " broke off a response: " + ec.message());
                drop_parent();
                co_return outcome::close;
            }
        }
        const bool last = response.done();
        ec = co_await write_body(client_, unsent_head, chunked, std::string_view(scratch_.data(), got), last);
        unsent_head = {};
        if (ec) {
            drop_parent();
            co_return outcome::close;
        }
        if (last)
            break;
    }

    if (!parent_reusable)
        drop_parent();
    co_return keep ? outcome::keep_open : outcome::close;
}

awaitable<error_code> client_session::write_body(tcp::socket& to, std::string_view head, bool chunked,
                                                 std::string_view piece, bool last) {
    static constexpr std::string_view line_end = "\r\n";
    static constexpr std::string_view last_chunk = "0\r\n\r\n";
    std::array<char, 20> size_line{};
    std::array<asio::const_buffer, 5> out{};
    std::size_t n = 0;
    out[n++] = asio::buffer(head.data(), head.size());
    if (chunked && !piece.empty()) {
        const int length = std::snprintf(size_line.data(), size_line.size(), "%zx\r\n", piece.size());
        out[n++] = asio::buffer(size_line.data(), static_cast<std::size_t>(length));
        out[n++] = asio::buffer(piece.data(), piece.size());
        out[n++] = asio::buffer(line_end.data(), line_end.size());
    } else {
        out[n++] = asio::buffer(piece.data(), piece.size());
    }
    if (chunked && last)
        out[n++] = asio::buffer(last_chunk.data(), last_chunk.size());
    error_code ec;
    if (asio::buffer_size(out) == 0)
        co_return ec;
    dl().arm(server_.config().limits.io, to);
    co_await asio::async_write(to, out, nothrow(ec));
    co_return ec;
}

awaitable<client_session::outcome> client_session::open_tunnel(response_in& response) {
    const std::string text = head_text(response.fields.base());
    const auto io = server_.config().limits.io;
    error_code ec;
    dl().arm(io, client_);
    co_await asio::async_write(client_, asio::buffer(text), nothrow(ec));
    // Bytes that arrived with the heads belong to the tunnel.
    if (!ec && !parent_.reader.empty()) {
        const auto early = parent_.reader.pending();
        co_await asio::async_write(client_, asio::buffer(early.data(), early.size()), nothrow(ec));
    }
    if (!ec && !from_client_.empty()) {
        const auto early = from_client_.pending();
        dl().arm(io, *parent_.socket);
        co_await asio::async_write(*parent_.socket, asio::buffer(early.data(), early.size()), nothrow(ec));
    }
    disarm();
    if (ec) {
        drop_parent();
        co_return outcome::close;
    }
    parent_.reader.clear();
    from_client_.clear();
    release_buffers();
    co_await proxy::tunnel(client_, *parent_.socket, server_.buffers(), server_.config().limits.tunnel_idle,
                           &server_.pipes());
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
    std::ostringstream message;
    message << res;
    const std::string bytes = message.str();
    error_code ec;
    dl().arm(server_.config().limits.io, client_);
    co_await asio::async_write(client_, asio::buffer(bytes), nothrow(ec));
    disarm();
}

} // namespace brkn::ntlm
