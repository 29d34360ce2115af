/*
 * Relays bytes between two sockets using one copy coroutine per direction and a watchdog, all
 * sharing one tunnel_state. tunnel spawns the watchdog and one direction, runs the other direction
 * itself, then waits on the joined timer until both have ended. The last direction to end cancels
 * both timers.
 */
#include "tunnel.h"

#include <boost/asio/write.hpp>

#include <array>
#include <memory>

namespace brkn::ntlm {
namespace {

struct tunnel_state {
    explicit tunnel_state(const asio::any_io_executor& ex) : watchdog(ex), joined(ex) {}
    asio::steady_timer watchdog;
    asio::steady_timer joined;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    // Counts the directions still copying. The direction that brings it to zero wakes tunnel and
    // the watchdog.
    int running = 2;
};

awaitable<void> one_way(tcp::socket& from, tcp::socket& to, std::shared_ptr<tunnel_state> state) {
    std::array<char, 16 * 1024> buf;
    error_code ec;
    for (;;) {
        const std::size_t n = co_await from.async_read_some(asio::buffer(buf), nothrow(ec));
        if (ec)
            break;
        state->last_activity = std::chrono::steady_clock::now();
        co_await asio::async_write(to, asio::buffer(buf.data(), n), nothrow(ec));
        if (ec)
            break;
        state->last_activity = std::chrono::steady_clock::now();
    }
    error_code ignored;
    // An end of stream is passed on as a half close, so the other direction keeps going. Any other
    // error closes both sockets, which makes the read in the other direction fail too.
    if (ec == asio::error::eof) {
        to.shutdown(tcp::socket::shutdown_send, ignored);
    } else {
        from.close(ignored);
        to.close(ignored);
    }
    if (--state->running == 0) {
        state->watchdog.cancel();
        state->joined.cancel();
    }
}

awaitable<void> watch(tcp::socket& a, tcp::socket& b, std::shared_ptr<tunnel_state> state,
                      std::chrono::steady_clock::duration idle) {
    while (state->running > 0) {
        // The timer is re-armed from the latest activity, so an expiry that comes early because
        // bytes moved in the meantime only loops. A cancel from one_way wakes it with running at
        // zero.
        state->watchdog.expires_at(state->last_activity + idle);
        error_code ec;
        co_await state->watchdog.async_wait(nothrow(ec));
        if (state->running > 0 && std::chrono::steady_clock::now() >= state->last_activity + idle) {
            error_code ignored;
            a.close(ignored);
            b.close(ignored);
            break;
        }
    }
}

} // namespace

awaitable<void> tunnel(tcp::socket& a, tcp::socket& b, std::chrono::steady_clock::duration idle) {
    auto ex = co_await asio::this_coro::executor;
    auto state = std::make_shared<tunnel_state>(ex);
    asio::co_spawn(ex, watch(a, b, state, idle), asio::detached);
    asio::co_spawn(ex, one_way(b, a, state), asio::detached);
    co_await one_way(a, b, state);
    while (state->running > 0) {
        state->joined.expires_at(std::chrono::steady_clock::time_point::max());
        error_code ec;
        co_await state->joined.async_wait(nothrow(ec));
    }
}

} // namespace brkn::ntlm
