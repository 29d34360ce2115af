// One client connection of a proxy_service: reads request heads and serves each, until the
// client or an error closes the connection. proxy_session.cpp reads heads; proxy_exchange.cpp
// forwards one plain request and relays its response; proxy_tunnel.cpp opens CONNECT tunnels.
#pragma once

#include "chunked.hpp"
#include "deadline.hpp"
#include "exchange_heads.hpp"
#include "http_head.hpp"
#include "proxy_service.hpp"
#include "socket_io.hpp"
#include "transfer_buffer.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace brkn::proxy {

class proxy_session {
public:
    proxy_session(proxy_service& service, tcp::socket client);

    awaitable<void> run();

private:
    // Bytes received on one side and not yet passed on: [begin, end) of `room`.
    struct inbox {
        transfer_buffer room;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string_view view() const { return {room.data() + begin, end - begin}; }
        bool empty() const { return begin == end; }
        bool full() const { return end == room.size(); }
        void compact();
        void clear();
    };

    // How reading a head ended: a head was parsed (well or not), the peer closed or stalled, or a
    // head outgrew the small buffer while the pool had no block to spare.
    enum class head_read { parsed, closed, no_room };
    enum class exchange_end { keep_open, close };
    enum class relay_result { ok, sender_failed, receiver_failed, malformed };
    // The first request head in a tunnel, under the same field rules as a plain request's.
    class tunnel_first_head;

    // A parsed head is in heads_->request: the connection takes a set of heads for it.
    awaitable<head_read> read_request_head(head_error& error);
    awaitable<exchange_end> forward(const request_head& request, const proxy_target& target);
    awaitable<void> open_tunnel(const proxy_target& target);
    awaitable<void> send_error(int status, std::string_view text);
    awaitable<bool> write_client(std::string_view a, std::string_view b = {});
    // What write_client does without suspending; the caller finishes with write_unsent() when
    // the rest is not empty (a coroutine call costs an allocation, which most writes do not need).
    unsent write_client_now(std::string_view a, std::string_view b, error_code& ec);
    awaitable<relay_result> relay_request_body(const request_head& request, tcp::socket& upstream);
    awaitable<head_read> read_response_head(tcp::socket& upstream, inbox& in, bool head_request,
                                            response_head& out, head_error& error, bool& received);
    awaitable<relay_result> relay_response_body(tcp::socket& upstream, inbox& in, body_cursor& cursor,
                                                std::string_view head);
    void release_inbox_if_empty();
    // The set of heads goes back to the service's pool once the exchange is over.
    void give_back_heads();

    proxy_service& service_;
    const proxy_settings& settings_;
    tcp::socket client_;
    connection_limit::slot slot_;
    deadline dl_;
    inbox from_client_;
    // Held from a request's head to the end of its exchange, null in between.
    std::unique_ptr<exchange_heads> heads_;
};

} // namespace brkn::proxy
