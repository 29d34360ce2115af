/*
 * Measures the heap memory a set of heads holds and recycles sets through a free list. take hands
 * out a kept set when one exists, or a new set otherwise. give_back keeps a set only while both
 * the number of kept sets and the set's size stay within their limits.
 */
#include "exchange_heads.hpp"

#include <utility>

namespace brkn::proxy {

namespace {

std::size_t held_by(const header_list& fields) {
    // This counts capacity, not size: a cleared string or list still holds its allocation, and
    // that allocation is what a kept set carries into the next exchange.
    std::size_t n = fields.capacity() * sizeof(header_list::value_type);
    for (const auto& [name, value] : fields)
        n += name.capacity() + value.capacity();
    return n;
}

} // namespace

std::size_t exchange_heads::held_bytes() const {
    return request.method.capacity() + request.target.capacity() + held_by(request.fields) +
           response.reason.capacity() + held_by(response.fields) + upstream.capacity() + client.capacity();
}

std::unique_ptr<exchange_heads> exchange_heads_pool::take() {
    std::unique_ptr<exchange_heads> heads;
    if (free_.empty()) {
        heads = std::make_unique<exchange_heads>();
    } else {
        heads = std::move(free_.back());
        free_.pop_back();
    }
    ++in_use_;
    return heads;
}

void exchange_heads_pool::give_back(std::unique_ptr<exchange_heads> heads) {
    if (!heads)
        return;
    --in_use_;
    if (free_.size() < max_kept_sets_ && heads->held_bytes() <= max_set_bytes) {
        // The whole limit is reserved on the first keep, so later push_backs never reallocate.
        if (free_.capacity() == 0)
            free_.reserve(max_kept_sets_);
        free_.push_back(std::move(heads));
    }
}

} // namespace brkn::proxy
