// The Asio vocabulary shared by the proxy engine. Boost 1.74 has no as_tuple, so operations whose
// failure is normal complete through redirect_error into a local error_code.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace brkn::proxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using clock = std::chrono::steady_clock;
template <class T>
using awaitable = asio::awaitable<T>;

// Completion token for `co_await op(..., nothrow(ec))`: the error lands in ec instead of a throw.
inline auto nothrow(error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

} // namespace brkn::proxy
