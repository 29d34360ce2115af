// Per-site circuits through the engine: SOCKS5 user names by site, passwords by identity, the pool
// keyed by both, and a SOCKS server that will not take them.
#include "proxy_live_fixture.hpp"

namespace brkn::test {
namespace {

using namespace std::chrono_literals;

class ProxyIsolation : public ProxyLive {
protected:
    // Set in the constructor so that every start() in these tests builds its proxy with per-site
    // isolation.
    ProxyIsolation() { isolation = proxy::isolation_mode::site; }
    // The request uses the absolute URL form, with a Host field naming the same host.
    std::string get_from(std::string_view host, std::string_view path = "/x") const {
        return "GET " + url(path, host) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
    }
    // The pool belongs to the proxy's thread, so it is queried through on_loop.
    std::size_t idle() {
        return proxy->on_loop([this] { return proxy->service().pool().idle_count(); });
    }
};

TEST_F(ProxyIsolation, EachSiteHasItsOwnCredentialsAndConnectionsForRequestsAndTunnels) {
    start();
    // a.example.com appears twice so that the second request can reuse the pooled connection from
    // the first.
    for (const auto* host : {"a.example.com", "b.example.com", "example.org", "a.example.com"}) {
        const auto reply = fetch(get_from(host));
        ASSERT_TRUE(reply) << host;
        EXPECT_EQ(reply->status, 200) << host;
    }
    const auto tunnel =
        fetch("CONNECT www.example.org:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n", true);
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->status, 200);

    // The second request to a.example.com reused its pooled connection; no two hosts shared one.
    const auto seen = socks.requests();
    // Three distinct hosts plus the tunnel make four SOCKS requests; the repeated host adds none.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(socks.connections(), 4);
    // Both subdomains of example.com share one user name, yet each still got its own connection.
    const std::vector<std::string> users{"example.com", "example.com", "example.org", "example.org"};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].user, users[i]) << seen[i].host;
        // A single identity is in force throughout, so all four requests carry the same password.
        EXPECT_EQ(seen[i].password, seen[0].password) << seen[i].host;
    }
    EXPECT_EQ(seen[3].host, "www.example.org");
    EXPECT_EQ(seen[0].password.size(), 16u);
}

TEST_F(ProxyIsolation, NewIdentityClosesIdleConnectionsAndLetsExchangesUnderWayFinish) {
    start();
    ASSERT_EQ(fetch(get_from("www.example.com"))->status, 200);
    // The connection goes back to the pool after the reply, hence the wait with eventually rather
    // than an immediate check.
    EXPECT_TRUE(eventually([this] { return idle() == 1u; }));

    test_client slow(proxy->port());
    slow.send(get_from("slow.example.com", "/sleep/500"));
    // Two origin requests means the slow exchange is under way before the identity changes.
    ASSERT_TRUE(eventually([this] { return origin.requests().size() == 2u; }));
    proxy->on_loop([this] {
        proxy->service().new_identity();
        return 0;
    });
    // The idle connection is closed at once by new_identity, while the busy one is left to finish.
    EXPECT_EQ(idle(), 0u);
    const auto slow_reply = slow.read_reply();
    ASSERT_TRUE(slow_reply);
    EXPECT_EQ(slow_reply->status, 200);
    EXPECT_EQ(slow_reply->body, "hello /sleep/500");

    // The next request of each site opens a connection with the new password: the one that was
    // busy, opened under the old identity, was closed after its exchange rather than kept.
    slow.send(get_from("slow.example.com"));
    const auto next = slow.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    ASSERT_EQ(fetch(get_from("www.example.com"))->status, 200);
    const auto seen = socks.requests();
    // Two connections opened under the old identity and two under the new one.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].host, "slow.example.com");
    EXPECT_EQ(seen[3].user, "example.com");
    EXPECT_EQ(seen[2].password, seen[3].password);
    EXPECT_NE(seen[2].password, seen[0].password);
    EXPECT_EQ(seen[1].password, seen[0].password);
}

TEST_F(ProxyIsolation, ASocksServerThatWillNotTakeCredentialsGetsNothingAndTheUserIsTold) {
    start();
    const auto name = "the SOCKS proxy 127.0.0.1:" + std::to_string(socks.port());
    // Each case gives the method the server picks, the status it returns after the user name and
    // password, and the words the user should see. 0xFF is SOCKS5's "no acceptable methods", and a
    // nonzero status means the credentials were refused.
    const std::vector<std::tuple<int, int, std::string>> cases = {
        {0xFF, 0, " does not accept a user name and password, which keeps each site on circuits of its own"},
        {0, 0, " chose no authentication instead of the user name and password"},
        {-1, 1, " refused the user name and password"},
    };
    for (const auto& [method, status, words] : cases) {
        socks.method_choice = method;
        socks.auth_status = status;
        for (const auto& request :
             {get_from("example.com"), std::string("CONNECT example.com:443 HTTP/1.1\r\n\r\n")}) {
            const auto reply = fetch(request);
            ASSERT_TRUE(reply) << words;
            EXPECT_EQ(reply->status, 502) << words;
            EXPECT_NE(reply->body.find(name + words), std::string::npos) << reply->body;
        }
    }
    // In every case the server is left before any connect request is sent, so it records none.
    EXPECT_TRUE(socks.requests().empty());
}

} // namespace
} // namespace brkn::test
