// Room for bytes in transit. A block from the shared pool when one is free; otherwise a small
// buffer of the connection's own, so that nobody ever waits for pool memory: without a block,
// data simply moves in smaller steps. Buffers that a client fills at will (heads, request bodies)
// take a block only while a reserve stays free for the exchanges already moving data, so clients
// that stall cannot take the memory everyone else needs. Holds nothing before take() and after
// release().
#pragma once

#include "buffer_pool.hpp"

#include <cstddef>
#include <memory>

namespace brkn::proxy {

class transfer_buffer {
public:
    transfer_buffer() = default;
    // What it holds goes back to its pool, however the holder ends (a session cut off mid-head,
    // a relay burst that ends).
    ~transfer_buffer() { release(); }
    transfer_buffer(const transfer_buffer&) = delete;
    transfer_buffer& operator=(const transfer_buffer&) = delete;

    // Blocks that buffers filled at a client's pace leave free.
    static std::size_t client_reserve(const buffer_pool& pool) { return pool.block_limit() / 4; }

    // Room for the next transfer: a pooled block when the pool can give one and keep `keep_free`
    // blocks free, else a small buffer. Whatever was held before is let go.
    void take(buffer_pool& pool, std::size_t keep_free = 0);
    // A small buffer, whatever the pool has (a head starts in one: most never need more).
    void take_small(buffer_pool& pool);
    // Moves the first `keep` bytes into a pooled block; false (and nothing changed) when the pool
    // cannot give one and keep `keep_free` free.
    bool enlarge(buffer_pool& pool, std::size_t keep_free, std::size_t keep);
    void release();

    explicit operator bool() const { return data_ != nullptr; }
    bool pooled() const { return static_cast<bool>(block_); }
    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    buffer_pool::block block_;
    std::unique_ptr<char[]> small_;
    buffer_pool* small_from_ = nullptr; // where the small buffer goes back to
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace brkn::proxy
