#include "upstream_pool.hpp"

#include <sys/socket.h>

namespace brkn::proxy {

namespace {

// An idle connection is only worth reusing when the server has neither closed it nor sent
// anything unasked; both show up as readable.
bool quiet_and_open(tcp::socket& socket)
{
    char byte;
    const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

upstream_pool::upstream_pool(asio::any_io_executor executor, upstream_connector& connector, pool_limits limits)
    : executor_(executor), connector_(connector), limits_(limits)
{
    asio::co_spawn(executor_, sweep(alive_), asio::detached);
}

upstream_pool::~upstream_pool() { shutdown(); }

void upstream_pool::shutdown()
{
    *alive_ = false;
    if (sweep_timer_)
        sweep_timer_->cancel();
    sweep_timer_ = nullptr;
    origins_.clear();
}

bool upstream_pool::usable(const idle_entry& e, clock::time_point now) const
{
    return now - e.since < limits_.idle_timeout && now - e.connection->created < limits_.max_age &&
           quiet_and_open(e.connection->socket);
}

awaitable<acquired_upstream> upstream_pool::acquire(const proxy_target& target, deadline& dl,
                                                    clock::duration timeout, bool fresh_only)
{
    const std::string key = target.host + ":" + std::to_string(target.port);
    auto& o = origins_[key];
    acquired_upstream out;
    bool have_slot = false;
    const auto now = clock::now();
    while (o.waiters.empty() && !o.idle.empty()) {
        auto entry = std::move(o.idle.back());
        o.idle.pop_back();
        if (fresh_only) {
            have_slot = true;  // the idle connection is closed by dropping it; its slot is ours
            break;
        }
        if (usable(entry, now)) {
            out.connection = std::move(entry.connection);
            break;
        }
        --o.open;
    }
    if (!out.connection && !have_slot && o.waiters.empty() && o.open < slot_limit(o)) {
        ++o.open;
        have_slot = true;
    }
    if (!out.connection && !have_slot) {
        waiter w(executor_, clock::now() + timeout);
        o.waiters.push_back(&w);
        error_code ec;
        co_await w.timer.async_wait(nothrow(ec));
        // `o` stays valid: an origin with waiters is never erased.
        if (w.handed && !fresh_only) {
            out.connection = std::move(w.handed);
        } else if (w.handed || w.slot_granted) {
            w.handed.reset();  // a retry needs a new connection; the slot is ours
            have_slot = true;
        } else {
            o.waiters.remove(&w);
            out.status = 504;
            out.message = "timed out waiting for a free connection to " + target.authority;
            co_return out;
        }
    }
    if (out.connection) {
        out.connection->requests++;
        out.reused = true;
        co_return out;
    }
    auto outcome = co_await connector_.connect(target, connect_purpose::request, dl, timeout);
    if (!outcome.socket) {
        free_slot(key);
        out.status = outcome.status;
        out.message = std::move(outcome.message);
        co_return out;
    }
    out.connection = std::make_unique<upstream_connection>(std::move(*outcome.socket));
    out.connection->origin = key;
    out.connection->requests = 1;
    co_return out;
}

void upstream_pool::release(std::unique_ptr<upstream_connection> connection, bool server_keeps_alive)
{
    auto it = origins_.find(connection->origin);
    if (it == origins_.end())
        return;
    auto& o = it->second;
    o.persistent = server_keeps_alive;
    const auto now = clock::now();
    const bool keep = server_keeps_alive && connection->requests < limits_.max_requests &&
                      now - connection->created < limits_.max_age && o.open <= slot_limit(o);
    if (!keep) {
        discard(std::move(connection));
        return;
    }
    if (!o.waiters.empty()) {
        auto* w = o.waiters.front();
        o.waiters.pop_front();
        w->handed = std::move(connection);
        w->timer.cancel();
        return;
    }
    o.idle.push_back({std::move(connection), now});
}

void upstream_pool::discard(std::unique_ptr<upstream_connection> connection)
{
    const std::string origin = connection->origin;
    error_code ignored;
    connection->socket.close(ignored);
    connection.reset();
    free_slot(origin);
}

void upstream_pool::free_slot(const std::string& origin)
{
    auto it = origins_.find(origin);
    if (it == origins_.end())
        return;
    auto& o = it->second;
    if (o.open > 0)
        --o.open;
    if (!o.waiters.empty() && o.open < slot_limit(o)) {
        ++o.open;
        auto* w = o.waiters.front();
        o.waiters.pop_front();
        w->slot_granted = true;
        w->timer.cancel();
    }
    forget_if_unused(origin);
}

void upstream_pool::forget_if_unused(const std::string& origin)
{
    auto it = origins_.find(origin);
    if (it != origins_.end() && it->second.open == 0 && it->second.waiters.empty() && !it->second.persistent)
        origins_.erase(it);
}

std::size_t upstream_pool::idle_count() const
{
    std::size_t n = 0;
    for (const auto& [key, o] : origins_)
        n += o.idle.size();
    return n;
}

awaitable<void> upstream_pool::sweep(std::shared_ptr<bool> alive)
{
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
                if (usable(e, now))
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

}  // namespace brkn::proxy
