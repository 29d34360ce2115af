// client_session, the parent's side: the connection to the parent proxy, requests sent on it
// and the heads of its answers.
#include "client_session.hpp"

#include "framing.hpp"

namespace brkn::ntlm {
namespace {

constexpr std::size_t head_limit = 64 * 1024;
// A 407 page is read and dropped before the handshake goes on; anything larger is no 407 page.
constexpr std::size_t drain_limit = 1024 * 1024;

} // namespace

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

} // namespace brkn::ntlm
