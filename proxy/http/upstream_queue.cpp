// upstream_pool: the line of requests waiting for a connection, the connections opened for it,
// and the connection of its own that a request opens when its wait grows long.
#include "upstream_pool.hpp"

#include "socket_io.hpp"

#include <algorithm>

namespace brkn::proxy {

namespace {

// How long a request waits in line before its client is watched.
constexpr auto watch_client_after = std::chrono::seconds(1);

// Whether a client that became readable while its request waited has gone (closed or failed),
// rather than sent more (a pipelined request).
bool client_gone(tcp::socket& client) {
    const auto what = peek(client);
    return what == peeked::closed || what == peeked::failed;
}

} // namespace

// Wakes a waiting request when its client's socket becomes readable. The wait on the socket may
// end after the request has stopped waiting, so it holds this state, not the waiter.
class upstream_pool::client_watch {
public:
    explicit client_watch(waiter& w)
        : waiter_(&w) {}

    static void start(const std::shared_ptr<client_watch>& self, tcp::socket& client) {
        self->fired_ = false;
        client.async_wait(tcp::socket::wait_read, [self](const error_code&) {
            if (!self->waiter_)
                return;
            self->fired_ = true;
            self->waiter_->wake.cancel();
        });
    }
    bool fired() const { return fired_; }
    void detach() { waiter_ = nullptr; }

private:
    waiter* waiter_;
    bool fired_ = false;
};

awaitable<acquired_upstream> upstream_pool::wait_in_line(const std::string& key, origin_state& o,
                                                         tcp::socket* client, bool& gave_up) {
    waiter w(executor_);
    o.waiters.push_back(&w);
    open_for_queue(key, o);
    // Most waits are short; only a longer one is worth watching the client for, and one longer
    // than own_after ends in a connection of the request's own.
    const auto since = clock::now();
    auto own_at = limits_.own_after >= clock::time_point::max() - since ? clock::time_point::max()
                                                                        : since + limits_.own_after;
    const auto watch_at = since + watch_client_after;
    w.wake.expires_at(client ? std::min(own_at, watch_at) : own_at);
    std::shared_ptr<client_watch> watch;
    bool watching = false;
    acquired_upstream out;
    for (;;) {
        if (watch && !watching) {
            client_watch::start(watch, *client);
            watching = true;
        }
        error_code ec;
        co_await w.wake.async_wait(nothrow(ec));
        if (w.handed || w.failed)
            break;
        if (!ec && clock::now() >= own_at) {
            // A connection being opened for the line will come to this request: it waits for that
            // one rather than open another.
            if (!one_on_its_way(o, w)) {
                o.waiters.remove(&w);
                if (client && client_gone(*client))
                    out.client_left = true;
                else
                    gave_up = true;
                break;
            }
            own_at = clock::time_point::max();
            w.wake.expires_at(client && !watch ? watch_at : own_at);
            continue;
        }
        if (!ec && client && !watch) {
            watch = std::make_shared<client_watch>(w);
            w.wake.expires_at(own_at);
            continue;
        }
        if (watch && watch->fired()) {
            watching = false;
            if (client_gone(*client)) {
                // `o` is still valid: an origin with waiters is never erased.
                o.waiters.remove(&w);
                out.client_left = true;
                break;
            }
            if (client->available(ec) > 0)
                watch.reset(); // it sent more and is there; nothing more to watch for
        }
    }
    if (watch) {
        watch->detach();
        if (watching) {
            error_code ignored;
            client->cancel(ignored);
        }
    }
    if (out.client_left || gave_up) {
        forget_if_unused(key);
        co_return out;
    }
    if (w.failed) {
        out.status = w.status;
        out.message = std::move(w.message);
        co_return out;
    }
    out.connection = std::move(w.handed);
    co_return out;
}

bool upstream_pool::one_on_its_way(const origin_state& o, const waiter& w) {
    std::size_t ahead = 0;
    for (const auto* other : o.waiters) {
        if (other == &w)
            break;
        ++ahead;
    }
    return ahead < o.opening;
}

awaitable<acquired_upstream> upstream_pool::open_beside(const std::string& key, const proxy_target& target,
                                                        deadline& dl) {
    acquired_upstream out;
    const unsigned identity = identity_;
    auto outcome = co_await connector_.connect(target, connect_purpose::request, dl, connect_timeout_);
    if (!outcome.socket) {
        out.status = outcome.status;
        out.message = std::move(outcome.message);
        co_return out;
    }
    out.connection = made(std::move(*outcome.socket), key, identity);
    out.connection->pooled = false;
    co_return out;
}

void upstream_pool::open_for_queue(const std::string& key, origin_state& o) {
    while (o.waiters.size() > o.opening && o.open < limits_.max_slots)
        open_spare(key, o);
}

void upstream_pool::open_spare(const std::string& key, origin_state& o) {
    ++o.open;
    ++o.opening;
    asio::co_spawn(executor_, connect_spare(key, alive_), asio::detached);
}

awaitable<void> upstream_pool::connect_spare(std::string key, std::shared_ptr<bool> alive) {
    // The pool may have shut down before this coroutine first ran. Otherwise the origin stays:
    // the connection is counted as open.
    if (!*alive)
        co_return;
    const auto& o = origins_.at(key);
    const proxy_target target = o.target;
    deadline dl(executor_);
    const unsigned identity = identity_;
    auto outcome = co_await connector_.connect(target, connect_purpose::request, dl, connect_timeout_);
    if (!*alive)
        co_return;
    auto& origin = origins_.at(key);
    --origin.opening;
    if (!outcome.socket) {
        // The first in line gets the failure (as if it had connected itself); the others go on
        // waiting, and free_slot opens for them again.
        if (!origin.waiters.empty()) {
            auto* w = origin.waiters.front();
            origin.waiters.pop_front();
            w->failed = true;
            w->status = outcome.status;
            w->message = std::move(outcome.message);
            w->wake.cancel();
        }
        free_slot(key);
        co_return;
    }
    auto connection = made(std::move(*outcome.socket), key, identity);
    // Opened under an identity given up since, it serves only a request already waiting.
    if (origin.waiters.empty() && identity != identity_) {
        discard(std::move(connection));
        co_return;
    }
    // With nobody waiting it goes under the idle ones, to be taken last: a retiring connection
    // serves out its requests first, and the new one comes into use as it leaves.
    if (origin.waiters.empty())
        origin.idle.push_front({std::move(connection), clock::now()});
    else
        hand_over(origin, std::move(connection));
}

void upstream_pool::hand_over(origin_state& o, std::unique_ptr<upstream_connection> connection) {
    if (o.waiters.empty()) {
        o.idle.push_back({std::move(connection), clock::now()});
        return;
    }
    auto* w = o.waiters.front();
    o.waiters.pop_front();
    w->handed = std::move(connection);
    w->wake.cancel();
}

} // namespace brkn::proxy
