// The large relay buffers come from here, in blocks of one size, so that the memory they hold
// has a hard upper bound (the high mark). Nobody waits for a block: without one, a connection
// moves its data through a small buffer of its own (transfer_buffer). Idle connections hold none.
#pragma once

#include <cstddef>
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
        block(block&& other) noexcept
            : pool_(other.pool_)
            , data_(std::move(other.data_)) {
            other.pool_ = nullptr;
        }
        block& operator=(block&& other) noexcept;
        ~block() { reset(); }

        explicit operator bool() const { return data_ != nullptr; }
        char* data() const { return data_.get(); }
        static constexpr std::size_t size() { return block_size; }
        void reset();

    private:
        friend class buffer_pool;
        block(buffer_pool* pool, std::unique_ptr<char[]> data)
            : pool_(pool)
            , data_(std::move(data)) {}
        buffer_pool* pool_ = nullptr;
        std::unique_ptr<char[]> data_;
    };

    explicit buffer_pool(std::size_t high_mark_bytes);
    buffer_pool(const buffer_pool&) = delete;
    buffer_pool& operator=(const buffer_pool&) = delete;

    // An empty block unless one is free with `keep_free` blocks left over afterwards.
    block try_acquire(std::size_t keep_free = 0);

    // Small buffers, a connection's own when it gets no block, are recycled here too, outside the
    // high mark: every request head takes one while it arrives. Large enough for the request head
    // of any browser in practice.
    static constexpr std::size_t small_size = 8 * 1024;
    std::unique_ptr<char[]> take_small();
    void give_back_small(std::unique_ptr<char[]> data);

    std::size_t blocks_in_use() const { return in_use_; }
    std::size_t small_in_use() const { return small_in_use_; }
    std::size_t peak_blocks_in_use() const { return peak_; }
    std::size_t block_limit() const { return limit_; }

private:
    void give_back(std::unique_ptr<char[]> data);

    std::size_t limit_;
    std::size_t in_use_ = 0;
    std::size_t peak_ = 0;
    std::size_t small_in_use_ = 0;
    std::vector<std::unique_ptr<char[]>> spare_;
    std::vector<std::unique_ptr<char[]>> spare_small_;
};

} // namespace brkn::proxy
