#include "relay.hpp"

#include "deadline.hpp"
#include "socket_io.hpp"
#include "transfer_buffer.hpp"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace brkn::proxy {

namespace {

struct tunnel_state {
    tunnel_state(const asio::any_io_executor& executor, deadline* watchdog)
        : joined(executor) {
        if (!watchdog)
            watchdog = &own_dl.emplace(executor);
        dl = watchdog;
    }
    std::optional<deadline> own_dl;
    deadline* dl; // one for both directions: the caller's, or our own
    asio::steady_timer joined;
    bool other_done = false;
};

// How a burst of data (all that the sender had for now) ended.
enum class burst_end { drained, eof, failed };

// More than a pipe holds: each splice moves as much as fits.
constexpr std::size_t splice_chunk = std::size_t(1) << 20;
constexpr unsigned splice_flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

awaitable<burst_end> splice_burst(tcp::socket& from, tcp::socket& to, pipe_pool::pipe& pipe,
                                  tunnel_state& state, clock::duration idle_timeout) {
    for (;;) {
        const auto in =
            ::splice(from.native_handle(), nullptr, pipe.write_end(), nullptr, splice_chunk, splice_flags);
        if (in < 0) {
            if (errno == EINTR)
                continue;
            co_return errno == EAGAIN ? burst_end::drained : burst_end::failed;
        }
        if (in == 0)
            co_return burst_end::eof;
        pipe.held += static_cast<std::size_t>(in);
        while (pipe.held > 0) {
            const auto out =
                ::splice(pipe.read_end(), nullptr, to.native_handle(), nullptr, pipe.held, splice_flags);
            if (out > 0) {
                pipe.held -= static_cast<std::size_t>(out);
            } else if (out < 0 && errno == EAGAIN) {
                error_code ec;
                state.dl->arm(idle_timeout, from, &to);
                co_await to.async_wait(tcp::socket::wait_write, nothrow(ec));
                if (ec)
                    co_return burst_end::failed;
            } else if (out == 0 || errno != EINTR) {
                co_return burst_end::failed;
            }
        }
    }
}

awaitable<burst_end> copy_burst(tcp::socket& from, tcp::socket& to, buffer_pool& buffers, tunnel_state& state,
                                clock::duration idle_timeout) {
    transfer_buffer room;
    room.take(buffers);
    // Read until the socket is drained: during a bulk transfer more data has usually arrived
    // while the last piece was written, and a trip through the reactor would be wasted.
    for (;;) {
        error_code ec;
        const std::size_t n = from.read_some(asio::buffer(room.data(), room.size()), ec);
        if (ec == asio::error::would_block)
            co_return burst_end::drained;
        if (ec == asio::error::eof)
            co_return burst_end::eof;
        if (ec)
            co_return burst_end::failed;
        state.dl->arm(idle_timeout, from, &to);
        co_await write_all(to, {room.data(), n}, {}, ec);
        if (ec)
            co_return burst_end::failed;
    }
}

awaitable<void> one_way(tcp::socket& from, tcp::socket& to, buffer_pool& buffers, pipe_pool* pipes,
                        tunnel_state& state, clock::duration idle_timeout, first_bytes_filter* filter) {
    auto end = burst_end::drained;
    // After the filter, bytes may wait in the socket whose readiness was already reported: the
    // next burst goes without waiting (it finds out itself when nothing is there).
    bool ready = false;
    if (filter) {
        error_code ec;
        if (!filter->holds_bytes()) {
            state.dl->arm(idle_timeout, from, &to);
            co_await from.async_wait(tcp::socket::wait_read, nothrow(ec));
        }
        if (!ec)
            ready = co_await filter->pass(from, to);
        if (!ready)
            end = burst_end::failed;
    }
    while (end == burst_end::drained) {
        if (!std::exchange(ready, false)) {
            error_code ec;
            state.dl->arm(idle_timeout, from, &to);
            co_await from.async_wait(tcp::socket::wait_read, nothrow(ec));
            if (ec) {
                end = burst_end::failed;
                break;
            }
        }
        auto pipe = pipes ? pipes->try_acquire() : pipe_pool::pipe();
        end = pipe ? co_await splice_burst(from, to, pipe, state, idle_timeout)
                   : co_await copy_burst(from, to, buffers, state, idle_timeout);
    }
    error_code ignored;
    if (end == burst_end::eof) {
        to.shutdown(tcp::socket::shutdown_send, ignored);
    } else {
        from.close(ignored);
        to.close(ignored);
    }
}

} // namespace

awaitable<void> tunnel(tcp::socket& a, tcp::socket& b, buffer_pool& buffers, clock::duration idle_timeout,
                       pipe_pool* pipes, deadline* watchdog, first_bytes_filter* first_from_a) {
    auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<tunnel_state>(executor, watchdog);
    error_code ec;
    a.non_blocking(true, ec);
    b.non_blocking(true, ec);
    asio::co_spawn(executor, one_way(b, a, buffers, pipes, *state, idle_timeout, nullptr),
                   [state](std::exception_ptr) {
                       state->other_done = true;
                       state->joined.cancel();
                   });
    co_await one_way(a, b, buffers, pipes, *state, idle_timeout, first_from_a);
    while (!state->other_done) {
        state->joined.expires_at(clock::time_point::max());
        co_await state->joined.async_wait(nothrow(ec));
    }
    state->dl->disarm(); // the sockets may go before the caller's deadline does
}

} // namespace brkn::proxy
