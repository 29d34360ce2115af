// All relay and head buffers come from here, in blocks of one size, so that the memory held in
// buffers has a hard upper bound (the high mark). Idle connections hold no block.
#pragma once

#include "asio.hpp"

#include <cstddef>
#include <list>
#include <memory>
#include <vector>

namespace brkn::proxy {

class buffer_pool {
public:
    // Large enough for the biggest head we accept, and for efficient bulk transfers.
    static constexpr std::size_t block_size = 64 * 1024;

    class block {
    public:
        block() = default;
        block(block&& other) noexcept : pool_(other.pool_), data_(std::move(other.data_)) { other.pool_ = nullptr; }
        block& operator=(block&& other) noexcept;
        ~block() { reset(); }

        explicit operator bool() const { return data_ != nullptr; }
        char* data() const { return data_.get(); }
        static constexpr std::size_t size() { return block_size; }
        void reset();

    private:
        friend class buffer_pool;
        block(buffer_pool* pool, std::unique_ptr<char[]> data) : pool_(pool), data_(std::move(data)) {}
        buffer_pool* pool_ = nullptr;
        std::unique_ptr<char[]> data_;
    };

    buffer_pool(asio::any_io_executor executor, std::size_t high_mark_bytes);
    buffer_pool(const buffer_pool&) = delete;
    buffer_pool& operator=(const buffer_pool&) = delete;

    // An empty block when the high mark is reached.
    block try_acquire();
    // Waits (holding nothing) until a block is free.
    awaitable<block> acquire();

    std::size_t blocks_in_use() const { return in_use_; }
    std::size_t peak_blocks_in_use() const { return peak_; }
    std::size_t block_limit() const { return limit_; }

private:
    void give_back(std::unique_ptr<char[]> data);

    asio::any_io_executor executor_;
    std::size_t limit_;
    std::size_t in_use_ = 0;
    std::size_t peak_ = 0;
    std::vector<std::unique_ptr<char[]>> spare_;
    std::list<asio::steady_timer*> waiters_;
};

}  // namespace brkn::proxy
