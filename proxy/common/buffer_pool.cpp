/*
 * Hands out relay blocks of one size, up to a count derived from the high mark, and small buffers
 * with no count bound, keeping up to max_spare freed buffers of each kind for reuse. A block
 * returns its memory to its pool through reset(), which runs when the block is destroyed or
 * assigned over.
 */
#include "buffer_pool.hpp"

#include <algorithm>

namespace brkn::proxy {

namespace {
// Freed blocks kept for reuse; beyond this they go back to the allocator.
constexpr std::size_t max_spare = 32;
} // namespace

// Releases this block's own buffer to its pool first, then takes over the other's. The source is
// left empty and unbound, so its destructor returns nothing.
buffer_pool::block& buffer_pool::block::operator=(block&& other) noexcept {
    if (this != &other) {
        reset();
        pool_ = other.pool_;
        data_ = std::move(other.data_);
        other.pool_ = nullptr;
    }
    return *this;
}

void buffer_pool::block::reset() {
    if (pool_ && data_)
        pool_->give_back(std::move(data_));
    pool_ = nullptr;
    data_.reset();
}

// A 1 MiB high mark gives 16 blocks; any mark below 256 KiB still allows 4.
buffer_pool::buffer_pool(std::size_t high_mark_bytes)
    : limit_(std::max<std::size_t>(4, high_mark_bytes / block_size)) {}

buffer_pool::block buffer_pool::try_acquire(std::size_t keep_free) {
    // keep_free reserves headroom for other callers. With a limit of 16, 13 blocks in use and
    // keep_free 2, 15 < 16 grants a block. With 14 in use it is refused.
    if (in_use_ + keep_free >= limit_)
        return {};
    peak_ = std::max(peak_, ++in_use_);
    if (!spare_.empty()) {
        auto data = std::move(spare_.back());
        spare_.pop_back();
        return block(this, std::move(data));
    }
    return block(this, std::unique_ptr<char[]>(new char[block_size]));
}

std::unique_ptr<char[]> buffer_pool::take_small() {
    ++small_in_use_;
    if (spare_small_.empty())
        return std::make_unique_for_overwrite<char[]>(small_size);
    auto data = std::move(spare_small_.back());
    spare_small_.pop_back();
    return data;
}

void buffer_pool::give_back_small(std::unique_ptr<char[]> data) {
    --small_in_use_;
    if (spare_small_.size() < max_spare)
        spare_small_.push_back(std::move(data));
}

void buffer_pool::give_back(std::unique_ptr<char[]> data) {
    --in_use_;
    if (spare_.size() < max_spare)
        spare_.push_back(std::move(data));
}

} // namespace brkn::proxy
