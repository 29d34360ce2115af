/*
 * Opens a TCP connection to one SOCKS5 server and takes it through the handshake for each target:
 * the greeting, the user name and password sub-negotiation when site isolation is on, then CONNECT
 * with the host name. Every step is bounded by the same deadline, armed again with the full
 * `timeout` before each. Every failure becomes a connect_outcome with an HTTP status (400, 502 or
 * 504) and a message for the error page. Success hands back the socket with nothing read past the
 * CONNECT reply. The isolation state supplies both the pool key and the credentials.
 */
#include "socks5_connector.hpp"

#include "socks5.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <optional>

namespace brkn::proxy {

namespace {

// The failure form of connect_outcome: no socket, only a status and a message.
connect_outcome failure(int status, std::string message) {
    connect_outcome out;
    out.status = status;
    out.message = std::move(message);
    return out;
}

// Sends `out` and reads the server's two-byte answer (its method choice, or its verdict on the
// login) into `reply`; an error page's outcome when the server is silent too long or closes.
awaitable<std::optional<connect_outcome>> exchange_two_bytes(tcp::socket& socket, deadline& dl,
                                                             clock::duration timeout, asio::const_buffer out,
                                                             char* reply, const std::string& name) {
    error_code ec;
    dl.arm(timeout, socket);
    co_await asio::async_write(socket, out, nothrow(ec));
    if (!ec)
        co_await asio::async_read(socket, asio::buffer(reply, 2), nothrow(ec));
    // Expiry is tested first, so a step cut short by the deadline is reported as 504 whatever `ec`
    // holds.
    if (dl.expired())
        co_return failure(504, "the SOCKS proxy " + name + " did not answer in time");
    if (ec)
        co_return failure(502, "the SOCKS proxy " + name + " closed the connection: " + ec.message());
    co_return std::nullopt;
}

} // namespace

socks5_connector::socks5_connector(const tcp::endpoint& server, isolation_mode isolation)
    : server_(server)
    , name_(server.address().is_v6()
                ? "[" + server.address().to_string() + "]:" + std::to_string(server.port())
                : server.address().to_string() + ":" + std::to_string(server.port()))
    , isolation_(isolation) {}

std::string_view socks5_connector::pool_key(const proxy_target& target) const {
    return isolation_.pool_key(target.host);
}

void socks5_connector::new_identity() {
    isolation_.new_identity();
}

awaitable<connect_outcome> socks5_connector::connect(const proxy_target& target, connect_purpose,
                                                     deadline& dl, clock::duration timeout) {
    // Built before any network work, so a host name over 255 bytes fails with 400 without touching
    // the server.
    const auto request = socks5::connect_request(target.host, target.port);
    if (!request)
        co_return failure(400, "the host name is too long");
    // Taken before the first wait: a new identity while this connection opens cannot give it
    // older credentials than its pool key.
    const auto method =
        isolation_.mode() == isolation_mode::site ? socks5::method::user_password : socks5::method::none;
    std::optional<std::string> credentials;
    if (method == socks5::method::user_password) {
        // In site mode the user name is the host's site and the password the nonce;
        // user_password_request refuses an empty or over-long value, hence 400.
        const auto c = isolation_.credentials_for(target.host);
        credentials = socks5::user_password_request(c.user, c.password);
        if (!credentials)
            co_return failure(400, "the host name is not valid");
    }

    auto socket = std::make_unique<tcp::socket>(co_await asio::this_coro::executor);
    error_code ec;
    dl.arm(timeout, *socket);
    co_await socket->async_connect(server_, nothrow(ec));
    if (dl.expired())
        co_return failure(504, "timed out connecting to the SOCKS proxy " + name_);
    if (ec)
        co_return failure(502, "cannot connect to the SOCKS proxy " + name_ +
                                   " (is Tor running?): " + ec.message());
    // A non-empty reason from peers_ ends the attempt before any byte is written to the socket.
    if (const auto why = peers_.foreign_server(*socket); !why.empty())
        co_return failure(502, "the SOCKS proxy " + name_ + " " + why + "; nothing was sent to it");
    socket->set_option(tcp::no_delay(true), ec);

    // Greeting and CONNECT go out separately: not every SOCKS server accepts them pipelined.
    const auto hello = socks5::greeting(method);
    // Sized for the longest CONNECT reply: 4 header bytes, a length byte, up to 255 name bytes and
    // 2 port bytes, 262 in all. The two-byte exchanges reuse its start.
    char reply[4 + 1 + 255 + 2];
    std::string why;
    // exchange_two_bytes returns an outcome only on failure; empty means both bytes are in
    // `reply`.
    if (auto failed = co_await exchange_two_bytes(*socket, dl, timeout, asio::buffer(hello), reply, name_))
        co_return std::move(*failed);
    if (socks5::parse_method_reply({reply, 2}, why, method, name_) != socks5::parse_status::ok)
        co_return failure(502, why);

    if (credentials) {
        if (auto failed =
                co_await exchange_two_bytes(*socket, dl, timeout, asio::buffer(*credentials), reply, name_))
            co_return std::move(*failed);
        if (socks5::parse_user_password_reply({reply, 2}, why, name_) != socks5::parse_status::ok)
            co_return failure(502, why);
    }

    // CONNECT gets its own full timeout, not what remains of the earlier steps.
    dl.arm(timeout, *socket);
    co_await asio::async_write(*socket, asio::buffer(*request), nothrow(ec));
    // The reply's length depends on its address type, known after 5 bytes; reading no further
    // than the reply leaves the server's first bytes for the relay.
    std::size_t n = 0;
    if (!ec)
        n = co_await asio::async_read(*socket, asio::buffer(reply, 5), nothrow(ec));
    socks5::connect_reply parsed;
    auto status = socks5::parse_connect_reply({reply, n}, parsed);
    if (status == socks5::parse_status::more && !ec) {
        // Header, bound address, port. IPv4 (type 1): 4 + 4 + 2 = 10, so 5 more bytes are read; a
        // 9-byte domain name: 4 + 1 + 9 + 2 = 16. The cast keeps a length byte above 127 from
        // turning negative.
        const std::size_t total = 4 +
                                  (reply[3] == 1   ? 4
                                   : reply[3] == 4 ? 16
                                                   : 1 + static_cast<std::uint8_t>(reply[4])) +
                                  2;
        n += co_await asio::async_read(*socket, asio::buffer(reply + n, total - n), nothrow(ec));
        status = socks5::parse_connect_reply({reply, n}, parsed);
    }
    // Expiry comes first, then a refusal code (the server's verdict, even if the socket then
    // closed), then a socket error, then a reply that never became whole.
    if (dl.expired())
        co_return failure(504, "the SOCKS proxy " + name_ + " did not answer in time");
    if (parsed.code != 0)
        co_return failure(socks5::http_status_for(parsed.code), "the SOCKS proxy could not reach " +
                                                                    target.authority + ": " +
                                                                    socks5::reply_text(parsed.code));
    if (ec)
        co_return failure(502, "the SOCKS proxy " + name_ + " closed the connection: " + ec.message());
    if (status != socks5::parse_status::ok)
        co_return failure(502, "the SOCKS proxy " + name_ + " sent a malformed reply");
    // The deadline must no longer apply to the socket once it is handed to the caller.
    dl.disarm();
    connect_outcome out;
    out.socket = std::move(socket);
    co_return out;
}

} // namespace brkn::proxy
