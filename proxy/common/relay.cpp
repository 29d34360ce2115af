#include "relay.hpp"

#include "deadline.hpp"
#include "transfer_buffer.hpp"

#include <boost/asio/write.hpp>

namespace brkn::proxy {

namespace {

struct tunnel_state {
    explicit tunnel_state(const asio::any_io_executor& executor) : dl(executor), joined(executor) {}
    deadline dl;
    asio::steady_timer joined;
    bool other_done = false;
};

awaitable<void> one_way(tcp::socket& from, tcp::socket& to, buffer_pool& buffers, tunnel_state& state,
                        clock::duration idle_timeout)
{
    error_code ec;
    for (;;) {
        state.dl.arm(idle_timeout, from, &to);
        co_await from.async_wait(tcp::socket::wait_read, nothrow(ec));
        if (ec)
            break;
        transfer_buffer room;
        room.take(buffers);
        // Read until the socket is drained: during a bulk transfer more data has usually arrived
        // while the last piece was written, and a trip through the reactor would be wasted.
        for (;;) {
            const std::size_t n = from.read_some(asio::buffer(room.data(), room.size()), ec);
            if (ec)
                break;
            state.dl.arm(idle_timeout, from, &to);
            co_await asio::async_write(to, asio::buffer(room.data(), n), nothrow(ec));
            if (ec)
                break;
        }
        if (ec == asio::error::would_block)
            ec = {};
        if (ec)
            break;
    }
    error_code ignored;
    if (ec == asio::error::eof) {
        to.shutdown(tcp::socket::shutdown_send, ignored);
    } else {
        from.close(ignored);
        to.close(ignored);
    }
}

}  // namespace

awaitable<void> tunnel(tcp::socket& a, tcp::socket& b, buffer_pool& buffers, clock::duration idle_timeout)
{
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<tunnel_state>(executor);
    error_code ec;
    a.non_blocking(true, ec);
    b.non_blocking(true, ec);
    asio::co_spawn(executor, one_way(b, a, buffers, *state, idle_timeout), [state](std::exception_ptr) {
        state->other_done = true;
        state->joined.cancel();
    });
    co_await one_way(a, b, buffers, *state, idle_timeout);
    while (!state->other_done) {
        state->joined.expires_at(clock::time_point::max());
        co_await state->joined.async_wait(nothrow(ec));
    }
}

}  // namespace brkn::proxy
