// The bound on client connections: past it a newcomer displaces the connection that has waited
// longest for a request head, whichever have stopped or started waiting meanwhile; connections
// inside an exchange are never displaced, and with none waiting the newcomer is refused.
#include "connection_limit.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brkn::proxy {
namespace {

class ConnectionLimitTest : public ::testing::Test {
protected:
    // A connection as the server keeps one: its socket, its slot, and its wait for a head.
    struct connection {
        std::unique_ptr<tcp::socket> socket;
        std::unique_ptr<connection_limit::slot> slot;
        std::optional<connection_limit::slot::waiting> waiting;
    };

    // A newcomer: admitted (given a slot) or refused (nullptr).
    connection* arrive() {
        if (!limit.admit())
            return nullptr;
        auto& c = connections.emplace_back();
        c.socket = std::make_unique<tcp::socket>(io);
        c.socket->open(tcp::v4());
        c.slot = std::make_unique<connection_limit::slot>(limit, *c.socket);
        return &c;
    }
    // The connection ends (as a displaced one does once it sees its socket closed).
    static void end(connection& c) {
        c.waiting.reset();
        c.slot.reset();
    }
    // Which connections the limit has closed, in order of arrival, as 0 and 1.
    std::string closed() const {
        std::string out;
        for (const auto& c : connections)
            out += c.socket->is_open() ? '0' : '1';
        return out;
    }

    asio::io_context io;
    connection_limit limit{4};
    std::deque<connection> connections; // stable addresses
};

TEST_F(ConnectionLimitTest, TheLongestWaitingGivesWayWhicheverStoppedWaitingMeanwhile) {
    std::vector<connection*> c;
    for (int i = 0; i < 4; ++i)
        c.push_back(arrive());
    ASSERT_NE(c[3], nullptr);
    // All four inside an exchange: a fifth is refused, nobody is closed.
    EXPECT_EQ(arrive(), nullptr);
    EXPECT_EQ(closed(), "0000");

    // Waiting in the order 1, 0, 2, 3; then 0 (in the middle) and 3 (the last) stop waiting and
    // 3 starts again, behind 2.
    for (int i : {1, 0, 2, 3})
        c[i]->waiting.emplace(*c[i]->slot);
    c[0]->waiting.reset();
    c[3]->waiting.reset();
    c[3]->waiting.emplace(*c[3]->slot);

    c.push_back(arrive()); // 1 waited longest
    ASSERT_NE(c[4], nullptr);
    EXPECT_EQ(closed(), "01000");
    end(*c[1]);
    c.push_back(arrive()); // then 2
    ASSERT_NE(c[5], nullptr);
    EXPECT_EQ(closed(), "011000");
    // 2 has not ended yet: the next newcomer takes 3, the last one waiting.
    c.push_back(arrive());
    ASSERT_NE(c[6], nullptr);
    EXPECT_EQ(closed(), "0111000");
    // Now only exchanges: refused.
    EXPECT_EQ(arrive(), nullptr);
    end(*c[2]);
    end(*c[3]);
    EXPECT_EQ(limit.open(), 4u);

    // One that ends while waiting leaves the line.
    c[4]->waiting.emplace(*c[4]->slot);
    c[5]->waiting.emplace(*c[5]->slot);
    c[6]->waiting.emplace(*c[6]->slot);
    end(*c[4]);
    EXPECT_EQ(limit.open(), 3u);
    c.push_back(arrive()); // room without displacing anyone
    ASSERT_NE(c[7], nullptr);
    EXPECT_EQ(closed(), "01110000");
    c.push_back(arrive()); // 5 waits longest now
    ASSERT_NE(c[8], nullptr);
    EXPECT_EQ(closed(), "011101000");
    // 5, displaced but not yet ended, waits for a head again: it is not listed again, so the
    // next newcomer displaces 6.
    c[5]->waiting.reset();
    c[5]->waiting.emplace(*c[5]->slot);
    c.push_back(arrive());
    ASSERT_NE(c[9], nullptr);
    EXPECT_EQ(closed(), "0111011000");
    EXPECT_EQ(arrive(), nullptr); // 0, 7, 8, 9 are inside exchanges; 5 and 6 are ending
}

} // namespace
} // namespace brkn::proxy
