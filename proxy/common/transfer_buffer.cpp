/*
 * Lends room from a buffer_pool: take prefers a pooled block and falls back to a small buffer,
 * enlarge swaps the held buffer for a block while keeping its leading bytes, and release returns
 * either one to where it came from.
 */
#include "transfer_buffer.hpp"

#include <cstring>

namespace brkn::proxy {

void transfer_buffer::take(buffer_pool& pool, std::size_t keep_free) {
    release();
    if ((block_ = pool.try_acquire(keep_free))) {
        data_ = block_.data();
        size_ = block_.size();
    } else {
        take_small(pool);
    }
}

void transfer_buffer::take_small(buffer_pool& pool) {
    release();
    small_ = pool.take_small();
    small_from_ = &pool;
    data_ = small_.get();
    size_ = buffer_pool::small_size;
}

bool transfer_buffer::enlarge(buffer_pool& pool, std::size_t keep_free, std::size_t keep) {
    auto block = pool.try_acquire(keep_free);
    if (!block)
        return false;
    // The copy comes before release(), which gives back the buffer that `data_` points into.
    if (keep > 0)
        std::memcpy(block.data(), data_, keep);
    release();
    block_ = std::move(block);
    data_ = block_.data();
    size_ = block_.size();
    return true;
}

void transfer_buffer::release() {
    block_.reset();
    // `small_from_` records the pool the small buffer came from.
    if (small_)
        small_from_->give_back_small(std::move(small_));
    small_from_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

} // namespace brkn::proxy
