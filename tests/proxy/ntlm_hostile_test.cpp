// Brknntlm against hostile clients and parents: framing that could turn a body into a message of
// its own, replies whose end cannot be found, and many idle or stalled connections.
#include "ntlm_test_support.hpp"
#include "test_servers.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <sstream>

using namespace ntlm_test;
using namespace std::chrono_literals;
using brkn::test::test_client;
using brkn::test::test_origin;

namespace {

// The test origin answers a proxy's absolute-form requests itself: a parent that asks for no login.
class BrknntlmHostile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(proxy.port(), 0) << proxy.process().stderr_so_far(); }
    std::string request(const std::string& method, const std::string& path,
                        const std::string& extra = "") const {
        return method + " http://origin.test" + path + " HTTP/1.1\r\nHost: origin.test\r\n" + extra + "\r\n";
    }
    std::size_t rss_kib() {
        std::ifstream status("/proc/" + std::to_string(proxy.process().pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stoul(line.substr(6));
        return 0;
    }

    test_origin parent;
    brknntlm proxy{{"-d", "CORP", "-l", "127.0.0.1:0", "-p", "pw", "-u", "bob",
                    "127.0.0.1:" + std::to_string(parent.port())}};
};

TEST_F(BrknntlmHostile, FramingFieldsListedInConnectionStillFrameBothWays) {
    const std::string hidden = "GET http://origin.test/hidden HTTP/1.1\r\nHost: origin.test\r\n\r\n";
    test_client client(proxy.port());
    client.send(
        request("POST", "/echo",
                "Connection: Content-Length\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n") +
        hidden);
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, hidden);

    std::ostringstream chunked;
    chunked << std::hex << hidden.size() << "\r\n" << hidden << "\r\n0\r\n\r\n";
    client.send(request("POST", "/echo", "Connection: Transfer-Encoding\r\nTransfer-Encoding: chunked\r\n") +
                chunked.str());
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, hidden);

    // The parent got each body as a body, and no Connection field that would let it drop the framing.
    const auto seen = parent.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.body, hidden);
        const std::string* connection = r.header("connection");
        EXPECT_TRUE(!connection || (connection->find("ength") == std::string::npos &&
                                    connection->find("ncoding") == std::string::npos))
            << *connection;
    }

    // The reply side: the client finds the end of a chunked reply that lists its framing.
    client.send(request("GET", "/connection-te"));
    reply = client.read_reply(false, 3000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "alphabeta");
    ASSERT_TRUE(reply->header("transfer-encoding"));
    const std::string* connection = reply->header("connection");
    EXPECT_TRUE(!connection || connection->find("ncoding") == std::string::npos) << *connection;
    client.send(request("GET", "/after"));
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /after");
}

TEST_F(BrknntlmHostile, TransferCodingsNotEndingInChunkedAreRefusedBothWays) {
    const std::string hidden = "GET http://origin.test/smuggled HTTP/1.1\r\nHost: origin.test\r\n\r\n";
    for (const std::string coding : {"chunked, gzip", "xchunked", "chunked;q=1"}) {
        test_client client(proxy.port());
        client.send(request("POST", "/echo", "Transfer-Encoding: " + coding + "\r\n") + hidden);
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply) << coding;
        EXPECT_EQ(reply->status, 400) << coding;
        EXPECT_TRUE(client.closed_by_peer()) << coding;
    }
    {
        // Chunked, but not validly: refused too, not silently dropped.
        test_client client(proxy.port());
        client.send(request("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "zz\r\n" + hidden);
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
    }
    EXPECT_TRUE(parent.requests().empty());

    test_client client(proxy.port());
    client.send(request("GET", "/gzip-coded"));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 502);
    EXPECT_NE(reply->body.find("Transfer-Encoding"), std::string::npos) << reply->body;
}

TEST_F(BrknntlmHostile, EveryFramingEndsWhereItsSenderEndedIt) {
    test_client client(proxy.port());
    // Two requests with bodies in one write: the bytes past the first body are the second request.
    client.send(request("POST", "/echo", "Content-Length: 5\r\n") + "first" +
                request("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "6;x=y\r\nsecond\r\n0\r\n\r\n");
    for (const std::string expected : {"first", "second"}) {
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply) << expected;
        EXPECT_EQ(reply->body, expected);
    }
    // A chunked reply with an extension and a trailer, then one to HEAD that has no body at all.
    client.send(request("GET", "/chunked"));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "alphabetagamma");
    client.send(request("HEAD", "/chunked") + request("GET", "/after"));
    reply = client.read_reply(true);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->body.empty());
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /after");
    // A reply that ends when the parent closes ends the client's connection too.
    client.send(request("GET", "/close"));
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "until the end");
    EXPECT_TRUE(client.closed_by_peer());

    // A request head past 16 KiB is refused before anything reaches the parent.
    const std::size_t before = parent.requests().size();
    test_client long_head(proxy.port());
    long_head.send(request("GET", "/long", "X-Long: " + std::string(17 * 1024, 'a') + "\r\n"));
    reply = long_head.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_TRUE(long_head.closed_by_peer());
    EXPECT_EQ(parent.requests().size(), before);
}

TEST_F(BrknntlmHostile, IdleAndStalledConnectionsHoldNoBuffersAndDelayNoOne) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory and redzones make resident sizes meaningless";
#endif
    const std::size_t before = rss_kib();
    std::vector<std::unique_ptr<test_client>> held;
    for (int i = 0; i < 300; ++i) {
        auto client = std::make_unique<test_client>(proxy.port());
        if (i % 3 == 0) {
            // Served once, then idle with its parent connection open.
            client->send(request("GET", "/bytes/100000"));
            const auto reply = client->read_reply();
            ASSERT_TRUE(reply) << i;
            EXPECT_EQ(reply->body.size(), 100000u);
        } else if (i % 3 == 1) {
            client->send("G");
        }
        held.push_back(std::move(client));
    }
    test_client normal(proxy.port());
    normal.send(request("GET", "/normal"));
    const auto reply = normal.read_reply(false, 5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /normal");

    // Generous: a connection that kept 64 KiB buffers would cost several times as much. The
    // bench (bench/hostile-load) measures the real figures.
    const std::size_t after = rss_kib();
    ASSERT_GT(before, 0u);
    EXPECT_LT(after - std::min(after, before), 300u * 24)
        << before << " KiB before, " << after << " KiB after";
}

TEST_F(BrknntlmHostile, PastTheLimitTheLongestIdleConnectionGivesWay) {
    constexpr std::size_t limit = 4096;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < 2 * limit + 2 * 256)
        GTEST_SKIP() << "the descriptor limit cannot hold " << limit << " connections here and in Brknntlm";
    const rlimit raised{std::max<rlim_t>(files.rlim_cur, 2 * limit + 256), files.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    std::vector<std::unique_ptr<test_client>> idle;
    for (std::size_t i = 0; i < limit; ++i) {
        idle.push_back(std::make_unique<test_client>(proxy.port()));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    // Connections that merely sit there do not lock a new client out.
    test_client newcomer(proxy.port());
    newcomer.send(request("GET", "/newcomer"));
    const auto reply = newcomer.read_reply(false, 10000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /newcomer");
    EXPECT_TRUE(idle.front()->closed_by_peer());
    idle.clear();
    setrlimit(RLIMIT_NOFILE, &files);
}

} // namespace
