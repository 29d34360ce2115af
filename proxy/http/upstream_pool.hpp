// Upstream connections kept alive and reused per origin server ("host:port") and the credentials
// they were opened with (upstream_connector::pool_key: with site isolation, the site and nonce).
//
// A request takes an idle connection when there is one. Otherwise, while fewer than `slots`
// connections to the origin are open, it opens one of its own. From `slots` on, connections are
// shared: the request queues for the next connection that comes free and, while fewer than
// `max_slots` are open, a new one is opened for it at once, so it gets whichever is ready first
// and never waits behind a long response. At `max_slots` it waits for a busy connection, but only
// for `own_after`: a long-poll or a long download may hold every slot for minutes. Past that it
// opens a connection of its own beside the slots, closed when its exchange ends, so `max_slots`
// still bounds what is kept and what is opened ahead. A connection serving its last allowed
// request is replaced ahead of time, so that no request waits for the replacement's handshake.
#pragma once

#include "upstream_connector.hpp"

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace brkn::proxy {

struct upstream_connection {
    explicit upstream_connection(tcp::socket s)
        : socket(std::move(s)) {}
    tcp::socket socket;
    std::string origin;
    clock::time_point created = clock::now();
    unsigned requests = 0;            // requests sent on it, the current one included
    bool replacement_ordered = false; // a connection to take over from it has been opened
    bool pooled = true;               // false: opened beside the slots, closed after its exchange
    unsigned identity = 0;            // the pool's identity when it began to open
};

struct pool_limits {
    unsigned slots = 2;
    unsigned max_slots = 8;
    clock::duration max_age = std::chrono::minutes(5);
    unsigned max_requests = 120;
    clock::duration idle_timeout = std::chrono::seconds(60); // an idle connection is closed after it
    // How long a request waits in line at max_slots before it opens a connection of its own.
    clock::duration own_after = std::chrono::milliseconds(500);
};

struct acquire_options {
    bool fresh_only = false; // pass over idle connections (a retry after a stale one)
    // The request can be sent again on a fresh connection should a reused one turn out closed, so
    // a connection that was idle only a moment is taken without probing it first.
    bool may_retry = false;
    // Watched while the request waits in line: a client that closes ends the wait.
    tcp::socket* client = nullptr;
};

struct acquired_upstream {
    std::unique_ptr<upstream_connection> connection; // null on failure
    bool reused = false;
    bool client_left = false; // the client closed its connection while the request waited
    int status = 0;
    std::string message;
};

class upstream_pool {
public:
    // Every connection it opens, for a request or ahead for the queue, has `connect_timeout`.
    upstream_pool(asio::any_io_executor executor, upstream_connector& connector, pool_limits limits,
                  clock::duration connect_timeout);
    ~upstream_pool();
    upstream_pool(const upstream_pool&) = delete;
    upstream_pool& operator=(const upstream_pool&) = delete;

    // A connection for requests to `target` (see above), connecting under `dl`.
    awaitable<acquired_upstream> acquire(const proxy_target& target, deadline& dl,
                                         const acquire_options& options);
    // An idle connection to `target` taken at once, or none (then acquire() waits for or opens one):
    // the common case without the cost of a coroutine call.
    acquired_upstream take_idle_now(const proxy_target& target, const acquire_options& options);

    // After a complete exchange. `server_keeps_alive`: the response allowed reuse. The connection is
    // kept unless it is too old or has served its requests.
    void release(std::unique_ptr<upstream_connection> connection, bool server_keeps_alive);

    // After a failed or unfinished exchange: closed, its slot freed.
    void discard(std::unique_ptr<upstream_connection> connection);

    // Closes the idle connections and stops the periodic sweep; for an orderly end of the event
    // loop (the pool must not hold I/O objects when its io_context goes away).
    void shutdown();

    // After the connector's new_identity(): closes the idle connections; those busy now are closed
    // when their exchange ends, and none opened before is reused.
    void new_identity();

    std::size_t idle_count() const;
    upstream_connector& connector() { return connector_; }

private:
    struct idle_entry {
        std::unique_ptr<upstream_connection> connection;
        clock::time_point since;
    };
    // A request waiting for a connection; served first come, first served.
    struct waiter {
        explicit waiter(const asio::any_io_executor& executor)
            : wake(executor, clock::time_point::max()) {}
        asio::steady_timer wake; // cancelled to wake the request
        std::unique_ptr<upstream_connection> handed;
        bool failed = false; // a connection opened for the queue failed: the first in line gets why
        int status = 0;
        std::string message;
    };
    struct origin_state {
        explicit origin_state(proxy_target t)
            : target(std::move(t)) {
            target.origin_form.clear();
        }
        proxy_target target;  // to open connections for the queue
        unsigned open = 0;    // opening, busy or idle
        unsigned opening = 0; // opened for the queue, not yet connected
        std::deque<idle_entry> idle;
        std::list<waiter*> waiters;
    };
    class client_watch;

    std::string origin_key(const proxy_target& target) const;
    std::unique_ptr<upstream_connection> made(tcp::socket socket, const std::string& key, unsigned identity);
    bool usable(const idle_entry& e, clock::time_point now, bool may_skip_probe) const;
    std::unique_ptr<upstream_connection> take_idle(origin_state& o, bool may_skip_probe);
    // Counts the request that `out` was taken for and orders the connection's replacement near its end.
    void taken(const std::string& key, acquired_upstream& out);
    // With `gave_up` set the request has left the line for a connection of its own.
    awaitable<acquired_upstream> wait_in_line(const std::string& key, origin_state& o, tcp::socket* client,
                                              bool& gave_up);
    awaitable<acquired_upstream> open_own(const std::string& key, const proxy_target& target, deadline& dl);
    // A connection outside the slots, for a request that waited in line long enough.
    awaitable<acquired_upstream> open_beside(const std::string& key, const proxy_target& target,
                                             deadline& dl);
    // Whether a connection being opened for the queue will reach `w` (first come, first served).
    static bool one_on_its_way(const origin_state& o, const waiter& w);
    void open_for_queue(const std::string& key, origin_state& o);
    void open_spare(const std::string& key, origin_state& o);
    // How many requests before its last one a connection's replacement is opened: an eighth of a
    // connection's life, so the replacement is ready when it retires even where opening a
    // connection takes as long as a dozen requests (a busy SOCKS server, a Tor circuit).
    unsigned replacement_lead() const { return limits_.max_requests / 8; }
    awaitable<void> connect_spare(std::string key, std::shared_ptr<bool> alive);
    void hand_over(origin_state& o, std::unique_ptr<upstream_connection> connection);
    void free_slot(const std::string& origin);
    void forget_if_unused(const std::string& origin);
    awaitable<void> sweep(std::shared_ptr<bool> alive);

    asio::any_io_executor executor_;
    upstream_connector& connector_;
    pool_limits limits_;
    clock::duration connect_timeout_;
    std::unordered_map<std::string, origin_state> origins_;
    unsigned identity_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    asio::steady_timer* sweep_timer_ = nullptr; // owned by the sweep coroutine
};

} // namespace brkn::proxy
