// A deadline for the current operation of a connection, in the style of Asio's watchdog
// examples: arming only moves a time point, one timer per connection wakes up when it may have
// passed and then closes the sockets the operation uses, which ends that operation with an error.
#pragma once

#include "asio.hpp"

#include <array>
#include <memory>

namespace brkn::proxy {

class deadline {
public:
    explicit deadline(const asio::any_io_executor& executor);
    ~deadline();
    deadline(const deadline&) = delete;
    deadline& operator=(const deadline&) = delete;

    // The next operation on `a` (and `b`) must end within `timeout`; otherwise both are closed.
    void arm(clock::duration timeout, tcp::socket& a, tcp::socket* b = nullptr);
    // No socket is watched until the next arm() (e.g. before a socket is handed to someone else).
    void disarm();
    // Whether the last armed deadline passed (and closed its sockets).
    bool expired() const { return state_->expired; }

private:
    struct state {
        explicit state(const asio::any_io_executor& executor)
            : timer(executor, clock::time_point::max()) {}
        asio::steady_timer timer;
        clock::time_point expiry = clock::time_point::max();
        clock::time_point scheduled = clock::time_point::max();
        std::array<tcp::socket*, 2> sockets{};
        bool expired = false;
        bool stopped = false;
    };
    static awaitable<void> watch(std::shared_ptr<state> s);

    std::shared_ptr<state> state_;
};

} // namespace brkn::proxy
