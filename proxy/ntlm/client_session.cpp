#include "client_session.hpp"

#include "framing.hpp"
#include "relay.hpp"

#include <boost/asio/write.hpp>

#include <limits>
#include <sstream>

namespace brkn::ntlm {
namespace {

constexpr std::size_t head_limit = 64 * 1024;
// A client's head grows its buffer, outside any pool, until it is complete. Tor's longest (a
// directory request naming many digests) stays under 5 KiB; a tighter limit keeps clients that
// stall in long heads from holding much.
constexpr std::size_t request_head_limit = 16 * 1024;
// A 407 page is read and dropped before the handshake goes on; anything larger is no 407 page.
constexpr std::size_t drain_limit = 1024 * 1024;
constexpr auto no_body_limit = std::numeric_limits<std::uint64_t>::max();

bool has_body(const http::request_parser<http::buffer_body>& request) {
    return request.get().method() != http::verb::connect &&
           (request.chunked() || request.content_length().value_or(0) > 0);
}

// The client's connection can carry another request only if this one was read to its end.
bool client_may_continue(http::request_parser<http::buffer_body>& request) {
    return request.get().keep_alive() && request.is_done();
}

// Whether the parent keeps its connection open after this answer; older proxies say so in
// Proxy-Connection rather than Connection.
bool parent_keeps(const http::response_parser<http::buffer_body>& response) {
    return response.get().keep_alive() && !beast::iequals(response.get()["Proxy-Connection"], "close");
}

} // namespace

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
            if (client_buffer_.size() == 0 && !co_await wait_for_request(first ? limits.io : limits.client_idle))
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

awaitable<client_session::outcome> client_session::authenticate(request_parser& request, request_message& out,
                                                                const held_body& held,
                                                                response_parser& refusal) {
    const proxy_config& config = server_.config();
    const bool head_request = request.get().method() == http::verb::head;
    const bool body = has_body(request);
    offered_schemes offered = schemes_of(refusal);
    // In Basic-only mode (-b) the login is a Basic one by the user's choice: NTLM is never answered.
    if (config.basic_only)
        offered.ntlm = false;
    if (!offered.ntlm && !offered.basic) {
        const std::string why = config.basic_only ? "asks for a scheme other than Basic"
                                                  : "asks for a scheme other than NTLM or Basic";
        co_return co_await pass_refusal(request, refusal, why);
    }
    if (held.rest_in_client) {
        const std::string why = "asked for authentication after a streamed body";
        co_return co_await pass_refusal(request, refusal, why);
    }
    co_await settle_after_refusal(refusal, body);
    if (offered.ntlm)
        co_return co_await authenticate_ntlm(request, out, held);

    // Basic sends the password as it is: only when the parent offers nothing else (or the user chose
    // Basic), for this request alone, and never without saying so.
    if (!config.basic_only)
        server_.log("parent proxy " + server_.parent_name() + " offers only Basic authentication: the password of " +
                server_.account_name() + " is sent to it unencrypted");
    out.set(http::field::proxy_authorization, basic_authorization(config.who.user, config.who.password));
    auto again = co_await exchange(out, held, nullptr, head_request, false);
    out.erase(http::field::proxy_authorization);
    if (!again.response) {
        co_await send_error(http::status::bad_gateway, again.failure);
        co_return outcome::close;
    }
    if (again.response->get().result() != http::status::proxy_authentication_required)
        co_return co_await finish(request, *again.response);
    if (!config.basic_only && schemes_of(*again.response).ntlm) {
        co_await settle_after_refusal(*again.response, body);
        co_return co_await authenticate_ntlm(request, out, held);
    }
    const std::string why = "refused the Basic credentials of user " + config.who.user;
    co_return co_await pass_refusal(request, *again.response, why);
}

awaitable<void> client_session::settle_after_refusal(response_parser& refusal, bool body) {
    // squid, for one, answers a 407 before reading the body and never reads it, even when all
    // of it was written and it said keep-alive: after a body, the 407 ends the connection.
    // Not inside the condition: GCC 12 miscompiles this coroutine with a co_await in a || chain.
    const bool drained = co_await drain_body(refusal);
    if (!drained || !parent_keeps(refusal) || parent_.broken || body)
        drop_parent();
}

awaitable<client_session::outcome>
client_session::authenticate_ntlm(request_parser& request, request_message& out, const held_body& held) {
    const proxy_config& config = server_.config();
    const bool head_request = request.get().method() == http::verb::head;
    const bool body = !held.bytes.empty();

    // First leg: NEGOTIATE, without the body, which travels with the last leg only.
    request_message negotiate;
    negotiate.base() = out.base();
    negotiate.set(http::field::proxy_authorization, ntlm_authorization(negotiate_message()));
    if (body)
        negotiate.content_length(0);
    const held_body no_body;
    // The connection that brought the first 407 may be closed by now: the negotiate may go on a new one.
    auto leg = co_await exchange(negotiate, no_body, nullptr, head_request, true);
    if (!leg.response) {
        co_await send_error(http::status::bad_gateway, leg.failure);
        co_return outcome::close;
    }
    response_parser& challenge_answer = *leg.response;
    if (challenge_answer.get().result() != http::status::proxy_authentication_required) {
        // The parent let the request through without authentication after all.
        if (body)
            server_.log("parent proxy " + server_.parent_name() + " accepted an NTLM negotiate as a request");
        co_return co_await finish(request, challenge_answer);
    }
    const offered_schemes offered = schemes_of(challenge_answer);
    if (offered.ntlm_token.empty()) {
        const std::string why = "answered the NTLM negotiate without a challenge";
        co_return co_await pass_refusal(request, challenge_answer, why);
    }

    std::string why;
    const auto challenge = challenge_from_token(offered.ntlm_token, &why);
    authenticate_inputs inputs;
    inputs.client_challenge = random_nonce();
    inputs.filetime = filetime_now();
    const auto authenticate =
        challenge ? authenticate_message(*challenge, config.who, inputs, &why) : std::nullopt;
    if (!authenticate) {
        server_.log("malformed NTLM challenge from the parent proxy " + server_.parent_name() + ": " + why);
        drop_parent();
        {
            const std::string text =
                "Brknntlm: malformed NTLM challenge from the parent proxy " + server_.parent_name();
            co_await send_error(http::status::bad_gateway, text);
        }
        co_return outcome::close;
    }
    if (!co_await drain_body(challenge_answer) || !parent_keeps(challenge_answer)) {
        server_.log("parent proxy " + server_.parent_name() +
                    " closed the connection during NTLM authentication");
        drop_parent();
        {
            const std::string text = "Brknntlm: the parent proxy " + server_.parent_name() +
                                     " closed the connection during NTLM authentication";
            co_await send_error(http::status::bad_gateway, text);
        }
        co_return outcome::close;
    }

    // Last leg: AUTHENTICATE with the request and its body, on the same connection.
    out.set(http::field::proxy_authorization, ntlm_authorization(authenticate->message));
    auto last = co_await exchange(out, held, nullptr, head_request, false);
    if (!last.response) {
        co_await send_error(http::status::bad_gateway, last.failure);
        co_return outcome::close;
    }
    if (last.response->get().result() == http::status::proxy_authentication_required) {
        const std::string why = "refused the NTLM credentials of " + server_.account_name();
        co_return co_await pass_refusal(request, *last.response, why);
    }
    parent_.ntlm_authenticated = true;
    co_return co_await finish(request, *last.response);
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

awaitable<client_session::exchange_result> client_session::exchange(request_message& out,
                                                                    const held_body& held,
                                                                    request_parser* rest, bool head_request,
                                                                    bool retry_on_closed_link) {
    exchange_result result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string failure;
        if (!parent_.stream && !co_await connect_parent(failure)) {
            server_.log("cannot reach the parent proxy " + server_.parent_name() + ": " + failure);
            result.failure =
                "Brknntlm: cannot reach the parent proxy " + server_.parent_name() + ": " + failure;
            co_return result;
        }
        const bool reused = parent_.used;
        auto response = std::make_unique<response_parser>();
        response->header_limit(head_limit);
        response->body_limit(no_body_limit);
        if (head_request)
            response->skip(true);

        error_code ec;
        if (rest || !held.bytes.empty()) {
            ec = co_await send_body_and_read_head(out, rest, held.bytes, *response, result.body_cut);
        } else {
            ec = co_await send_request(out, nullptr, held.bytes);
            if (!ec) {
                parent_.stream->expires_after(server_.config().limits.io);
                co_await http::async_read_header(*parent_.stream, parent_.buffer, *response, nothrow(ec));
            }
        }
        if (!ec && unframed_response(*response)) {
            drop_parent();
            server_.log("parent proxy " + server_.parent_name() +
                        " sent a response whose Transfer-Encoding does not end in chunked");
            result.failure = "Brknntlm: the parent proxy " + server_.parent_name() +
                             " sent a response whose Transfer-Encoding does not end in chunked";
            co_return result;
        }
        if (!ec) {
            parent_.used = true;
            parent_.broken = result.body_cut;
            result.response = std::move(response);
            co_return result;
        }
        drop_parent();
        // A kept connection that the parent closed while the client was idle: once more on a new one.
        if (retry_on_closed_link && reused && !rest && ec != beast::error::timeout)
            continue;
        server_.log("parent proxy " + server_.parent_name() + " failed: " + ec.message());
        result.failure = "Brknntlm: the parent proxy " + server_.parent_name() + " failed: " + ec.message();
        co_return result;
    }
    result.failure = "Brknntlm: the parent proxy " + server_.parent_name() + " keeps closing the connection";
    co_return result;
}

awaitable<error_code> client_session::send_body_and_read_head(request_message& out, request_parser* rest,
                                                              const std::string& held,
                                                              response_parser& response, bool& body_cut) {
    // A parent may answer (a 407, typically) before it has read the body and then stop reading
    // it. So the body is sent while the head is awaited; an early answer ends the sending with a
    // half close, and the connection is not used again.
    struct sending_state {
        explicit sending_state(const asio::any_io_executor& ex)
            : finished(ex)
            , head_deadline(ex) {}
        asio::steady_timer finished;
        asio::steady_timer head_deadline;
        bool done = false;
        bool head_arrived = false;
        error_code ec;
    };
    auto ex = co_await asio::this_coro::executor;
    auto state = std::make_shared<sending_state>(ex);
    tcp::socket* socket = &parent_.stream->socket();
    const auto io = server_.config().limits.io;

    // The head's deadline starts once the body is out; until then the writes carry the deadlines.
    parent_.stream->expires_never();
    asio::co_spawn(ex, send_request(out, rest, held),
                   [state, socket, io](std::exception_ptr e, error_code ec) {
                       state->ec = e ? make_error_code(asio::error::fault) : ec;
                       state->done = true;
                       state->finished.cancel();
                       if (ec || e || state->head_arrived)
                           return;
                       state->head_deadline.expires_after(io);
                       state->head_deadline.async_wait([state, socket](error_code timer_ec) {
                           if (!timer_ec && !state->head_arrived) {
                               error_code ignored;
                               socket->close(ignored);
                           }
                       });
                   });
    error_code ec;
    co_await http::async_read_header(*parent_.stream, parent_.buffer, response, nothrow(ec));
    state->head_arrived = true;
    state->head_deadline.cancel();

    body_cut = !state->done;
    if (body_cut) {
        error_code ignored;
        socket->shutdown(tcp::socket::shutdown_send, ignored);
    }
    while (!state->done) {
        state->finished.expires_at(std::chrono::steady_clock::time_point::max());
        error_code ignored;
        co_await state->finished.async_wait(nothrow(ignored));
    }
    if (!ec && !body_cut && state->ec)
        ec = state->ec;
    co_return ec;
}

awaitable<bool> client_session::connect_parent(std::string& failure) {
    const proxy_config& config = server_.config();
    auto ex = co_await asio::this_coro::executor;
    error_code ec;

    // The resolver has no deadline of its own: a timer cancels it.
    auto resolver = std::make_shared<tcp::resolver>(ex);
    asio::steady_timer limit(ex, config.limits.connect);
    limit.async_wait([resolver](error_code e) {
        if (!e)
            resolver->cancel();
    });
    const auto endpoints =
        co_await resolver->async_resolve(config.parent_host, std::to_string(config.parent_port), nothrow(ec));
    limit.cancel();
    if (ec) {
        failure = ec == asio::error::operation_aborted ? "name lookup timed out" : ec.message();
        co_return false;
    }

    beast::tcp_stream stream(ex);
    stream.expires_after(config.limits.connect);
    co_await stream.async_connect(endpoints, nothrow(ec));
    if (ec) {
        failure = ec == beast::error::timeout ? "connection timed out" : ec.message();
        co_return false;
    }
    stream.socket().set_option(tcp::no_delay(true), ec);
    parent_.stream.emplace(std::move(stream));
    parent_.buffer.clear();
    parent_.buffer.reserve(scratch_.size());
    parent_.ntlm_authenticated = false;
    parent_.used = false;
    parent_.broken = false;
    co_return true;
}

void client_session::drop_parent() {
    if (parent_.stream) {
        error_code ignored;
        parent_.stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        parent_.stream->close();
    }
    parent_.stream.reset();
    parent_.buffer.clear();
    parent_.ntlm_authenticated = false;
    parent_.used = false;
    parent_.broken = false;
}

awaitable<error_code> client_session::send_request(request_message& message, request_parser* rest,
                                                   const std::string& held) {
    // Beast's relay pattern: the serializer takes the body piece by piece from buffer_body, first
    // the bytes held back, then what the client still sends.
    const auto io = server_.config().limits.io;
    http::request_serializer<http::buffer_body> serializer(message);
    bool held_pending = !held.empty();
    error_code ec;
    do {
        auto& piece = message.body();
        if (held_pending) {
            piece.data = const_cast<char*>(held.data());
            piece.size = held.size();
            piece.more = rest && !rest->is_done();
            held_pending = false;
        } else if (rest && !rest->is_done()) {
            auto& in = rest->get().body();
            in.data = scratch_.data();
            in.size = scratch_.size();
            client_.expires_after(io);
            co_await http::async_read(client_, client_buffer_, *rest, nothrow(ec));
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec)
                co_return ec;
            piece.data = scratch_.data();
            piece.size = scratch_.size() - in.size;
            piece.more = !rest->is_done();
        } else {
            piece.data = nullptr;
            piece.size = 0;
            piece.more = false;
        }
        parent_.stream->expires_after(io);
        co_await http::async_write(*parent_.stream, serializer, nothrow(ec));
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec)
            co_return ec;
    } while (!serializer.is_done());
    co_return error_code{};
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

awaitable<bool> client_session::drain_body(response_parser& response) {
    std::size_t drained = 0;
    error_code ec;
    while (!response.is_done()) {
        if (response.need_eof() || drained > drain_limit)
            co_return false;
        auto& in = response.get().body();
        in.data = scratch_.data();
        in.size = scratch_.size();
        parent_.stream->expires_after(server_.config().limits.io);
        co_await http::async_read(*parent_.stream, parent_.buffer, response, nothrow(ec));
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec)
            co_return false;
        drained += scratch_.size() - in.size;
    }
    co_return true;
}

offered_schemes client_session::schemes_of(const response_parser& response) const {
    offered_schemes offered;
    for (const auto& field : response.get())
        if (field.name() == http::field::proxy_authenticate)
            read_proxy_authenticate(std::string_view(field.value().data(), field.value().size()), offered);
    return offered;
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
