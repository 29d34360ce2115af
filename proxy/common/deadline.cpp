#include "deadline.hpp"

namespace brkn::proxy {

deadline::deadline(const asio::any_io_executor& executor)
    : state_(std::make_shared<state>(executor)) {
    asio::co_spawn(executor, watch(state_), asio::detached);
}

deadline::~deadline() {
    state_->stopped = true;
    state_->sockets = {};
    state_->timer.cancel();
}

void deadline::arm(clock::duration timeout, tcp::socket& a, tcp::socket* b) {
    auto& s = *state_;
    s.expiry = clock::now() + timeout;
    s.sockets = {&a, b};
    s.expired = false;
    if (s.expiry < s.scheduled) {
        s.scheduled = s.expiry;
        s.timer.expires_at(s.expiry); // wakes watch() so that it waits for the earlier time
    }
}

void deadline::disarm() {
    state_->sockets = {};
    state_->expiry = clock::time_point::max();
}

awaitable<void> deadline::watch(std::shared_ptr<state> s) {
    while (!s->stopped) {
        const auto now = clock::now();
        if (s->expiry <= now) {
            s->expired = true;
            s->expiry = clock::time_point::max();
            for (auto* socket : s->sockets) {
                error_code ignored;
                if (socket)
                    socket->close(ignored);
            }
            s->sockets = {};
        }
        // Woken early because arm() wanted an earlier time: that time stands. Only a timer that
        // came due is set again, for the deadline armed since; so a connection that arms, disarms
        // and arms again for every request moves the timer about once per timeout, not each time.
        if (s->scheduled <= now) {
            s->scheduled = s->expiry;
            s->timer.expires_at(s->expiry);
        }
        error_code ec;
        co_await s->timer.async_wait(nothrow(ec));
    }
}

} // namespace brkn::proxy
