// Bounds the client connections a proxy serves at once, so that a flood of them can exhaust
// neither descriptors nor memory. Past the limit a new connection displaces the one that has
// waited longest for a request head (closing a connection between requests is always allowed in
// HTTP, and clients open another); only when every connection is inside an exchange is the
// newcomer refused. So connections that merely sit there cannot lock everyone else out.
#pragma once

#include "asio.hpp"

#include <cstddef>

namespace brkn::proxy {

class connection_limit {
public:
    explicit connection_limit(std::size_t limit)
        : limit_(limit) {}
    connection_limit(const connection_limit&) = delete;
    connection_limit& operator=(const connection_limit&) = delete;

    // One served connection, counted for as long as it lives.
    class slot {
    public:
        slot(connection_limit& limit, tcp::socket& socket);
        ~slot();
        slot(const slot&) = delete;
        slot& operator=(const slot&) = delete;

        // Marks the connection as waiting for a request head (and so displaceable) until the
        // returned object goes.
        class waiting {
        public:
            explicit waiting(slot& s);
            ~waiting();
            waiting(const waiting&) = delete;
            waiting& operator=(const waiting&) = delete;

        private:
            slot& slot_;
        };

    private:
        friend class connection_limit;
        void unlist();
        void displace();

        connection_limit& limit_;
        tcp::socket& socket_;
        // Its place among the waiting ones: linked through the slots themselves, so that waiting
        // for a head, which every request does, costs no allocation.
        slot* earlier_ = nullptr;
        slot* later_ = nullptr;
        bool listed_ = false;
        bool displaced_ = false;
    };

    // Whether a new connection may be served, displacing the longest-waiting one if need be.
    bool admit();
    std::size_t open() const { return open_; }
    std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
    std::size_t open_ = 0;
    std::size_t displaced_ = 0;       // displaced and still ending
    slot* longest_waiting_ = nullptr; // the waiting ones, from the longest waiting ...
    slot* last_waiting_ = nullptr;    // ... to the last to begin waiting
};

} // namespace brkn::proxy
