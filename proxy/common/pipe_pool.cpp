/*
 * Hands out pipe pairs made by pipe2 and takes them back: a pipe's destructor, reset or
 * move-assignment returns its ends through give_back. That keeps up to 16 empty pipes in a spare
 * list for try_acquire to reuse and closes the rest. in_use_ counts the pipes handed out: it rises
 * in try_acquire and falls in give_back, and try_acquire refuses once it reaches limit_.
 */
#include "pipe_pool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace brkn::proxy {

namespace {
// Freed pipes kept open for reuse; beyond this they are closed.
constexpr std::size_t max_spare = 16;

void close_both(int read_end, int write_end) {
    ::close(read_end);
    ::close(write_end);
}
} // namespace

pipe_pool::pipe::pipe(pipe&& other) noexcept
    : held(std::exchange(other.held, 0))
    , pool_(std::exchange(other.pool_, nullptr))
    , fds_{other.fds_[0], other.fds_[1]} {
    // The moved-from pipe keeps no pool and no ends, so its destructor gives nothing back and
    // closes nothing.
    other.fds_[0] = other.fds_[1] = -1;
}

pipe_pool::pipe& pipe_pool::pipe::operator=(pipe&& other) noexcept {
    if (this != &other) {
        // Hands back the ends this pipe held before taking over the other's, so they return to the
        // pool rather than staying open unowned.
        reset();
        held = std::exchange(other.held, 0);
        pool_ = std::exchange(other.pool_, nullptr);
        fds_[0] = std::exchange(other.fds_[0], -1);
        fds_[1] = std::exchange(other.fds_[1], -1);
    }
    return *this;
}

void pipe_pool::pipe::reset() {
    if (pool_)
        pool_->give_back(fds_[0], fds_[1], held == 0);
    pool_ = nullptr;
    fds_[0] = fds_[1] = -1;
    held = 0;
}

pipe_pool::~pipe_pool() {
    for (const auto& e : spare_)
        close_both(e.read_end, e.write_end);
}

pipe_pool::pipe pipe_pool::try_acquire() {
    if (in_use_ >= limit_)
        return {};
    if (!spare_.empty()) {
        const auto e = spare_.back();
        spare_.pop_back();
        ++in_use_;
        return pipe(this, e.read_end, e.write_end);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return {};
    ++in_use_;
    return pipe(this, fds[0], fds[1]);
}

void pipe_pool::give_back(int read_end, int write_end, bool empty) {
    --in_use_;
    // Bytes left in a pipe would reach the next tunnel that took it.
    if (empty && spare_.size() < max_spare)
        spare_.push_back({read_end, write_end});
    else
        close_both(read_end, write_end);
}

} // namespace brkn::proxy
