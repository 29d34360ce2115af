#pragma once

#include "chunked.hpp"
#include "deadline.hpp"
#include "http_head.hpp"
#include "message_reader.hpp"
#include "ntlm_server.hpp"
#include "proxy_auth.hpp"
#include "transfer_buffer.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brkn::ntlm {

namespace http = boost::beast::http;

// One client connection. NTLM authenticates a connection, not a request, so the connection to
// the parent that this session opens is its own for as long as the client stays: once the
// handshake succeeded, the following requests of the client pass on it without a new one.
// client_session.cpp is the client's side, client_session_parent.cpp the parent's,
// client_session_auth.cpp the 407 handshakes. Heads are read by the proxies' shared reader
// (message_reader); the heads sent on are Beast header objects, written out as they are.
class client_session {
public:
    client_session(ntlm_server& server, tcp::socket client);
    client_session(const client_session&) = delete;
    client_session& operator=(const client_session&) = delete;
    awaitable<void> run();

private:
    // A request as read from the client: its head, the same as fields to pass on, and where
    // its body stands.
    struct request_in {
        proxy::request_head head;
        http::request<http::empty_body> fields;
        proxy::body_cursor body{proxy::body_framing::none, 0};
        bool done() const { return body.done(); }
    };
    // An answer as read from the parent.
    struct response_in {
        proxy::response_head head;
        http::response<http::empty_body> fields;
        proxy::body_cursor body{proxy::body_framing::none, 0};
        bool done() const { return body.done(); }
        // The body ends when the parent closes the connection.
        bool need_eof() const { return head.framing == proxy::body_framing::until_close; }
    };
    using request_message = http::request<http::empty_body>;

    struct parent_link {
        std::optional<tcp::socket> socket;
        message_reader reader;
        bool ntlm_authenticated = false;
        bool used = false;   // a request was already served on it
        bool broken = false; // a body was cut short on it: not to be used again
    };

    // The request's body as far as it was read ahead: complete when `rest_in_client` is false.
    // Its bytes count against the server's replay budget while it lives.
    struct held_body {
        explicit held_body(ntlm_server* budget = nullptr)
            : budget(budget) {}
        ~held_body() {
            if (budget)
                budget->unhold(bytes.size());
        }
        held_body(const held_body&) = delete;
        held_body& operator=(const held_body&) = delete;
        std::string bytes;
        bool rest_in_client = false;
        ntlm_server* budget;
    };

    enum class outcome { keep_open, close };

    // Bodies are as long as their framing says.
    static constexpr auto no_body_limit = std::numeric_limits<std::uint64_t>::max();
    static bool has_body(const request_in& request);
    // Whether the parent keeps its connection open after this answer; older proxies say so in
    // Proxy-Connection rather than Connection.
    static bool parent_keeps(const response_in& response);

    // One request sent to the parent and the head of its answer.
    struct exchange_result {
        std::unique_ptr<response_in> response; // set when a head arrived
        std::string failure;                   // otherwise what went wrong
        bool body_cut = false;                 // the parent answered before the whole body was sent
    };

    // Whether a head is complete (false: the client left or idled past its time).
    awaitable<bool> read_request(request_in& request, bool first);
    awaitable<bool> wait_for_request(clock::duration limit);
    // The head of the parent's answer; under `dl` (the whole head within the I/O time) or, while a
    // body is still being sent, under the caller's own timer.
    awaitable<error_code> read_response(response_in& response, bool head_request, proxy::deadline* dl,
                                        bool& unframed);
    // One piece of a body as it goes on: raw, or as a chunk when the head says chunked.
    // `head` (when not empty) goes out in the same write.
    awaitable<error_code> write_body(tcp::socket& to, std::string_view head, bool chunked,
                                     std::string_view piece, bool last);
    // A head as it goes on the wire.
    template <class Header>
    static std::string head_text(const Header& head) {
        std::ostringstream text;
        text << head;
        return text.str();
    }
    void take_buffers();
    void release_buffers();
    awaitable<outcome> serve(request_in& request);
    awaitable<outcome> authenticate(request_in& request, request_message& out, const held_body& held,
                                    response_in& refusal);
    awaitable<void> settle_after_refusal(response_in& refusal, bool body);
    awaitable<outcome> authenticate_ntlm(request_in& request, request_message& out, const held_body& held);
    awaitable<outcome> finish(request_in& request, response_in& response);
    awaitable<outcome> relay_response(response_in& response, bool client_keep_alive);
    awaitable<outcome> open_tunnel(response_in& response);
    awaitable<outcome> pass_refusal(request_in& request, response_in& response, std::string_view why);

    awaitable<exchange_result> exchange(request_message& out, const held_body& held, request_in* rest,
                                        bool head_request, bool retry_on_closed_link);
    awaitable<error_code> send_body_and_read_head(request_message& out, request_in* rest,
                                                  const std::string& held, response_in& response,
                                                  bool head_request, bool& unframed, bool& body_cut);
    awaitable<bool> connect_parent(std::string& failure);
    void drop_parent();
    awaitable<error_code> send_request(request_message& message, request_in* rest, const std::string& held);
    awaitable<bool> drain_body(response_in& response);
    awaitable<error_code> hold_body(request_in& request, held_body& body);
    // What the parent offers that this login may answer (with -b never NTLM).
    offered_schemes schemes_of(const response_in& response) const;

    awaitable<void> send_error(http::status status, const std::string& text);

    proxy::deadline& dl() {
        if (!deadline_)
            deadline_.emplace(client_.get_executor());
        return *deadline_;
    }
    void disarm() {
        if (deadline_)
            deadline_->disarm();
    }

    ntlm_server& server_;
    tcp::socket client_;
    proxy::connection_limit::slot slot_;
    // Every connect, read and write of the session, on either side, runs under this deadline. It is
    // made for the first of them: a connection that never sends a byte holds none.
    std::optional<proxy::deadline> deadline_;
    message_reader from_client_;
    parent_link parent_;
    // Bodies pass through here: a pooled block, or a small buffer while the pool is exhausted;
    // nothing while the connection is idle.
    proxy::transfer_buffer scratch_;
};

} // namespace brkn::ntlm
