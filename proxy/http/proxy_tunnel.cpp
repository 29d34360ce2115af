// proxy_session: a CONNECT tunnel, and the first request head a client sends into it.
#include "proxy_session.hpp"

#include "relay.hpp"
#include "socket_io.hpp"
#include "tunnel_head.hpp"

#include <sys/socket.h>

namespace brkn::proxy {

class proxy_session::tunnel_first_head final : public first_bytes_filter {
public:
    tunnel_first_head(proxy_session& session, std::string_view host)
        : session_(session)
        , host_(host) {}
    bool holds_bytes() const override { return !session_.from_client_.empty(); }
    awaitable<bool> pass(tcp::socket& from, tcp::socket& to) override;

private:
    proxy_session& session_;
    std::string_view host_;
};

awaitable<bool> proxy_session::tunnel_first_head::pass(tcp::socket& from, tcp::socket& to) {
    auto& in = session_.from_client_;
    if (in.empty()) {
        // Looked at, not taken: a TLS hello or anything else that is no request head stays in the
        // socket for the splice.
        char first[32];
        const auto n = ::recv(from.native_handle(), first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
        if (n <= 0 || classify_first_bytes({first, static_cast<std::size_t>(n)}) == first_bytes::other)
            co_return true;
    }
    const auto& t = session_.settings_.timeouts;
    auto& pool = session_.service_.buffers();
    // From its first byte the head has as long as a plain request's; either side's socket is
    // closed when it overruns. The tunnel's own deadline is the other direction's meanwhile.
    deadline head_dl(from.get_executor());
    head_dl.arm(t.head, from, &to);
    std::size_t searched = 0;
    error_code ec;
    for (;;) {
        const auto kind = classify_first_bytes(in.view());
        if (kind == first_bytes::other) {
            head_dl.arm(t.server_io, to, &from);
            co_await write_all(to, in.view(), {}, ec);
            break;
        }
        if (kind == first_bytes::request_head) {
            if (const auto length = find_head_end(in.view(), searched)) {
                // What a malformed head holds is unknown: it does not pass.
                request_head request;
                if (parse_request_head(in.view().substr(0, length), request) != head_error::none)
                    co_return false;
                std::string head;
                build_tunnelled_request(request, host_, session_.settings_.rules, head);
                in.begin += length;
                head_dl.arm(t.server_io, to, &from);
                co_await write_all(to, head, in.view(), ec);
                break;
            }
            searched = in.end - in.begin;
        }
        if (!in.room) {
            in.room.take_small(pool);
            in.begin = in.end = 0;
        }
        in.compact();
        if (in.full() &&
            (in.room.pooled() || !in.room.enlarge(pool, transfer_buffer::client_reserve(pool), in.end)))
            co_return false; // longer than any head we take, or no room for it now
        in.end += co_await from.async_read_some(
            asio::buffer(in.room.data() + in.end, in.room.size() - in.end), nothrow(ec));
        if (ec)
            co_return false;
    }
    in.clear();
    co_return !ec;
}

awaitable<void> proxy_session::open_tunnel(const proxy_target& target) {
    // Connecting may take long (a Tor circuit); the head's buffer goes now unless bytes wait in it.
    release_inbox_if_empty();
    auto outcome = co_await service_.connector().connect(target, connect_purpose::tunnel, dl_,
                                                         settings_.timeouts.connect);
    if (!outcome.socket) {
        co_await send_error(outcome.status, outcome.message);
        co_return;
    }
    auto& upstream = *outcome.socket;
    error_code ec;
    upstream.set_option(tcp::no_delay(true), ec);
    if (!co_await write_client("HTTP/1.1 200 Connection established\r\n\r\n"))
        co_return;
    dl_.disarm();
    // Bytes the client sent right behind its CONNECT (a TLS hello, a WebSocket upgrade) are the
    // first it sends into the tunnel; then the tunnel holds no buffer until data flows.
    tunnel_first_head first_head(*this, target.host);
    co_await tunnel(client_, upstream, service_.buffers(), settings_.timeouts.tunnel_idle, &service_.pipes(),
                    &dl_, &first_head);
    from_client_.clear();
}

} // namespace brkn::proxy
