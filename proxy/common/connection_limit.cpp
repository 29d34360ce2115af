/*
 * Counts each live slot in open_ and keeps the slots that wait for a head in an intrusive list,
 * ordered by when they began waiting. When the count is full, admit() closes the socket of the
 * list's first slot. That slot stays in open_ but no longer counts against the limit until it is
 * destroyed.
 */
#include "connection_limit.hpp"

namespace brkn::proxy {

connection_limit::slot::slot(connection_limit& limit, tcp::socket& socket)
    : limit_(limit)
    , socket_(socket) {
    ++limit_.open_;
}

connection_limit::slot::~slot() {
    unlist();
    --limit_.open_;
    if (displaced_)
        --limit_.displaced_;
}

// Relinks the neighbours, or moves the list's ends when this slot was first or last.
void connection_limit::slot::unlist() {
    if (!listed_)
        return;
    (earlier_ ? earlier_->later_ : limit_.longest_waiting_) = later_;
    (later_ ? later_->earlier_ : limit_.last_waiting_) = earlier_;
    earlier_ = later_ = nullptr;
    listed_ = false;
}

void connection_limit::slot::displace() {
    unlist();
    displaced_ = true;
    ++limit_.displaced_;
    // Ends the wait for the head with an error; the connection then ends as if the client left.
    error_code ignored;
    socket_.close(ignored);
}

connection_limit::slot::waiting::waiting(slot& s)
    : slot_(s) {
    // A displaced slot is never listed again, and a slot already listed is not added twice.
    if (!slot_.displaced_ && !slot_.listed_) {
        auto& limit = slot_.limit_;
        slot_.earlier_ = limit.last_waiting_;
        (limit.last_waiting_ ? limit.last_waiting_->later_ : limit.longest_waiting_) = &slot_;
        limit.last_waiting_ = &slot_;
        slot_.listed_ = true;
    }
}

connection_limit::slot::waiting::~waiting() {
    slot_.unlist();
}

bool connection_limit::admit() {
    // For example, with a limit of 2 and 2 open, one of them displaced and still ending, 2 - 1 < 2
    // admits the newcomer without displacing another.
    if (open_ - displaced_ < limit_)
        return true;
    if (!longest_waiting_)
        return false;
    longest_waiting_->displace();
    return true;
}

} // namespace brkn::proxy
