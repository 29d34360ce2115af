// The heads of one exchange — the request read from the client, the response read from the
// server and the two built from them — read and built in memory that earlier exchanges left. A
// client connection holds a set only while it serves a request: an idle keep-alive connection
// holds none, and the sets go from exchange to exchange, whichever connection they come from.
#pragma once

#include "http_head.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace brkn::proxy {

struct exchange_heads {
    request_head request;
    response_head response;
    std::string upstream; // the request head sent upstream
    std::string client;   // the response head sent to the client

    // What the strings and field lists hold, in bytes.
    std::size_t held_bytes() const;
};

// The sets not in use. A set that carried large heads goes rather than comes back, so the
// memory kept between exchanges stays within max_kept_sets × max_set_bytes.
class exchange_heads_pool {
public:
    // A browser's request and response heads and the two built from them fit.
    static constexpr std::size_t max_set_bytes = 8 * 1024;

    explicit exchange_heads_pool(std::size_t max_kept_sets = 64)
        : max_kept_sets_(max_kept_sets) {}

    std::unique_ptr<exchange_heads> take();
    // Keeps the set for the next exchange, or lets it go; null is ignored.
    void give_back(std::unique_ptr<exchange_heads> heads);

    std::size_t kept() const { return free_.size(); }
    std::size_t in_use() const { return in_use_; }

private:
    std::size_t max_kept_sets_;
    std::vector<std::unique_ptr<exchange_heads>> free_;
    std::size_t in_use_ = 0;
};

} // namespace brkn::proxy
