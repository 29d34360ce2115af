// Brknntlm between a client and Debian's squid, which demands NTLM (ntlm_fake_auth accepts any
// account) or Basic (basic_ncsa_auth with alice / s3cret). The origin is a local test server.
#include "ntlm_test_support.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

using namespace ntlm_test;
using namespace std::chrono_literals;

namespace {

// The body every GET receives, so tests can tell the origin's answer from a parent's.
const char* const origin_text = "hello from the origin";

// For POST the origin answers with the body length and a rolling hash of a*31 + byte over it, so a
// changed, reordered or shortened body gives a different line. For "ab": 97, then 97*31+98 = 3105,
// giving "got 2 bytes, sum 3105".
response origin_answer(const request& req) {
    response res(http::status::ok, req.version());
    res.set(http::field::content_type, "text/plain");
    if (req.method() == http::verb::post)
        res.body() =
            "got " + std::to_string(req.body().size()) + " bytes, sum " +
            std::to_string(std::accumulate(req.body().begin(), req.body().end(), 0u,
                                           [](unsigned a, char c) { return a * 31 + unsigned(char(c)); }));
    else
        res.body() = origin_text;
    return res;
}

// Holds one squid parent and one origin server; each test calls start first, since the URL and
// address helpers read their ports.
class SquidParent : public ::testing::Test {
protected:
    // Skips when squid is not found; the origin is started only after squid is running.
    void start(squid_auth auth) {
        if (find_squid().empty())
            GTEST_SKIP() << "squid (with ntlm_fake_auth and basic_ncsa_auth) is not installed";
        squid_ = std::make_unique<squid_parent>(auth);
        ASSERT_TRUE(squid_->running()) << "squid did not start: " << squid_->failure();
        origin_ = std::make_unique<test_server>(origin_answer);
    }
    std::string origin_url(const std::string& path = "/small") const {
        return "http://127.0.0.1:" + std::to_string(origin_->port()) + path;
    }
    std::string origin_authority() const { return "127.0.0.1:" + std::to_string(origin_->port()); }
    std::string parent() const { return "127.0.0.1:" + std::to_string(squid_->port()); }

    std::unique_ptr<squid_parent> squid_;
    std::unique_ptr<test_server> origin_;
};

} // namespace

TEST_F(SquidParent, NtlmGetAndKeepAliveReachTheOrigin) {
    start(squid_auth::ntlm);
    {
        // A direct request to squid, bypassing Brknntlm, confirms that squid itself demands NTLM,
        // so later successes depend on the proxy's login.
        client direct(squid_->port());
        const response refused = direct.send(get(origin_url()));
        EXPECT_EQ(refused.result(), http::status::proxy_authentication_required)
            << "squid must demand a login";
        EXPECT_NE(std::string(refused[http::field::proxy_authenticate]).find("NTLM"), std::string::npos);
    }

    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "Secret-Pw1", "-u", "bob", parent()});
    ASSERT_NE(proxy.port(), 0) << proxy.process().stderr_so_far();
    client c(proxy.port());
    // Three requests on one client connection check that keep-alive survives the handshake.
    for (int i = 0; i < 3; ++i) {
        const response res = c.send(get(origin_url()));
        EXPECT_EQ(res.result(), http::status::ok) << i;
        EXPECT_EQ(res.body(), origin_text) << i;
    }
    const std::string log = squid_->access_log();
    // The search text is CORP, two backslashes, then bob, the form in which this log holds the
    // NTLM account.
    EXPECT_NE(log.find("CORP\\\\bob"), std::string::npos) << "squid logs the NTLM account:\n" << log;
    // One handshake for the connection: one denied pair (first request, negotiate), not one per request.
    std::size_t denied = 0;
    for (std::size_t at = log.find("TCP_DENIED/407"); at != std::string::npos;
         at = log.find("TCP_DENIED/407", at + 1))
        ++denied;
    // A handshake per request would give 1 + 3×2 = 7 instead.
    EXPECT_EQ(denied, 3u) << "direct probe + first request + negotiate leg:\n" << log;
}

TEST_F(SquidParent, NtlmConnectTunnelReachesTheOrigin) {
    start(squid_auth::ntlm);
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "pw", "-u", "bob", parent()});
    ASSERT_NE(proxy.port(), 0) << proxy.process().stderr_so_far();
    client c(proxy.port());
    // Opens a CONNECT tunnel through Brknntlm and then sends a plain HTTP/1.1 request inside it to
    // the origin.
    const response established = c.connect(origin_authority());
    ASSERT_EQ(established.result_int(), 200);
    // 11 selects HTTP/1.1 for the request sent through the tunnel.
    request inside(http::verb::get, "/small", 11);
    inside.set(http::field::host, origin_authority());
    const response res = c.send(inside);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), origin_text);
}

TEST_F(SquidParent, BasicOnlyAnswersBasicWhereNtlmIsOfferedToo) {
    start(squid_auth::both);
    {
        // Without -b the same parent gets NTLM, which squid logs with the domain.
        brknntlm ntlm({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "s3cret", "-u", "alice", parent()});
        ASSERT_NE(ntlm.port(), 0) << ntlm.process().stderr_so_far();
        client c(ntlm.port());
        ASSERT_EQ(c.connect(origin_authority()).result_int(), 200);
    }
    // With -b the same account reaches squid as Basic, which squid logs as the bare user name
    // between spaces.
    brknntlm proxy({"-b", "-d", "-l", "127.0.0.1:0", "-p", "s3cret", "-u", "alice", parent()});
    ASSERT_NE(proxy.port(), 0) << proxy.process().stderr_so_far();
    for (int i = 0; i < 2; ++i) {
        client c(proxy.port());
        ASSERT_EQ(c.connect(origin_authority()).result_int(), 200) << i;
        request inside(http::verb::get, "/small", 11);
        inside.set(http::field::host, origin_authority());
        EXPECT_EQ(c.send(inside).body(), origin_text) << i;
    }
    // squid logs a tunnel once it is closed: wait, bounded, for both lines.
    std::string log;
    // Polls at most 100 times, 100 ms apart, about 10 s in all.
    for (int i = 0; i < 100; ++i) {
        log = squid_->access_log();
        if (log.find("CORP\\\\alice") != std::string::npos && log.find(" alice ") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(log.find("CORP\\\\alice"), std::string::npos) << log;
    EXPECT_NE(log.find(" alice "), std::string::npos) << log;
}

TEST_F(SquidParent, NtlmPostBodiesArriveIntact) {
    start(squid_auth::ntlm);
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "pw", "-u", "bob", parent()});
    ASSERT_NE(proxy.port(), 0) << proxy.process().stderr_so_far();
    // 300 KiB of varied bytes, i*7 + i/251 truncated to char, so a shifted or dropped range
    // changes the hash.
    std::string body(300 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 251);
    // The expected reply comes from the same function the origin runs, so no sum has to be written
    // into the test.
    const response expected = origin_answer([&] {
        request r(http::verb::post, "/", 11);
        r.body() = body;
        return r;
    }());

    client c(proxy.port());
    // The first body goes through the handshake (held back and sent with the last leg), the
    // second one, chunked, is streamed on the authenticated connection.
    request first(http::verb::post, origin_url("/post"), 11);
    first.set(http::field::host, origin_authority());
    first.body() = body;
    const response a = c.send(first);
    EXPECT_EQ(a.result(), http::status::ok);
    EXPECT_EQ(a.body(), expected.body());

    request second(http::verb::post, origin_url("/post"), 11);
    second.set(http::field::host, origin_authority());
    second.body() = body;
    second.chunked(true);
    const response b = c.send(second, false);
    EXPECT_EQ(b.result(), http::status::ok);
    EXPECT_EQ(b.body(), expected.body());
}

TEST_F(SquidParent, NtlmBodyTooLargeToHoldGetsTheParents407) {
    start(squid_auth::ntlm);
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "pw", "-u", "bob", parent()});
    ASSERT_NE(proxy.port(), 0) << proxy.process().stderr_so_far();
    client c(proxy.port());
    request big(http::verb::post, origin_url("/post"), 11);
    big.set(http::field::host, origin_authority());
    // A 3 MiB body, sent to a connection that has not yet authenticated.
    big.body() = std::string(3 * 1024 * 1024, 'x');
    // Streamed on a connection that is not yet authenticated: it cannot be sent twice, so the
    // client learns of the refusal instead of getting a silently shortened request.
    const response res = c.send(big);
    EXPECT_EQ(res.result(), http::status::proxy_authentication_required);
    // The proxy also logs why the streamed body could not be resent.
    EXPECT_NE(proxy.process().wait_for_stderr("streamed body", 5s).find("streamed body"), std::string::npos);
}

TEST_F(SquidParent, BasicRightPasswordGetAndConnect) {
    start(squid_auth::basic);
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "s3cret", "-u", "alice", parent()});
    ASSERT_NE(proxy.port(), 0) << proxy.process().stderr_so_far();
    {
        client c(proxy.port());
        for (int i = 0; i < 2; ++i) {
            const response res = c.send(get(origin_url()));
            EXPECT_EQ(res.result(), http::status::ok) << i;
            EXPECT_EQ(res.body(), origin_text) << i;
        }
    }
    client t(proxy.port());
    ASSERT_EQ(t.connect(origin_authority()).result_int(), 200);
    request inside(http::verb::get, "/small", 11);
    inside.set(http::field::host, origin_authority());
    EXPECT_EQ(t.send(inside).body(), origin_text);
    // squid logs a Basic user by bare name surrounded by spaces.
    EXPECT_NE(squid_->access_log().find(" alice "), std::string::npos) << squid_->access_log();
}

TEST_F(SquidParent, BasicWrongPasswordPassesThe407AndLogsWithoutThePassword) {
    start(squid_auth::basic);
    const std::string password = "Wr0ng-Passw0rd";
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", password, "-u", "alice", parent()});
    ASSERT_NE(proxy.port(), 0) << proxy.process().stderr_so_far();
    client c(proxy.port());
    const response res = c.send(get(origin_url()));
    EXPECT_EQ(res.result(), http::status::proxy_authentication_required);
    // Waits for the refusal line, then stops the proxy so its stderr is complete before checking
    // that the password never appears.
    const std::string err = proxy.process().wait_for_stderr("refused", 5s);
    EXPECT_NE(err.find("refused the Basic credentials of user alice"), std::string::npos) << err;
    proxy.process().stop();
    EXPECT_EQ(proxy.process().stderr_so_far().find(password), std::string::npos);
}
