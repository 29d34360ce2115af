// How requests share the upstream connections of one origin: a request never waits behind
// another's long response while fewer than max_slots connections are open; at max_slots it waits
// for a busy connection for a moment, then opens one of its own that is not kept; a retiring
// connection is replaced before it is needed; a client that leaves the queue is forgotten.
#include "proxy_live_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brkn::test {
namespace {

using namespace std::chrono_literals;

// A request on a fresh connection, answered on a thread of its own.
class background_fetch {
public:
    background_fetch(std::uint16_t port, std::string request)
        : thread_([this, port, request = std::move(request)] {
            test_client client(port);
            client.send(request);
            reply_ = client.read_reply(false, 15000);
            done_ = true;
        }) {}
    ~background_fetch() { join(); }
    std::optional<test_client::reply> join() {
        if (thread_.joinable())
            thread_.join();
        return reply_;
    }
    bool done() const { return done_; }

private:
    std::optional<test_client::reply> reply_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::string connection_of(const test_client::reply& reply) {
    const auto* value = reply.header("X-Connection");
    return value ? *value : "";
}

TEST_F(ProxyLive, BelowMaxSlotsNoRequestWaitsBehindALongResponse) {
    proxy::proxy_settings settings;
    settings.pool.slots = 1;
    settings.pool.max_slots = 3;
    start(settings);
    ASSERT_TRUE(fetch(get("/learn"))); // one idle connection: the origin keeps them alive
    background_fetch slow1(proxy->port(), get("/sleep/4000?first"));
    background_fetch slow2(proxy->port(), get("/sleep/4000?second"));
    ASSERT_TRUE(eventually([&] { return origin.requests().size() == 3u; }));

    // Both connections are busy with long responses; a third request gets a third connection
    // and is answered long before either of them ends.
    const auto quick = fetch(get("/quick"));
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->body, "hello /quick");
    EXPECT_FALSE(slow1.done() || slow2.done());
    EXPECT_EQ(origin.connections(), 3);
    EXPECT_EQ(origin.max_concurrent(), 3);
    for (auto* slow : {&slow1, &slow2}) {
        const auto reply = slow->join();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
}

TEST_F(ProxyLive, AtMaxSlotsEveryLongResponseHeldOpenDelaysTheNextRequestOnlyAMoment) {
    start(); // the application's slots: 2, at most 8
    std::vector<std::unique_ptr<background_fetch>> polls;
    for (int n = 0; n < 8; ++n)
        polls.push_back(std::make_unique<background_fetch>(proxy->port(), get("/sleep/8000?poll")));
    ASSERT_TRUE(eventually([&] { return origin.requests().size() == 8u; }));
    ASSERT_EQ(origin.connections(), 8);

    // Twice, so the second shows that the first one's connection was not kept for later.
    for (const char* path : {"/quick1", "/quick2"}) {
        const auto quick = fetch(get(path));
        ASSERT_TRUE(quick) << path;
        EXPECT_EQ(quick->body, "hello " + std::string(path));
    }
    for (const auto& poll : polls)
        EXPECT_FALSE(poll->done());
    EXPECT_EQ(origin.connections(), 10);
    EXPECT_EQ(origin.max_concurrent(), 9);
    for (auto& poll : polls) {
        const auto reply = poll->join();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    EXPECT_EQ(proxy->on_loop([&] { return proxy->service().pool().idle_count(); }), 8u);
}

TEST_F(ProxyLive, AtMaxSlotsARequestWaitsForABusyConnectionWithoutA504) {
    proxy::proxy_settings settings;
    settings.pool.slots = settings.pool.max_slots = 1;
    settings.pool.own_after = 1min;    // the wait in line, not a connection of its own
    settings.timeouts.connect = 300ms; // a wait in line is not a connect: it may take longer
    start(settings);
    background_fetch busy(proxy->port(), get("/sleep/1500"));
    ASSERT_TRUE(eventually([&] { return origin.requests().size() == 1u; }));

    const auto queued = fetch(get("/queued"));
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->status, 200);
    EXPECT_EQ(queued->body, "hello /queued");
    const auto first = busy.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(connection_of(*queued), connection_of(*first));
    EXPECT_EQ(origin.connections(), 1);
    EXPECT_EQ(origin.max_concurrent(), 1);
}

TEST_F(ProxyLive, AQueuedRequestGoesWhenItsClientLeavesAndStaysWhenItSendsMore) {
    proxy::proxy_settings settings;
    settings.pool.slots = settings.pool.max_slots = 1;
    settings.pool.own_after = 1min; // the requests stay in line while the clients are watched
    start(settings);
    background_fetch busy(proxy->port(), get("/sleep/3000"));
    ASSERT_TRUE(eventually([&] { return origin.requests().size() == 1u; }));

    {
        test_client gone(proxy->port());
        gone.send(get("/gone"));
    }
    // This client pipelines a second request while its first waits in line.
    test_client patient(proxy->port());
    patient.send(get("/first"));
    std::this_thread::sleep_for(1500ms);
    patient.send(get("/second"));
    const auto first = patient.read_reply(false, 10000);
    const auto second = patient.read_reply(false, 10000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "hello /first");
    EXPECT_EQ(second->body, "hello /second");
    ASSERT_TRUE(busy.join());

    // The request of the client that left never reached the origin.
    for (const auto& seen : origin.requests())
        EXPECT_NE(seen.target, "/gone");
    EXPECT_EQ(origin.requests().size(), 3u);
}

TEST_F(ProxyLive, AConnectionServingItsLastRequestIsReplacedAhead) {
    proxy::proxy_settings settings;
    settings.pool.max_requests = 2;
    start(settings);
    test_client client(proxy->port());
    for (const char* path : {"/r1", "/r2"}) {
        client.send(get(path));
        ASSERT_TRUE(client.read_reply());
    }
    // The first connection has served its two requests; its replacement opened while the second
    // one was served, before anyone asked for it.
    ASSERT_TRUE(eventually([&] { return origin.connections() == 2; }));
    client.send(get("/r3"));
    const auto third = client.read_reply();
    ASSERT_TRUE(third);
    EXPECT_EQ(connection_of(*third), "2");
    EXPECT_EQ(origin.connections(), 2);
    EXPECT_EQ(socks.connections(), 2);
}

// A longer-lived connection orders its replacement an eighth of its life early, even while another
// connection of the origin is idle, and serves its remaining requests before it retires.
TEST_F(ProxyLive, ALongLivedConnectionIsReplacedAnEighthOfItsLifeEarly) {
    proxy::proxy_settings settings;
    settings.pool.max_requests = 16; // the replacement opens with the 14th request
    start(settings);
    test_client client(proxy->port());
    auto request = [&](int n) {
        client.send(get("/r" + std::to_string(n)));
        auto reply = client.read_reply();
        EXPECT_TRUE(reply) << n;
        return reply ? connection_of(*reply) : std::string();
    };
    for (int n = 1; n <= 13; ++n)
        EXPECT_EQ(request(n), "1");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(socks.connections(), 1);
    // The replacement connects after the 14th reply has come back: the retiring connection is
    // idle by then, and the new one must not be taken before it.
    socks.answer_delay_ms = 200;
    EXPECT_EQ(request(14), "1");
    ASSERT_TRUE(eventually([&] { return origin.connections() == 2; }));
    // The retiring connection serves up to its limit while the replacement waits idle.
    EXPECT_EQ(request(15), "1");
    EXPECT_EQ(request(16), "1");
    for (int n = 17; n <= 20; ++n)
        EXPECT_EQ(request(n), "2");
    EXPECT_EQ(origin.connections(), 2);
    EXPECT_EQ(socks.connections(), 2);
}

TEST_F(ProxyLive, AConnectionOpenedForTheQueueThatFailsAnswersTheFirstInLine) {
    proxy::proxy_settings settings;
    settings.pool.slots = 1;
    settings.pool.max_slots = 2;
    start(settings);
    background_fetch busy(proxy->port(), get("/sleep/1500"));
    ASSERT_TRUE(eventually([&] { return origin.requests().size() == 1u; }));
    socks.reply_code = 5; // connection refused from now on

    const auto refused = fetch(get("/refused"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 502);
    EXPECT_NE(refused->body.find("refused"), std::string::npos) << refused->body;
    const auto first = busy.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
}

} // namespace
} // namespace brkn::test
