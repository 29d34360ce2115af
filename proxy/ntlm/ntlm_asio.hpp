#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

namespace brkn::proxy {}

namespace brkn::ntlm {

namespace proxy = brkn::proxy;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
template <class T>
using awaitable = asio::awaitable<T>;

// Boost 1.74 has no as_tuple: operations whose failure is normal report into a local error_code.
inline auto nothrow(error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

struct timeouts {
    std::chrono::steady_clock::duration connect = std::chrono::seconds(20);
    std::chrono::steady_clock::duration client_idle =
        std::chrono::seconds(120); // waiting for the next request
    std::chrono::steady_clock::duration head =
        std::chrono::seconds(10);                                      // a request head, from its first byte
    std::chrono::steady_clock::duration io = std::chrono::seconds(60); // each read or write
    std::chrono::steady_clock::duration tunnel_idle = std::chrono::minutes(15); // no byte either way
};

} // namespace brkn::ntlm
