// The engine against hostile clients, origins and neighbours: framing that could make one
// client's body another client's request, replies whose end cannot be found, fields an interim
// reply could carry past the censor, clients that stall or flood, and another user's program on
// the SOCKS port.
#include "other_user.hpp"
#include "proxy_live_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace brkn::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ProxyLive, FramingFieldsListedInConnectionStillFrameTheRequestBody) {
    start();
    // Each body is a request of its own: were it forwarded without its framing, the origin would
    // answer it on the pooled upstream connection, and the next client would get that answer.
    const std::string hidden = "GET " + url("/sleep/300") + " HTTP/1.1\r\nHost: origin.test\r\n\r\n";
    test_client attacker(proxy->port());
    attacker.send("POST " + url("/echo") +
                  " HTTP/1.1\r\nHost: origin.test\r\nConnection: Content-Length\r\n"
                  "Content-Length: " +
                  std::to_string(hidden.size()) + "\r\n\r\n" + hidden);
    auto reply = attacker.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, hidden);

    std::ostringstream chunked;
    chunked << std::hex << hidden.size() << "\r\n" << hidden << "\r\n0\r\n\r\n";
    attacker.send("POST " + url("/echo") +
                  " HTTP/1.1\r\nHost: origin.test\r\nConnection: keep-alive, Transfer-Encoding\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n" +
                  chunked.str());
    reply = attacker.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, hidden);

    const auto mine = fetch(get("/mine"));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->body, "hello /mine");

    const auto seen = origin.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].target, "/mine");
    EXPECT_EQ(origin.connections(), 1) << "the second client used the pooled upstream connection";
    ASSERT_TRUE(seen[0].header("content-length"));
    EXPECT_EQ(*seen[0].header("content-length"), std::to_string(hidden.size()));
    ASSERT_TRUE(seen[1].header("transfer-encoding"));
}

TEST_F(ProxyLive, FramingFieldsListedInConnectionStillFrameTheReply) {
    start();
    test_client client(proxy->port());
    client.send(get("/connection-te"));
    auto reply = client.read_reply(false, 3000);
    ASSERT_TRUE(reply) << "the client must find the end of the reply";
    EXPECT_EQ(reply->body, "alphabeta");
    ASSERT_TRUE(reply->header("transfer-encoding"));
    EXPECT_EQ(*reply->header("transfer-encoding"), "chunked");
    EXPECT_TRUE(reply->keep_alive);
    client.send(get("/after"));
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /after");
}

TEST_F(ProxyLive, TransferCodingsNotEndingInChunkedAreRefusedBothWays) {
    start();
    const std::string hidden = "GET " + url("/smuggled") + " HTTP/1.1\r\nHost: origin.test\r\n\r\n";
    for (const std::string coding :
         {"Transfer-Encoding: chunked, gzip\r\n", "Transfer-Encoding: xchunked\r\n",
          "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n",
          "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n"}) {
        test_client client(proxy->port());
        client.send("POST " + url("/echo") + " HTTP/1.1\r\nHost: origin.test\r\n" + coding + "\r\n" + hidden);
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply) << coding;
        EXPECT_EQ(reply->status, 400) << coding;
        EXPECT_TRUE(client.closed_by_peer()) << coding;
    }
    EXPECT_TRUE(origin.requests().empty());

    // A reply whose end cannot be found is not passed on, so its body cannot pass for a reply.
    test_client client(proxy->port());
    client.send(get("/gzip-coded"));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 502);
    EXPECT_NE(reply->body.find("Transfer-Encoding"), std::string::npos) << reply->body;
    EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(ProxyLive, InterimRepliesAreCensoredLikeFinalOnes) {
    start();
    test_client client(proxy->port());
    client.send(get("/early-hints"));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 103);
    EXPECT_FALSE(reply->header("link"));
    EXPECT_FALSE(reply->header("x-pad"));
    EXPECT_TRUE(reply->header("x-hint"));
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "ok");
}

TEST_F(ProxyLive, ASocksPortHeldByAnotherUserGetsNoByteAndTheClientA502) {
    if (!can_be_another_user())
        GTEST_SKIP() << "only root can listen as another user";
    foreign_listener impostor;
    ASSERT_NE(impostor.port(), 0);
    proxy = std::make_unique<running_proxy>(proxy::proxy_settings{}, impostor.port());
    const std::string reason = "the SOCKS proxy 127.0.0.1:" + std::to_string(impostor.port()) +
                               " belongs to another user (uid 65534)";
    for (const std::string& request : {get("/x"), std::string("CONNECT origin.test:443 HTTP/1.1\r\n\r\n")}) {
        const auto reply = fetch(request);
        ASSERT_TRUE(reply) << request;
        EXPECT_EQ(reply->status, 502) << request;
        EXPECT_NE(reply->body.find(reason), std::string::npos) << reply->body;
    }
    const auto seen = impostor.finish();
    EXPECT_EQ(seen.connections, 2) << "the proxy reached it each time";
    EXPECT_EQ(seen.bytes, 0);
}

TEST_F(ProxyLive, StalledClientsNeitherDelayOthersNorStayLong) {
    proxy::proxy_settings settings;
    settings.buffer_high_mark = 8 * proxy::buffer_pool::block_size;
    settings.timeouts.head = 3s;
    start(settings);
    const std::size_t blocks = proxy->on_loop([this] { return proxy->service().buffers().block_limit(); });
    const std::size_t reserve = blocks / 4;

    // Many more stalled clients than pooled blocks: some stop after one byte, others after a
    // head too long for a connection's own small buffer.
    std::vector<std::unique_ptr<test_client>> stalled;
    for (int i = 0; i < 40; ++i) {
        auto client = std::make_unique<test_client>(proxy->port());
        ASSERT_TRUE(client->send(
            i % 2 ? "G" : "GET " + url("/s") + " HTTP/1.1\r\nX-Long: " + std::string(9000, 'a')));
        stalled.push_back(std::move(client));
    }
    const auto blocks_in_use = [this] {
        return proxy->on_loop([this] { return proxy->service().buffers().blocks_in_use(); });
    };
    ASSERT_TRUE(eventually([&] { return blocks_in_use() == blocks - reserve; }))
        << "long heads take pooled blocks up to the reserve";

    // A normal client alongside: a large reply and an upload, which need buffers of their own.
    const auto started = std::chrono::steady_clock::now();
    test_client normal(proxy->port());
    normal.send(get("/bytes/300000"));
    auto reply = normal.read_reply(false, 10000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body.size(), 300000u);
    const std::string upload(200000, 'u');
    normal.send("POST " + url("/echo") + " HTTP/1.1\r\nHost: origin.test\r\nContent-Length: " +
                std::to_string(upload.size()) + "\r\n\r\n" + upload);
    reply = normal.read_reply(false, 10000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, upload);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s)
        << "generous: the bench measures the real figure";

    // Long heads past the reserve were turned away at once; every stalled head ends with its deadline.
    int busy = 0;
    for (std::size_t i = 0; i < stalled.size(); i += 2)
        if (const auto refused = stalled[i]->read_reply(false, 3000); refused && refused->status == 503)
            ++busy;
    EXPECT_EQ(busy, 20 - static_cast<int>(blocks - reserve));
    for (auto& client : stalled)
        EXPECT_TRUE(client->closed_by_peer(5000));
    EXPECT_TRUE(eventually([&] { return blocks_in_use() == 0u; }));
}

TEST_F(ProxyLive, TheHeadDeadlineEndsWithTheHead) {
    proxy::proxy_settings settings;
    settings.pool.slots = settings.pool.max_slots = 1;
    settings.timeouts.head = 300ms;
    start(settings);
    // The second request, its head sent in two pieces, waits for the slot longer than a head may
    // take to arrive.
    std::optional<test_client::reply> a;
    std::optional<test_client::reply> b;
    std::thread first([&] { a = fetch(get("/sleep/800")); });
    std::this_thread::sleep_for(100ms);
    std::thread second([&] {
        test_client client(proxy->port());
        const std::string head = get("/second");
        client.send(head.substr(0, 10));
        std::this_thread::sleep_for(50ms);
        client.send(head.substr(10));
        b = client.read_reply();
    });
    first.join();
    second.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(b->body, "hello /second");
}

TEST_F(ProxyLive, HeadBuffersGoBackWhenTheirConnectionEndsMidHead) {
    proxy::proxy_settings settings;
    settings.timeouts.head = 300ms;
    start(settings);
    const auto& buffers = proxy->service().buffers();
    // Half a head each: some clients leave, the others are cut off by the head deadline.
    std::vector<std::unique_ptr<test_client>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<test_client>(proxy->port()));
        clients.back()->send("GET http://origin.test/ HTTP/1.1\r\nHost: ori");
    }
    ASSERT_TRUE(eventually([&] { return proxy->on_loop([&] { return buffers.small_in_use(); }) == 20u; }));
    for (int i = 0; i < 10; ++i)
        clients[i]->close();
    for (int i = 10; i < 20; ++i)
        EXPECT_TRUE(clients[i]->closed_by_peer(3000));
    EXPECT_TRUE(eventually([&] { return proxy->on_loop([&] { return buffers.small_in_use(); }) == 0u; }));
    // The buffers given back serve the next heads.
    const auto reply = fetch(get("/after"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /after");
    EXPECT_EQ(proxy->on_loop([&] { return buffers.small_in_use(); }), 0u);
}

TEST_F(ProxyLive, PastTheLimitTheLongestIdleConnectionGivesWayAndOnlyBusyOnesRefuse) {
    proxy::proxy_settings settings;
    settings.max_connections = 10;
    settings.pool.slots = settings.pool.max_slots = 10;
    start(settings);
    const auto sessions = [this] {
        return proxy->on_loop([this] { return proxy->service().active_sessions(); });
    };
    std::vector<std::unique_ptr<test_client>> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<test_client>(proxy->port()));
        if (i == 5)
            idle.back()->send("GET "); // stalled in its head: just as displaceable
        ASSERT_TRUE(eventually([&] { return sessions() == idle.size(); }));
    }

    // Connections that merely sit there do not lock a new client out: the one that waited
    // longest is closed instead.
    auto reply = fetch(get("/newcomer"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /newcomer");
    EXPECT_TRUE(idle[0]->closed_by_peer());
    EXPECT_FALSE(idle[1]->closed_by_peer(200));

    // Connections inside an exchange are never closed for a newcomer, who is then refused.
    std::vector<std::unique_ptr<test_client>> busy;
    for (int i = 0; i < 10; ++i) {
        busy.push_back(std::make_unique<test_client>(proxy->port()));
        busy.back()->send(get("/sleep/1000"));
    }
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->closed_by_peer()) << i;
    ASSERT_TRUE(eventually([&] { return origin.requests().size() == 11u; }));
    test_client extra(proxy->port());
    extra.send(get("/extra"));
    reply = extra.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_TRUE(extra.closed_by_peer());
    for (auto& client : busy) {
        reply = client->read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
}

} // namespace
} // namespace brkn::test
