// The first bytes a client sends into a CONNECT tunnel: a request head (a WebSocket upgrade over
// ws://) loses the censored fields like a plain request; anything else passes byte for byte; a
// head that never ends does not pass at all.
#include "proxy_live_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace brkn::test {
namespace {

using namespace std::chrono_literals;

// Keeps every byte it receives.
class byte_sink final : public threaded_server {
public:
    byte_sink() { start(); }
    ~byte_sink() override { stop(); }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void handle(int fd, int) override {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            std::lock_guard lock(mutex_);
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    std::mutex mutex_;
    std::string received_;
};

class ProxyTunnel : public ProxyLive {
protected:
    std::unique_ptr<test_client> open_tunnel(std::uint16_t port) {
        auto client = std::make_unique<test_client>(proxy->port());
        client->send("CONNECT site.test:" + std::to_string(port) + " HTTP/1.1\r\nHost: site.test\r\n\r\n");
        const auto reply = client->read_reply(true);
        EXPECT_TRUE(reply && reply->status == 200);
        return client;
    }
};

TEST_F(ProxyTunnel, AnUpgradeHeadLosesTheCensoredFieldsAndKeepsTheRest) {
    start();
    auto client = open_tunnel(origin.port());
    // In two pieces: the first says no more than that a request may be coming.
    client->send("GET /ch");
    std::this_thread::sleep_for(100ms);
    client->send(
        "at HTTP/1.1\r\nHost: site.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Accept-Language: fr\r\nReferer: http://elsewhere.test/\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const auto reply = client->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /chat");
    const auto seen = origin.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].header("accept-language"));
    EXPECT_FALSE(seen[0].header("referer"));
    for (const char* kept : {"host", "upgrade", "connection", "sec-websocket-version"})
        EXPECT_TRUE(seen[0].header(kept)) << kept;
}

TEST_F(ProxyTunnel, ATlsHelloPassesByteForByte) {
    start();
    byte_sink sink;
    auto client = open_tunnel(sink.port());
    std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    hello += "GET / HTTP/1.1\r\nAccept-Language: fr\r\n\r\n";
    for (int i = 0; i < 500; ++i)
        hello.push_back(static_cast<char>(i * 7));
    client->send(hello);
    EXPECT_TRUE(eventually([&] { return sink.received().size() >= hello.size(); }));
    EXPECT_EQ(sink.received(), hello);
}

TEST_F(ProxyTunnel, AHeadThatNeverEndsClosesTheTunnelAndNothingPasses) {
    proxy::proxy_settings settings;
    settings.timeouts.head = 300ms;
    start(settings);
    byte_sink sink;
    auto client = open_tunnel(sink.port());
    client->send("GET /chat HTTP/1.1\r\nAccept-Language: fr\r\n");
    EXPECT_TRUE(client->closed_by_peer(3000));
    EXPECT_EQ(sink.received(), "");
}

} // namespace
} // namespace brkn::test
