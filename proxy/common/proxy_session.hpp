// One client connection of a proxy_service: reads request heads and serves each, until the
// client or an error closes the connection.
#pragma once

#include "buffer_pool.hpp"
#include "chunked.hpp"
#include "deadline.hpp"
#include "http_head.hpp"
#include "proxy_service.hpp"

#include <array>
#include <string_view>

namespace brkn::proxy {

class proxy_session {
public:
    proxy_session(proxy_service& service, tcp::socket client);
    ~proxy_session();

    awaitable<void> run();

private:
    // Bytes received on one side and not yet passed on: [begin, end) of a pooled block.
    struct inbox {
        buffer_pool::block block;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string_view view() const { return {block.data() + begin, end - begin}; }
        bool empty() const { return begin == end; }
        void compact();
    };

    enum class exchange_end { keep_open, close };
    enum class relay_result { ok, sender_failed, receiver_failed, malformed };

    awaitable<head_error> read_request_head(request_head& head, bool& closed);
    awaitable<exchange_end> forward(const request_head& request, const proxy_target& target);
    awaitable<void> open_tunnel(const proxy_target& target);
    awaitable<void> send_error(int status, std::string_view text);
    awaitable<bool> write_client(std::string_view a, std::string_view b = {});
    awaitable<relay_result> relay_request_body(const request_head& request, tcp::socket& upstream);
    awaitable<head_error> read_response_head(tcp::socket& upstream, inbox& in, bool head_request,
                                             response_head& out, bool& received);
    awaitable<relay_result> relay_response_body(tcp::socket& upstream, inbox& in, body_cursor& cursor,
                                                std::string_view head);
    void release_inbox_if_empty();

    proxy_service& service_;
    const proxy_settings& settings_;
    tcp::socket client_;
    deadline dl_;
    inbox from_client_;
};

}  // namespace brkn::proxy
