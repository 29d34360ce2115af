// Upstream connections kept alive and reused per origin server ("host:port"). Each origin has a
// number of slots: `slots` while the server keeps connections alive, `max_slots` while it does not
// (or before we know). A request that finds every slot busy waits for one.
#pragma once

#include "upstream_connector.hpp"

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace brkn::proxy {

struct upstream_connection {
    explicit upstream_connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::string origin;
    clock::time_point created = clock::now();
    unsigned requests = 0;  // requests sent on it, the current one included
};

struct pool_limits {
    unsigned slots = 2;
    unsigned max_slots = 8;
    clock::duration max_age = std::chrono::minutes(5);
    unsigned max_requests = 120;
    clock::duration idle_timeout = std::chrono::seconds(60);  // an idle connection is closed after it
};

struct acquired_upstream {
    std::unique_ptr<upstream_connection> connection;  // null on failure
    bool reused = false;
    int status = 0;
    std::string message;
};

class upstream_pool {
public:
    upstream_pool(asio::any_io_executor executor, upstream_connector& connector, pool_limits limits);
    ~upstream_pool();
    upstream_pool(const upstream_pool&) = delete;
    upstream_pool& operator=(const upstream_pool&) = delete;

    // A connection for requests to `target`: an idle one, a new one, or (when all slots are
    // busy) the next one freed. `timeout` bounds connecting and waiting.
    awaitable<acquired_upstream> acquire(const proxy_target& target, deadline& dl, clock::duration timeout,
                                         bool fresh_only = false);

    // After a complete exchange. `server_keeps_alive`: the response allowed reuse. The connection is
    // kept unless it is too old, has served its requests or the origin has too many.
    void release(std::unique_ptr<upstream_connection> connection, bool server_keeps_alive);

    // After a failed or unfinished exchange: closed, its slot freed.
    void discard(std::unique_ptr<upstream_connection> connection);

    // Closes the idle connections and stops the periodic sweep; for an orderly end of the event
    // loop (the pool must not hold I/O objects when its io_context goes away).
    void shutdown();

    std::size_t idle_count() const;
    upstream_connector& connector() { return connector_; }

private:
    struct idle_entry {
        std::unique_ptr<upstream_connection> connection;
        clock::time_point since;
    };
    // A request waiting for a slot; served first come, first served: a released connection or a
    // freed slot is handed to the longest waiting one.
    struct waiter {
        explicit waiter(const asio::any_io_executor& executor, clock::time_point until) : timer(executor, until) {}
        asio::steady_timer timer;
        std::unique_ptr<upstream_connection> handed;
        bool slot_granted = false;
    };
    struct origin_state {
        unsigned open = 0;  // connecting, busy or idle (a slot granted to a waiter included)
        bool persistent = false;
        std::deque<idle_entry> idle;
        std::list<waiter*> waiters;
    };

    unsigned slot_limit(const origin_state& o) const { return o.persistent ? limits_.slots : limits_.max_slots; }
    bool usable(const idle_entry& e, clock::time_point now) const;
    void free_slot(const std::string& origin);
    void forget_if_unused(const std::string& origin);
    awaitable<void> sweep(std::shared_ptr<bool> alive);

    asio::any_io_executor executor_;
    upstream_connector& connector_;
    pool_limits limits_;
    std::unordered_map<std::string, origin_state> origins_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    asio::steady_timer* sweep_timer_ = nullptr;  // owned by the sweep coroutine
};

}  // namespace brkn::proxy
