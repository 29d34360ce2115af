#include "upstream_pool.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace brkn::proxy {

namespace {

// How long a connection may have been idle to be reused without probing it (see usable()).
constexpr auto unprobed_idle = std::chrono::seconds(1);
// How long a request waits in line before its client is watched.
constexpr auto watch_client_after = std::chrono::seconds(1);

enum class peeked { data, nothing, closed, failed };

// What waits on a socket, without taking it.
peeked peek(tcp::socket& socket) {
    char byte;
    ssize_t n;
    do
        n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        return peeked::data;
    if (n == 0)
        return peeked::closed;
    return errno == EAGAIN || errno == EWOULDBLOCK ? peeked::nothing : peeked::failed;
}

// An idle connection is only worth reusing when the server has neither closed it nor sent
// anything unasked; both show up as readable.
bool quiet_and_open(tcp::socket& socket) {
    return peek(socket) == peeked::nothing;
}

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

upstream_pool::upstream_pool(asio::any_io_executor executor, upstream_connector& connector,
                             pool_limits limits, clock::duration connect_timeout)
    : executor_(executor)
    , connector_(connector)
    , limits_(limits)
    , connect_timeout_(connect_timeout) {
    asio::co_spawn(executor_, sweep(alive_), asio::detached);
}

upstream_pool::~upstream_pool() {
    shutdown();
}

void upstream_pool::shutdown() {
    *alive_ = false;
    if (sweep_timer_)
        sweep_timer_->cancel();
    sweep_timer_ = nullptr;
    origins_.clear();
}

bool upstream_pool::usable(const idle_entry& e, clock::time_point now, bool may_skip_probe) const {
    if (now - e.since >= limits_.idle_timeout || now - e.connection->created >= limits_.max_age)
        return false;
    // Servers close idle connections (some send a 408 first) after seconds, not within a moment
    // of their last response; a request that can be sent again covers the rare exception.
    return (may_skip_probe && now - e.since < unprobed_idle) || quiet_and_open(e.connection->socket);
}

std::unique_ptr<upstream_connection> upstream_pool::take_idle(origin_state& o, bool may_skip_probe) {
    const auto now = clock::now();
    while (!o.idle.empty()) {
        // The most recently used first: the others age out after a burst.
        auto entry = std::move(o.idle.back());
        o.idle.pop_back();
        if (usable(entry, now, may_skip_probe))
            return std::move(entry.connection);
        --o.open;
    }
    return nullptr;
}

std::string upstream_pool::origin_key(const proxy_target& target) {
    std::string key = target.host;
    key += ':';
    key += std::to_string(target.port);
    return key;
}

acquired_upstream upstream_pool::take_idle_now(const proxy_target& target, const acquire_options& options) {
    acquired_upstream out;
    if (options.fresh_only)
        return out;
    const std::string key = origin_key(target);
    const auto it = origins_.find(key);
    if (it == origins_.end())
        return out;
    out.connection = take_idle(it->second, options.may_retry);
    if (out.connection)
        taken(key, out);
    else
        forget_if_unused(key); // only stale connections were left
    return out;
}

awaitable<acquired_upstream> upstream_pool::acquire(const proxy_target& target, deadline& dl,
                                                    const acquire_options& options) {
    const std::string key = origin_key(target);
    auto& o = origins_.try_emplace(key, target).first->second;
    const bool fresh_only = options.fresh_only;
    acquired_upstream out;
    if (!fresh_only)
        out.connection = take_idle(o, options.may_retry);
    if (!out.connection) {
        if (fresh_only && o.open >= limits_.max_slots && !o.idle.empty()) {
            o.idle.pop_front(); // closed: its slot makes room for the fresh connection
            --o.open;
        }
        // A connection already on its way with nobody waiting for it comes sooner than a new one.
        const bool spare_coming = o.opening > o.waiters.size();
        if (!spare_coming && (o.open < std::min(limits_.slots, limits_.max_slots) ||
                              (fresh_only && o.open < limits_.max_slots)))
            out = co_await open_own(key, target, dl);
        else {
            bool gave_up = false;
            out = co_await wait_in_line(key, o, options.client, gave_up);
            if (gave_up)
                out = co_await open_beside(key, target, dl);
        }
        if (!out.connection)
            co_return out;
    }
    taken(key, out);
    co_return out;
}

void upstream_pool::taken(const std::string& key, acquired_upstream& out) {
    auto& connection = *out.connection;
    out.reused = connection.requests > 0;
    ++connection.requests;
    if (connection.pooled && !connection.replacement_ordered &&
        connection.requests + replacement_lead() >= limits_.max_requests) {
        // Near its last request: its replacement opens now, while it still serves, so that when it
        // retires no request waits for a connection being opened. Every retiring connection gets
        // its own: an idle one seen now is usually only between two requests of a busy client.
        auto& origin = origins_.at(key);
        if (origin.open < limits_.max_slots) {
            open_spare(key, origin);
            connection.replacement_ordered = true;
        }
    }
}

awaitable<acquired_upstream> upstream_pool::open_own(const std::string& key, const proxy_target& target,
                                                     deadline& dl) {
    ++origins_.at(key).open;
    acquired_upstream out;
    auto outcome = co_await connector_.connect(target, connect_purpose::request, dl, connect_timeout_);
    if (!outcome.socket) {
        free_slot(key);
        out.status = outcome.status;
        out.message = std::move(outcome.message);
        co_return out;
    }
    out.connection = std::make_unique<upstream_connection>(std::move(*outcome.socket));
    out.connection->origin = key;
    co_return out;
}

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
    auto outcome = co_await connector_.connect(target, connect_purpose::request, dl, connect_timeout_);
    if (!outcome.socket) {
        out.status = outcome.status;
        out.message = std::move(outcome.message);
        co_return out;
    }
    out.connection = std::make_unique<upstream_connection>(std::move(*outcome.socket));
    out.connection->origin = key;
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
    auto connection = std::make_unique<upstream_connection>(std::move(*outcome.socket));
    connection->origin = key;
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

void upstream_pool::release(std::unique_ptr<upstream_connection> connection, bool server_keeps_alive) {
    if (!connection->pooled) {
        discard(std::move(connection));
        return;
    }
    auto it = origins_.find(connection->origin);
    if (it == origins_.end())
        return;
    const bool keep = server_keeps_alive && connection->requests < limits_.max_requests &&
                      clock::now() - connection->created < limits_.max_age;
    if (!keep) {
        discard(std::move(connection));
        return;
    }
    hand_over(it->second, std::move(connection));
}

void upstream_pool::discard(std::unique_ptr<upstream_connection> connection) {
    const std::string origin = connection->origin;
    const bool pooled = connection->pooled;
    error_code ignored;
    connection->socket.close(ignored);
    connection.reset();
    if (pooled)
        free_slot(origin);
}

void upstream_pool::free_slot(const std::string& origin) {
    auto it = origins_.find(origin);
    if (it == origins_.end())
        return;
    auto& o = it->second;
    if (o.open > 0)
        --o.open;
    open_for_queue(origin, o);
    forget_if_unused(origin);
}

void upstream_pool::forget_if_unused(const std::string& origin) {
    auto it = origins_.find(origin);
    if (it != origins_.end() && it->second.open == 0 && it->second.waiters.empty())
        origins_.erase(it);
}

std::size_t upstream_pool::idle_count() const {
    std::size_t n = 0;
    for (const auto& [key, o] : origins_)
        n += o.idle.size();
    return n;
}

awaitable<void> upstream_pool::sweep(std::shared_ptr<bool> alive) {
    if (!*alive)
        co_return;
    asio::steady_timer timer(executor_);
    sweep_timer_ = &timer;
    while (*alive) {
        timer.expires_after(limits_.idle_timeout / 2);
        error_code ec;
        co_await timer.async_wait(nothrow(ec));
        if (!*alive)
            co_return;
        const auto now = clock::now();
        for (auto it = origins_.begin(); it != origins_.end();) {
            auto& o = it->second;
            std::erase_if(o.idle, [&](const idle_entry& e) {
                if (usable(e, now, false))
                    return false;
                --o.open;
                return true;
            });
            if (o.open == 0 && o.waiters.empty())
                it = origins_.erase(it);
            else
                ++it;
        }
    }
}

} // namespace brkn::proxy
