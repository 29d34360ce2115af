// upstream_pool: idle connections taken, kept and closed; upstream_queue.cpp: the line of waiting
// requests.
#include "upstream_pool.hpp"

#include "socket_io.hpp"

#include <algorithm>

namespace brkn::proxy {

namespace {

// How long a connection may have been idle to be reused without probing it (see usable()).
constexpr auto unprobed_idle = std::chrono::seconds(1);

// An idle connection is only worth reusing when the server has neither closed it nor sent
// anything unasked; both show up as readable.
bool quiet_and_open(tcp::socket& socket) {
    return peek(socket) == peeked::nothing;
}

} // namespace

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

std::string upstream_pool::origin_key(const proxy_target& target) const {
    const auto credentials = connector_.pool_key(target);
    std::string key;
    key.reserve(target.host.size() + 7 + credentials.size());
    key += target.host;
    key += ':';
    key += std::to_string(target.port);
    if (!credentials.empty()) {
        key += ' ';
        key += credentials;
    }
    return key;
}

std::unique_ptr<upstream_connection> upstream_pool::made(tcp::socket socket, const std::string& key,
                                                         unsigned identity) {
    auto connection = std::make_unique<upstream_connection>(std::move(socket));
    connection->origin = key;
    connection->identity = identity;
    return connection;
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
    const unsigned identity = identity_;
    auto outcome = co_await connector_.connect(target, connect_purpose::request, dl, connect_timeout_);
    if (!outcome.socket) {
        free_slot(key);
        out.status = outcome.status;
        out.message = std::move(outcome.message);
        co_return out;
    }
    out.connection = made(std::move(*outcome.socket), key, identity);
    co_return out;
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
                      clock::now() - connection->created < limits_.max_age &&
                      connection->identity == identity_;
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

void upstream_pool::new_identity() {
    ++identity_;
    for (auto it = origins_.begin(); it != origins_.end();) {
        auto& o = it->second;
        o.open -= static_cast<unsigned>(o.idle.size());
        o.idle.clear();
        if (o.open == 0 && o.waiters.empty())
            it = origins_.erase(it);
        else
            ++it;
    }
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
