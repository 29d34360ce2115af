#pragma once

#include "ntlm_asio.hpp"
#include "ntlm_server.hpp"
#include "proxy_auth.hpp"
#include "transfer_buffer.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brkn::ntlm {

// One client connection. NTLM authenticates a connection, not a request, so the connection to
// the parent that this session opens is its own for as long as the client stays: once the
// handshake succeeded, the following requests of the client pass on it without a new one.
// client_session.cpp is the client's side, client_session_parent.cpp the parent's,
// client_session_auth.cpp the 407 handshakes.
class client_session {
public:
    client_session(ntlm_server& server, tcp::socket client);
    client_session(const client_session&) = delete;
    client_session& operator=(const client_session&) = delete;
    awaitable<void> run();

private:
    using request_parser = http::request_parser<http::buffer_body>;
    using response_parser = http::response_parser<http::buffer_body>;
    using request_message = http::request<http::buffer_body>;

    struct parent_link {
        std::optional<beast::tcp_stream> stream;
        beast::flat_buffer buffer;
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
    static bool has_body(const request_parser& request);
    // Whether the parent keeps its connection open after this answer; older proxies say so in
    // Proxy-Connection rather than Connection.
    static bool parent_keeps(const response_parser& response);

    // One request sent to the parent and the head of its answer.
    struct exchange_result {
        std::unique_ptr<response_parser> response; // set when a head arrived
        std::string failure;                       // otherwise what went wrong
        bool body_cut = false;                     // the parent answered before the whole body was sent
    };

    awaitable<bool> wait_for_request(std::chrono::steady_clock::duration limit);
    void take_buffers(bool body);
    void release_buffers();
    awaitable<outcome> serve(request_parser& request);
    awaitable<outcome> authenticate(request_parser& request, request_message& out, const held_body& held,
                                    response_parser& refusal);
    awaitable<void> settle_after_refusal(response_parser& refusal, bool body);
    awaitable<outcome> authenticate_ntlm(request_parser& request, request_message& out,
                                         const held_body& held);
    awaitable<outcome> finish(request_parser& request, response_parser& response);
    awaitable<outcome> relay_response(response_parser& response, bool client_keep_alive);
    awaitable<outcome> open_tunnel(response_parser& response);
    awaitable<outcome> pass_refusal(request_parser& request, response_parser& response, std::string_view why);

    awaitable<exchange_result> exchange(request_message& out, const held_body& held, request_parser* rest,
                                        bool head_request, bool retry_on_closed_link);
    awaitable<error_code> send_body_and_read_head(request_message& out, request_parser* rest,
                                                  const std::string& held, response_parser& response,
                                                  bool& body_cut);
    awaitable<bool> connect_parent(std::string& failure);
    void drop_parent();
    awaitable<error_code> send_request(request_message& message, request_parser* rest,
                                       const std::string& held);
    awaitable<bool> drain_body(response_parser& response);
    awaitable<error_code> hold_body(request_parser& request, held_body& body);
    // What the parent offers that this login may answer (with -b never NTLM).
    offered_schemes schemes_of(const response_parser& response) const;

    awaitable<void> send_error(http::status status, const std::string& text);

    ntlm_server& server_;
    beast::tcp_stream client_;
    proxy::connection_limit::slot slot_;
    beast::flat_buffer client_buffer_;
    parent_link parent_;
    // Bodies pass through here: a pooled block, or a small buffer while the pool is exhausted;
    // nothing while the connection is idle.
    proxy::transfer_buffer scratch_;
};

} // namespace brkn::ntlm
