// The per-connection deadline: it closes the armed sockets once the armed time has passed, never
// before; arming again moves the time either way; disarming, or ending the deadline, closes
// nothing. Waits are bounded and generous: these are tests of when, not of how fast.
#include "deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace brkn::proxy {
namespace {

using namespace std::chrono_literals;

class DeadlineTest : public ::testing::Test {
protected:
    DeadlineTest() {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        a.connect(acceptor.local_endpoint());
        acceptor.accept(b);
    }
    // Runs the loop for `time`, or until `s` is closed, and says whether it was.
    bool closed_after(clock::duration time) { return closed_after(time, a); }
    bool closed_after(clock::duration time, tcp::socket& s) {
        const auto end = clock::now() + time;
        while (s.is_open() && clock::now() < end) {
            io.restart();
            io.run_for(10ms);
        }
        return !s.is_open();
    }

    asio::io_context io;
    tcp::socket a{io};
    tcp::socket b{io};
};

TEST_F(DeadlineTest, ClosesTheArmedSocketsOnlyOnceTheTimeHasPassed) {
    deadline dl(io.get_executor());
    dl.arm(300ms, a, &b);
    EXPECT_FALSE(closed_after(100ms));
    EXPECT_FALSE(dl.expired());
    EXPECT_TRUE(closed_after(2s));
    EXPECT_TRUE(dl.expired());
    EXPECT_FALSE(b.is_open());
}

TEST_F(DeadlineTest, ArmingAgainMovesTheTimeLaterOrEarlier) {
    deadline dl(io.get_executor());
    // Later: re-armed for requests that keep coming, the connection outlives the first time by far.
    dl.arm(200ms, a);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(closed_after(100ms)) << i;
        dl.disarm();
        dl.arm(200ms, a);
    }
    EXPECT_FALSE(dl.expired());
    // Earlier: a short time armed after a long one ends the connection at the short one.
    dl.arm(1h, a);
    EXPECT_FALSE(closed_after(50ms));
    dl.arm(100ms, a);
    EXPECT_TRUE(closed_after(2s));
    EXPECT_TRUE(dl.expired());
}

// A session arms for the request, for the server and for the reply, then disarms, hundreds of
// times a second. The timer must not be moved, nor its watch woken, for each of them; and once it
// comes due early it is set again rather than spinning.
TEST_F(DeadlineTest, ArmingForEveryRequestLeavesTheTimerAlone) {
    deadline dl(io.get_executor());
    std::size_t handlers = 0;
    for (int request = 0; request < 200; ++request) {
        dl.arm(120s, a);
        dl.arm(90s, a, &b);
        dl.arm(60s, a);
        dl.disarm();
        io.restart();
        handlers += io.poll();
    }
    EXPECT_LE(handlers, 4u);
    // Due while the next request is under way, it waits on for that one's time.
    dl.arm(100ms, a);
    EXPECT_FALSE(closed_after(50ms));
    dl.arm(1h, a);
    io.restart();
    EXPECT_LE(io.run_for(300ms), 4u);
    EXPECT_TRUE(a.is_open());
}

TEST_F(DeadlineTest, ArmedAgainAfterItExpiredItWorksAgain) {
    deadline dl(io.get_executor());
    dl.arm(50ms, a);
    ASSERT_TRUE(closed_after(2s));
    tcp::socket c(io);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    c.connect(acceptor.local_endpoint());
    dl.arm(1h, c);
    dl.disarm();
    dl.arm(100ms, c);
    EXPECT_TRUE(closed_after(2s, c));
    EXPECT_TRUE(dl.expired());
}

TEST_F(DeadlineTest, DisarmedOrEndedItClosesNothing) {
    {
        deadline dl(io.get_executor());
        dl.arm(50ms, a);
        dl.disarm();
        EXPECT_FALSE(closed_after(300ms));
        EXPECT_FALSE(dl.expired());
        dl.arm(50ms, a);
    }
    // The deadline ended before its time: the socket stays open, and the loop runs dry.
    EXPECT_FALSE(closed_after(300ms));
    io.restart();
    EXPECT_EQ(io.run_for(100ms), 0u);
}

} // namespace
} // namespace brkn::proxy
