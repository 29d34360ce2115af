// Pipes for splice(2), through which a tunnel moves bytes from one socket to the other without
// copying them through the proxy. Like buffer blocks, a pipe is held only while bytes move and is
// reused afterwards; pipes cost descriptors, so at most `limit` are in use at once, and a tunnel
// that gets none copies through a buffer instead.
#pragma once

#include <cstddef>
#include <vector>

namespace brkn::proxy {

class pipe_pool {
public:
    class pipe {
    public:
        pipe() = default;
        pipe(pipe&& other) noexcept;
        pipe& operator=(pipe&& other) noexcept;
        ~pipe() { reset(); }

        explicit operator bool() const { return pool_ != nullptr; }
        int read_end() const { return fds_[0]; }
        int write_end() const { return fds_[1]; }
        // Bytes put in and not yet taken out; a pipe goes back to the pool only when empty.
        std::size_t held = 0;
        void reset();

    private:
        friend class pipe_pool;
        pipe(pipe_pool* pool, int read_end, int write_end)
            : pool_(pool)
            , fds_{read_end, write_end} {}
        pipe_pool* pool_ = nullptr;
        int fds_[2] = {-1, -1};
    };

    explicit pipe_pool(std::size_t limit)
        : limit_(limit) {}
    ~pipe_pool();
    pipe_pool(const pipe_pool&) = delete;
    pipe_pool& operator=(const pipe_pool&) = delete;

    // An empty pipe, or none when `limit` are in use or the system has no descriptor to spare.
    pipe try_acquire();

    std::size_t in_use() const { return in_use_; }

private:
    struct ends {
        int read_end;
        int write_end;
    };
    void give_back(int read_end, int write_end, bool empty);

    std::size_t limit_;
    std::size_t in_use_ = 0;
    std::vector<ends> spare_;
};

} // namespace brkn::proxy
