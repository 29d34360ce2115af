// client_session, the parent's side: the connection to the parent proxy, requests sent on it
// and the heads of its answers.
#include "client_session.hpp"

#include "framing.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

namespace brkn::ntlm {
namespace {

// read_response passes this to read_head; a longer head ends as too_large and is reported as
// header_limit.
constexpr std::size_t head_limit = 64 * 1024;
// A 407 page is read and dropped before the handshake goes on; anything larger is no 407 page.
constexpr std::size_t drain_limit = 1024 * 1024;

} // namespace

// Sends one request and reads the head of the parent's answer in at most two attempts. A missing
// connection is opened first, and failing to open one ends the call with a failure text. A failed
// attempt drops the connection. It is repeated once on a new one only when retry_on_closed_link is
// set, the failed connection had already served an exchange, no client body was being streamed
// (rest is null, because bytes already read from the client cannot be sent again) and the deadline
// has not passed.
awaitable<client_session::exchange_result> client_session::exchange(request_message& out,
                                                                    const held_body& held, request_in* rest,
                                                                    bool head_request,
                                                                    bool retry_on_closed_link) {
    exchange_result result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string failure;
        if (!parent_.socket && !co_await connect_parent(failure)) {
            server_.log("cannot reach the parent proxy " + server_.parent_name() + ": " + failure);
            result.failure =
                "Brknntlm: cannot reach the parent proxy " + server_.parent_name() + ": " + failure;
            co_return result;
        }
        // This is taken before anything is sent. connect_parent sets used to false, so a
        // connection opened in this attempt never qualifies for the retry.
        const bool reused = parent_.used;
        auto response = std::make_unique<response_in>();

        error_code ec;
        bool unframed = false;
        // When there is a body, sending it and reading the head overlap, because the parent may
        // answer early. Without a body the whole request is written first, and the head is then
        // read under the session deadline.
        if (rest || !held.bytes.empty()) {
            ec = co_await send_body_and_read_head(out, rest, held.bytes, *response, head_request, unframed,
                                                  result.body_cut);
        } else {
            ec = co_await send_request(out, nullptr, held.bytes);
            if (!ec)
                ec = co_await read_response(*response, head_request, &dl(), unframed);
        }
        // The head parsed, but the body length of the response cannot be known, so the connection
        // cannot carry anything more and no response is returned.
        if (!ec && unframed) {
            drop_parent();
            server_.log("parent proxy " + server_.parent_name() +
                        " sent a response whose Transfer-Encoding does not end in chunked");
            result.failure = "Brknntlm: the parent proxy " + server_.parent_name() +
                             " sent a response whose Transfer-Encoding does not end in chunked";
            co_return result;
        }
        if (!ec) {
            parent_.used = true;
            // broken marks a body that was cut short by an early answer; settle_after_refusal
            // drops such a connection instead of keeping it.
            parent_.broken = result.body_cut;
            result.response = std::move(response);
            co_return result;
        }
        drop_parent();
        // A kept connection that the parent closed while the client was idle: once more on a new one.
        if (retry_on_closed_link && reused && !rest && !dl().expired())
            continue;
        server_.log("parent proxy " + server_.parent_name() + " failed: " + ec.message());
        result.failure = "Brknntlm: the parent proxy " + server_.parent_name() + " failed: " + ec.message();
        co_return result;
    }
    result.failure = "Brknntlm: the parent proxy " + server_.parent_name() + " keeps closing the connection";
    co_return result;
}

// The head is read through the parent's buffered reader and then consumed, so later body reads
// start right after it. The reader's end states become errors: closed passes on the reader's ec,
// cut becomes partial_message and too_large becomes header_limit. On success the status, reason,
// version and fields are copied into the Beast fields that schemes_of and finish read, and the
// body cursor is set from the head's framing and length.
awaitable<error_code> client_session::read_response(response_in& response, bool head_request,
                                                    proxy::deadline* dl, bool& unframed) {
    error_code ec;
    message_reader::head_end end{};
    const std::string_view head = co_await parent_.reader.read_head(
        *parent_.socket, dl, server_.config().limits.io, head_limit, scratch_.size(), ec, end);
    // Whatever the outcome, a given deadline stops watching once the head read ends.
    if (dl)
        dl->disarm();
    if (end == message_reader::head_end::closed)
        co_return ec;
    if (end == message_reader::head_end::cut)
        co_return http::error::partial_message;
    if (end == message_reader::head_end::too_large)
        co_return http::error::header_limit;
    const auto error = proxy::parse_response_head(head, head_request, response.head);
    parent_.reader.consume(head.size());
    // This is returned as success with the flag set, before any fields are filled, so that
    // exchange can drop the connection with its own message.
    if (error == proxy::head_error::unframed_transfer_coding) {
        unframed = true;
        co_return error_code{};
    }
    if (error != proxy::head_error::none)
        co_return make_error_code(boost::system::errc::bad_message);
    auto& fields = response.fields;
    fields.result(static_cast<unsigned>(response.head.status));
    fields.reason(response.head.reason);
    fields.version(response.head.version);
    for (const auto& [name, value] : response.head.fields)
        fields.insert(name, value);
    response.body = proxy::body_cursor(response.head.framing, response.head.content_length, true);
    co_return error_code{};
}

// The send runs as a separately spawned coroutine on the same executor while this one reads the
// head. The shared state is held by shared_ptr and kept alive by the completion handler and the
// timer handler until both have run.
awaitable<error_code> client_session::send_body_and_read_head(request_message& out, request_in* rest,
                                                              const std::string& held, response_in& response,
                                                              bool head_request, bool& unframed,
                                                              bool& body_cut) {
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
    tcp::socket* socket = &*parent_.socket;
    const auto io = server_.config().limits.io;

    // The session's deadline belongs to the sending, which arms it for each of its reads and
    // writes; the head's deadline starts once the body is out.
    asio::co_spawn(ex, send_request(out, rest, held),
                   [state, socket, io](std::exception_ptr e, error_code ec) {
                       // An exception from the send is reported as a fault error code.
                       state->ec = e ? make_error_code(asio::error::fault) : ec;
                       state->done = true;
                       // This wakes the wait loop below if it is already waiting for the send to
                       // end.
                       state->finished.cancel();
                       // Only after a clean send with no head yet does the head get its own io
                       // limit; if that passes first, closing the socket makes the pending head
                       // read fail.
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
    const error_code ec = co_await read_response(response, head_request, nullptr, unframed);
    state->head_arrived = true;
    state->head_deadline.cancel();

    // If the head came before the send ended, the body was cut. Shutting down the send side tells
    // the parent that no more request bytes will come.
    body_cut = !state->done;
    if (body_cut) {
        error_code ignored;
        socket->shutdown(tcp::socket::shutdown_send, ignored);
    }
    // The timer never expires by itself and only the send's completion cancels it, so each wake
    // checks done again; the loop is skipped if done was already set.
    while (!state->done) {
        state->finished.expires_at(clock::time_point::max());
        error_code ignored;
        co_await state->finished.async_wait(nothrow(ignored));
    }
    // This releases the session deadline that the send armed for its reads and writes.
    disarm();
    // A send error is reported only when the head read succeeded and the body was not cut. After a
    // cut the send is expected to fail, and a head error comes first.
    if (!ec && !body_cut && state->ec)
        co_return state->ec;
    co_return ec;
}

// The name lookup runs under a timer of limits.connect. The connect runs with the session deadline
// armed on the socket, and its condition stops moving to further addresses once the deadline has
// expired. On success the socket is installed and the reader and flags are reset, since a new
// connection has no buffered bytes and no NTLM login.
awaitable<bool> client_session::connect_parent(std::string& failure) {
    const proxy_config& config = server_.config();
    auto ex = co_await asio::this_coro::executor;
    error_code ec;

    // The resolver has no deadline of its own: a timer cancels it.
    auto resolver = std::make_shared<tcp::resolver>(ex);
    asio::steady_timer limit(ex, config.limits.connect);
    // The handler holds the resolver by shared_ptr. A cancelled timer (e set) leaves the lookup
    // alone.
    limit.async_wait([resolver](error_code e) {
        if (!e)
            resolver->cancel();
    });
    const auto endpoints =
        co_await resolver->async_resolve(config.parent_host, std::to_string(config.parent_port), nothrow(ec));
    limit.cancel();
    if (ec) {
        // Here operation_aborted comes from the timer's cancel, so it is reported as a timeout.
        failure = ec == asio::error::operation_aborted ? "name lookup timed out" : ec.message();
        co_return false;
    }

    // The deadline closes the socket when it passes; no further address is tried after that.
    tcp::socket socket(ex);
    dl().arm(config.limits.connect, socket);
    co_await asio::async_connect(
        socket, endpoints, [this](const error_code&, const tcp::endpoint&) { return !dl().expired(); },
        nothrow(ec));
    // This is read before disarm, so an expired deadline can be told apart from a refused or
    // failed connect.
    const bool timed_out = dl().expired();
    disarm();
    if (ec) {
        failure = timed_out ? "connection timed out" : ec.message();
        co_return false;
    }
    // Nagle's delay is turned off so that small heads and NTLM legs are sent at once.
    socket.set_option(tcp::no_delay(true), ec);
    parent_.socket.emplace(std::move(socket));
    parent_.reader.clear();
    parent_.ntlm_authenticated = false;
    parent_.used = false;
    parent_.broken = false;
    co_return true;
}

// Closes both directions and forgets the connection, its buffered bytes and its flags, so the next
// exchange starts through connect_parent. With no socket it only resets the state.
void client_session::drop_parent() {
    // The deadline watches no socket that is about to go.
    disarm();
    if (parent_.socket) {
        error_code ignored;
        parent_.socket->shutdown(tcp::socket::shutdown_both, ignored);
        parent_.socket->close(ignored);
    }
    parent_.socket.reset();
    parent_.reader.clear();
    parent_.ntlm_authenticated = false;
    parent_.used = false;
    parent_.broken = false;
}

// Writes the head together with the first piece of the body, then one piece per loop: the held
// bytes first, then each read from the client into scratch_. For example, with held "abc" and two
// client reads, three writes go out: head+"abc", the first read, and the second read marked last.
// With nothing held and no client stream, a single write with an empty piece sends the head alone.
awaitable<error_code> client_session::send_request(request_message& message, request_in* rest,
                                                   const std::string& held) {
    // The head goes out with the first piece of the body: the bytes held back, then what the
    // client still sends, as chunks when the head says chunked.
    const auto io = server_.config().limits.io;
    const std::string head = head_text(message.base());
    std::string_view unsent_head = head;
    const bool chunked = message.chunked();
    bool held_pending = !held.empty();
    error_code ec;
    for (;;) {
        std::string_view piece;
        if (held_pending) {
            piece = held;
            held_pending = false;
        } else if (rest && !rest->done()) {
            const std::size_t got = co_await from_client_.read_body(client_, dl(), io, rest->body,
                                                                    scratch_.data(), scratch_.size(), ec);
            if (ec)
                co_return ec;
            piece = std::string_view(scratch_.data(), got);
        }
        // This is worked out after the read, so the piece that finishes the client body is itself
        // written as the last one.
        const bool last = !(rest && !rest->done());
        ec = co_await write_body(*parent_.socket, unsent_head, chunked, piece, last);
        unsent_head = {};
        if (ec || last)
            co_return ec;
    }
}

// Reads and throws away a response body so that the connection can carry the next leg. It returns
// false for a body that ends only when the connection closes, for a read error, or once more than
// drain_limit bytes are gone. The limit is checked before each read, so at most one scratch-sized
// read more than the limit is taken.
awaitable<bool> client_session::drain_body(response_in& response) {
    std::size_t drained = 0;
    error_code ec;
    while (!response.done()) {
        if (response.need_eof() || drained > drain_limit)
            co_return false;
        drained += co_await parent_.reader.read_body(*parent_.socket, dl(), server_.config().limits.io,
                                                     response.body, scratch_.data(), scratch_.size(), ec);
        if (ec)
            co_return false;
    }
    co_return true;
}

} // namespace brkn::ntlm
