// The proxy engine end to end over real sockets: client -> proxy -> SOCKS5 server -> origin.
#include "proxy_live_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brkn::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ProxyLive, GetGoesThroughSocksWithTheHostNameUnresolvedAndOriginForm) {
    // The client sends an absolute URL with a query. The proxy must forward it through exactly one
    // SOCKS request and one origin request, without resolving the name itself.
    start();
    const auto reply = fetch(get("/hello?x=1"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "hello /hello?x=1");

    // The test SOCKS server records one connect request per upstream connection. That request
    // carries the host name as given in the URL, together with the origin's loopback port.
    const auto asked = socks.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].address_type, 3); // domain name, not an address
    EXPECT_EQ(asked[0].host, "origin.test");
    EXPECT_EQ(asked[0].port, origin.port());

    const auto seen = origin.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/hello?x=1");
    EXPECT_EQ(seen[0].version, 11);
    ASSERT_TRUE(seen[0].header("host"));
    // The client's Host field was plain "origin.test". The origin sees "origin.test:PORT", so the
    // Host it receives is rebuilt from the URL's authority, port included.
    EXPECT_EQ(*seen[0].header("host"), "origin.test:" + std::to_string(origin.port()));
}

TEST_F(ProxyLive, HeadPostWithLengthAndChunkedBodiesAndChunkedReplies) {
    start();
    test_client client(proxy->port());
    // The Host field here is "x", which names no server. Routing goes by the absolute URL alone.
    client.send("HEAD " + url("/bytes/5000") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Passing true tells the client that this is a HEAD reply. It then reads the head only,
    // instead of waiting for the 5000 body bytes that Content-Length announces.
    auto reply = client.read_reply(true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(*reply->header("content-length"), "5000");
    EXPECT_TRUE(reply->body.empty());

    // A 300000-byte sized body must reach the echo route and come back byte for byte on the same
    // client connection.
    const std::string body(300000, 'p');
    client.send("POST " + url("/echo") +
                " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, body);

    // The chunk sizes are hex: 6 is "chunk-" and 7 is "encoded". The second chunk carries an
    // extension, ";name=v", that must not leak into the data, so the echo returns the 13 bytes
    // "chunk-encoded".
    client.send("PUT " + url("/echo") +
                " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "6\r\nchunk-\r\n7;name=v\r\nencoded\r\n0\r\n\r\n");
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "chunk-encoded");

    // The /chunked route answers with a chunked body whose pieces join to "alphabetagamma".
    client.send(get("/chunked"));
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "alphabetagamma");

    // Everything above went over one client connection and one upstream connection.
    client.send(get("/last"));
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /last");
    const auto seen = origin.requests();
    // There are five requests in order: HEAD, POST, PUT, GET /chunked, GET /last. Index 1 is
    // therefore the POST and index 2 the PUT.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1].body, body);
    EXPECT_EQ(seen[2].method, "PUT");
    // One origin connection after sized, chunked and bodiless exchanges shows that the upstream
    // stayed reusable after each kind of framing.
    EXPECT_EQ(origin.connections(), 1);
}

TEST_F(ProxyLive, KeepAliveReusesClientAndUpstreamConnections) {
    // Each test client connection is numbered by the origin, starting from 1. The test checks that
    // every request shares connection 1.
    start();
    {
        test_client client(proxy->port());
        for (int i = 0; i < 3; ++i) {
            client.send(get("/k" + std::to_string(i)));
            const auto reply = client.read_reply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->body, "hello /k" + std::to_string(i));
            // Each reply must leave the client connection open for the next request in the loop.
            EXPECT_TRUE(reply->keep_alive);
        }
        // Two requests in one write (pipelined) are answered in order.
        client.send(get("/p1") + get("/p2"));
        EXPECT_EQ(client.read_reply()->body, "hello /p1");
        EXPECT_EQ(client.read_reply()->body, "hello /p2");
    }
    // A second client gets the pooled upstream connection.
    const auto reply = fetch(get("/other-client"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The first client's connection closed at the end of the block above. The pooled upstream
    // outlives it, so there is still one origin connection and one SOCKS connection for both
    // clients.
    EXPECT_EQ(origin.connections(), 1);
    EXPECT_EQ(socks.connections(), 1);
    for (const auto& seen : origin.requests())
        EXPECT_EQ(seen.connection, 1);
}

// Each exchange's heads are parsed and built in the memory an earlier exchange left, on the same
// connection or another: nothing of one exchange may reach the next, whatever the sizes (one head
// is too large to be kept).
TEST_F(ProxyLive, EachExchangeCarriesOnlyItsOwnFields) {
    start();
    // Exchange 2 carries a 9000-byte field, the head too large to be kept. The /set-cookie route
    // answers with Set-Cookie and /chunked with Transfer-Encoding. These let leaks show up in
    // replies as well as in requests.
    const std::vector<std::pair<std::string, std::string>> exchanges = {
        {"/set-cookie", "Cookie: session=one\r\nX-First: 1\r\nAuthorization: Basic b25lOjE=\r\n"},
        {"/a", "X-Second: 2\r\n"},
        {"/chunked", "X-Big: " + std::string(9000, 'b') + "\r\n"},
        {"/b", ""},
        {"/c", "Cookie: session=two\r\n"},
    };
    // The same proxy runs both passes. The second pass therefore reuses whatever head memory the
    // first pass left behind.
    for (const bool one_connection : {true, false}) {
        SCOPED_TRACE(one_connection ? "on one connection" : "each on its own connection");
        // The origin's log of requests is cumulative. On the second pass this is 5, and the slice
        // below skips those earlier requests.
        const auto seen_before = origin.requests().size();
        std::vector<test_client::reply> replies;
        {
            test_client client(proxy->port());
            for (const auto& [path, fields] : exchanges) {
                // The comma operator sends on the shared connection and then reads, so both
                // branches yield an optional reply.
                auto reply = one_connection ? (client.send(get(path, fields)), client.read_reply())
                                            : fetch(get(path, fields));
                ASSERT_TRUE(reply) << path;
                replies.push_back(*reply);
            }
        }
        for (const auto& reply : replies)
            ASSERT_EQ(reply.status, 200) << reply.body;
        ASSERT_TRUE(replies[0].header("set-cookie"));
        for (std::size_t i = 1; i < replies.size(); ++i)
            EXPECT_FALSE(replies[i].header("set-cookie")) << i;
        // Only exchange 2 is chunked. Exchange 3 has a sized body, so a Transfer-Encoding field
        // left over from exchange 2 would show up here.
        EXPECT_TRUE(replies[2].header("transfer-encoding"));
        EXPECT_FALSE(replies[3].header("transfer-encoding"));
        EXPECT_EQ(replies[3].body, "hello /b");

        const auto all_seen = origin.requests();
        ASSERT_EQ(all_seen.size(), seen_before + exchanges.size());
        // seen holds this pass's requests, so its indices match the exchanges vector.
        const std::vector seen(all_seen.begin() + static_cast<std::ptrdiff_t>(seen_before), all_seen.end());
        ASSERT_TRUE(seen[0].header("cookie"));
        EXPECT_EQ(*seen[0].header("cookie"), "session=one");
        // Exchange 1 sent only X-Second. Any of exchange 0's fields arriving here would come from
        // the earlier head.
        for (auto name : {"cookie", "x-first", "authorization"})
            EXPECT_FALSE(seen[1].header(name)) << name;
        EXPECT_TRUE(seen[1].header("x-second"));
        EXPECT_FALSE(seen[2].header("x-second"));
        ASSERT_TRUE(seen[2].header("x-big"));
        EXPECT_EQ(seen[2].header("x-big")->size(), 9000u);
        // Exchange 3 sent no extra fields at all. Neither its neighbours' fields nor the large one
        // may appear.
        for (auto name : {"cookie", "x-second", "x-big"})
            EXPECT_FALSE(seen[3].header(name)) << name;
        ASSERT_TRUE(seen[4].header("cookie"));
        EXPECT_EQ(*seen[4].header("cookie"), "session=two");
        // Exchange 4 sent a new cookie. It must carry only its own value and none of exchange 0's
        // other fields.
        EXPECT_FALSE(seen[4].header("x-first"));
    }
}

// A browser keeps many connections open between requests; while they wait they hold no heads,
// and the memory kept for the next exchanges stays bounded however many there were.
TEST_F(ProxyLive, IdleConnectionsHoldNoHeadsAndTheKeptOnesStayBounded) {
    start();
    std::vector<std::unique_ptr<test_client>> clients;
    // All 80 requests are sent before any reply is read. Up to 80 sessions are thus open at once,
    // each with its own distinct cookie.
    for (int i = 0; i < 80; ++i) {
        clients.push_back(std::make_unique<test_client>(proxy->port()));
        clients.back()->send(get("/idle", "Cookie: c=" + std::to_string(i) + "\r\n"));
    }
    for (auto& client : clients) {
        const auto reply = client->read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    // All 80 still open, each between requests (a session gives its heads back just after its
    // reply has gone out).
    const auto heads_in_use = [this] {
        // on_loop runs the lambda on the proxy's own thread and hands back its result. The head
        // pool's counters are read there rather than from the test thread.
        return proxy->on_loop([this] { return proxy->service().heads().in_use(); });
    };
    const auto heads_kept = [this] {
        return proxy->on_loop([this] { return proxy->service().heads().kept(); });
    };
    // Polling is needed because a session releases its heads after its reply goes out. That can
    // happen just after the client has already read the reply.
    ASSERT_TRUE(eventually([&] { return heads_in_use() == 0; })) << heads_in_use();
    const std::size_t kept = heads_kept();
    EXPECT_GE(kept, 1u);
    // At least one head set is kept for reuse. No more than 64 are kept, although 80 were in use
    // at once.
    EXPECT_LE(kept, 64u);
    // A set that carried a large head is not kept.
    clients.front()->send(get("/large-head", "X-Big: " + std::string(20000, 'b') + "\r\n"));
    const auto reply = clients.front()->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    ASSERT_TRUE(eventually([&] { return heads_in_use() == 0; })) << heads_in_use();
    // The request took one of the kept sets and grew it too large to go back. Afterwards exactly
    // one fewer set is kept.
    EXPECT_EQ(heads_kept(), kept - 1);
}

TEST_F(ProxyLive, UpstreamConnectionsEndAfterMaxRequestsAndStaleOnesAreReplaced) {
    proxy::proxy_settings settings;
    settings.pool.max_requests = 3;
    // Each upstream connection ends after three requests.
    start(settings);
    test_client client(proxy->port());
    for (int i = 0; i < 3; ++i) {
        client.send(get("/r"));
        ASSERT_TRUE(client.read_reply());
    }
    // The first three requests all went over origin connection 1, which has now reached its limit.
    for (const auto& seen : origin.requests())
        EXPECT_EQ(seen.connection, 1);

    // The next request goes on the connection that replaced the first one (it has served its 3
    // requests); the origin closes it on its own soon after this reply, while it waits in the
    // pool. The next request must still succeed, on a third connection.
    client.send(get("/drop-after"));
    ASSERT_TRUE(client.read_reply());
    EXPECT_EQ(origin.requests().back().connection, 2);
    // The pause lets the origin's close of connection 2 reach the proxy while that connection sits
    // idle in the pool.
    std::this_thread::sleep_for(200ms);
    client.send(get("/after-drop"));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /after-drop");
    // The closed pooled connection was not used for /after-drop. A third one was opened instead.
    EXPECT_EQ(origin.connections(), 3);

    // A request with a body cannot be sent twice: a connection the server has closed is found out
    // before the request goes on it, however briefly it was idle.
    client.send(get("/drop-after"));
    ASSERT_TRUE(client.read_reply());
    std::this_thread::sleep_for(200ms);
    // A body cannot be sent a second time. The close of connection 3 must therefore be noticed
    // before this POST is written, not after a failed send.
    client.send("POST " + url("/upload") + " HTTP/1.1\r\nHost: origin.test\r\nContent-Length: 4\r\n\r\nbody");
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "body");
    // The POST went over a fourth connection and came back through the echo intact.
    EXPECT_EQ(origin.connections(), 4);
}

TEST_F(ProxyLive, Http10ClientsAndRepliesEndedByClose) {
    start();
    {
        test_client client(proxy->port());
        // HTTP/1.0 without a Host field. The host and port come from the URL only.
        client.send("GET " + url("/ten") + " HTTP/1.0\r\n\r\n");
        // Without keep-alive, the proxy ends an HTTP/1.0 reply by closing, so the client reads
        // until the close.
        const std::string raw = client.read_until_close();
        // rfind at position 0 tests for a prefix. The status line must carry version 1.0 back to
        // this client.
        EXPECT_EQ(raw.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << raw;
        EXPECT_NE(raw.find("Connection: close\r\n"), std::string::npos);
        EXPECT_NE(raw.find("\r\n\r\nhello /ten"), std::string::npos);
    }
    {
        // A chunked reply reaches an HTTP/1.0 client without chunk framing, ended by the close.
        test_client client(proxy->port());
        // Keep-alive is asked for here, but a reply without a length can only be ended by closing
        // for an HTTP/1.0 client.
        client.send("GET " + url("/chunked") + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        const std::string raw = client.read_until_close();
        EXPECT_EQ(raw.find("Transfer-Encoding"), std::string::npos) << raw;
        EXPECT_NE(raw.find("\r\n\r\nalphabetagamma"), std::string::npos) << raw;
        // "alpha", "beta" and "gamma" are 5 + 4 + 5 = 14 bytes. They must be the very last bytes,
        // with no chunk trailer after them.
        EXPECT_EQ(raw.substr(raw.size() - 14), "alphabetagamma");
    }
    {
        // HTTP/1.0 with keep-alive and a sized reply stays open.
        test_client client(proxy->port());
        client.send("GET " + url("/a") + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply->header("connection"), "keep-alive");
        // The second HTTP/1.0 request has no keep-alive. The reply still arrives sized on the
        // connection that stayed open.
        client.send("GET " + url("/b") + " HTTP/1.0\r\n\r\n");
        reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "hello /b");
    }
    {
        test_client client(proxy->port());
        // The /close route ends its reply by closing the connection. The proxy passes that end on
        // by closing the client connection too.
        client.send(get("/close"));
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "until the end");
        EXPECT_TRUE(client.closed_by_peer());
    }
}

// One tunnel's exchange: bytes behind the CONNECT head, an echoed upload, a large download.
void exchange_through_a_tunnel(std::uint16_t proxy_port, std::uint16_t origin_port) {
    // Each call opens its own client connection, and it closes when the function returns.
    test_client client(proxy_port);
    // The first tunnelled bytes ride in the same packet as the CONNECT head.
    const std::string body(200000, 't');
    // One send carries the CONNECT head, a POST head and a 200000-byte body. The proxy must pass
    // on every byte it has already read behind the CONNECT head.
    client.send("CONNECT origin.test:" + std::to_string(origin_port) + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
    // The 200 answer to CONNECT has no body, so it is read as a head only.
    auto reply = client.read_reply(true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The next reply comes from the origin through the tunnel.
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, body);
    // Tunnelled bytes are not rewritten: censored fields pass.
    EXPECT_TRUE(reply->header("x-pad"));
    // A 1000000-byte download checks the direction from the origin to the client.
    client.send("GET /bytes/1000000 HTTP/1.1\r\nHost: x\r\n\r\n");
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body.size(), 1000000u);
}

TEST_F(ProxyLive, ConnectTunnelCarriesBytesBothWays) {
    start();
    exchange_through_a_tunnel(proxy->port(), origin.port());
    // The tunnel's host name went to the SOCKS server unresolved, as with plain requests.
    ASSERT_EQ(socks.requests().size(), 1u);
    EXPECT_EQ(socks.requests()[0].host, "origin.test");
    // The bytes went through pipes (spliced), which are back in the pool, not through buffers.
    EXPECT_EQ(proxy->on_loop([this] { return proxy->service().buffers().peak_blocks_in_use(); }), 0u);
    // The pipes go back once the tunnel ends after the client's close, so this is polled rather
    // than read once.
    EXPECT_TRUE(eventually(
        [this] { return proxy->on_loop([this] { return proxy->service().pipes().in_use(); }) == 0u; }));
}

TEST_F(ProxyLive, WithoutPipesTunnelsCopyThroughBuffers) {
    proxy::proxy_settings settings;
    // With no pipes allowed, tunnelled bytes must be copied through buffer blocks. A nonzero peak
    // is the evidence.
    settings.max_pipes = 0;
    start(settings);
    exchange_through_a_tunnel(proxy->port(), origin.port());
    EXPECT_GT(proxy->on_loop([this] { return proxy->service().buffers().peak_blocks_in_use(); }), 0u);
}

TEST_F(ProxyLive, IdleTunnelsHoldNoBuffers) {
    start();
    std::vector<std::unique_ptr<test_client>> clients;
    for (int i = 0; i < 40; ++i) {
        auto client = std::make_unique<test_client>(proxy->port());
        client->send("CONNECT origin.test:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n");
        // Each tunnel is fully open, with the 200 received, before the next client starts.
        ASSERT_TRUE(client->read_reply(true));
        clients.push_back(std::move(client));
    }
    // The reference is only read inside on_loop, on the proxy's own thread.
    const auto& buffers = proxy->service().buffers();
    EXPECT_EQ(proxy->on_loop([&] { return buffers.blocks_in_use() + buffers.small_in_use(); }), 0u);
    EXPECT_EQ(proxy->on_loop([this] { return proxy->service().pipes().in_use(); }), 0u);
    // All 40 tunnels are still live sessions while they hold neither buffers nor pipes.
    EXPECT_EQ(proxy->on_loop([this] { return proxy->service().active_sessions(); }), 40u);
    // They still work afterwards.
    clients[7]->send("GET /alive HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto reply = clients[7]->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /alive");

    // Nor do tunnels still being opened (the SOCKS server does not answer): connecting through
    // Tor can take long.
    socks.silent = true;
    std::vector<std::unique_ptr<test_client>> opening;
    for (int i = 0; i < 20; ++i) {
        opening.push_back(std::make_unique<test_client>(proxy->port()));
        opening.back()->send("CONNECT origin.test:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n");
    }
    // The 40 open tunnels plus the 20 new ones make 60. The /alive request went over an existing
    // tunnel and added no SOCKS request.
    ASSERT_TRUE(eventually([this] { return socks.requests().size() == 60u; }));
    EXPECT_EQ(proxy->on_loop([&] { return buffers.small_in_use(); }), 0u);
}

TEST_F(ProxyLive, BufferMemoryStaysUnderTheHighMarkWhileEveryTransferCompletes) {
    proxy::proxy_settings settings;
    // The high mark is four blocks.
    settings.buffer_high_mark = 4 * proxy::buffer_pool::block_size;
    start(settings);
    // Even-numbered transfers are plain GETs through the proxy. Odd-numbered ones run through a
    // CONNECT tunnel.
    constexpr int transfers = 6;
    std::vector<std::size_t> sizes(transfers);
    std::vector<std::thread> threads;
    for (int i = 0; i < transfers; ++i) {
        threads.emplace_back([&, i] {
            test_client client(proxy->port());
            if (i % 2 == 0) {
                client.send(get("/bytes/3000000"));
            } else {
                client.send("CONNECT origin.test:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n");
                // On failure the slot stays 0, and the size check below reports it.
                if (!client.read_reply(true))
                    return;
                client.send("GET /bytes/3000000 HTTP/1.1\r\nHost: x\r\n\r\n");
            }
            // Each read may take up to 20000 ms while the transfers are held back under the mark.
            if (const auto reply = client.read_reply(false, 20000))
                sizes[i] = reply->body.size();
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < transfers; ++i)
        EXPECT_EQ(sizes[i], 3000000u) << i;
    // Six transfers of 3000000 bytes, 18000000 in all, complete while at most four blocks are ever
    // in use at once.
    EXPECT_LE(proxy->on_loop([this] { return proxy->service().buffers().peak_blocks_in_use(); }), 4u);
}

TEST_F(ProxyLive, CensoredFieldsHopByHopFieldsAndTheRefererRule) {
    start();
    // The censored names are matched without regard to case, as ACCEPT-LANGUAGE shows. X-Private
    // is named in Connection, which makes it hop by hop as well.
    auto reply = fetch(
        get("/h", "From: me@example.org\r\nACCEPT-LANGUAGE: de\r\nX-Pad: x\r\nLink: <a>\r\n"
                  "Connection: keep-alive, X-Private\r\nX-Private: 1\r\nProxy-Connection: keep-alive\r\n"
                  "Proxy-Authorization: Basic eDp5\r\nKeep-Alive: 300\r\nTE: trailers\r\nUpgrade: h2c\r\n"
                  "Referer: http://origin.test/page\r\nX-Kept: yes\r\n"));
    ASSERT_TRUE(reply);
    // Censored in the reply too; the origin's own fields pass.
    EXPECT_FALSE(reply->header("link"));
    EXPECT_FALSE(reply->header("x-pad"));
    // The origin's own X-Origin field passes, and the proxy adds no Via field.
    EXPECT_TRUE(reply->header("x-origin"));
    EXPECT_FALSE(reply->header("via"));

    // Under the maybe policy a Referer naming a different host is dropped. The one naming
    // origin.test was kept unchanged.
    reply = fetch(get("/h2", "Referer: http://elsewhere.test/page\r\n"));
    ASSERT_TRUE(reply);

    const auto seen = origin.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (auto name : {"from", "accept-language", "x-pad", "link", "connection", "x-private",
                      "proxy-connection", "proxy-authorization", "keep-alive", "te", "upgrade", "via"})
        EXPECT_FALSE(seen[0].header(name)) << name;
    ASSERT_TRUE(seen[0].header("referer"));
    EXPECT_EQ(*seen[0].header("referer"), "http://origin.test/page");
    EXPECT_TRUE(seen[0].header("x-kept"));
    EXPECT_FALSE(seen[1].header("referer"));
}

TEST_F(ProxyLive, RefusesPortsMethodsAndNonProxyRequests) {
    proxy::proxy_settings settings;
    // The origin listens on a loopback port outside both sets. The plain request and the CONNECT
    // are both refused.
    settings.allowed_ports = *proxy::port_set::parse("80");
    settings.tunnel_ports = *proxy::port_set::parse("443");
    start(settings);
    auto reply = fetch(get("/p"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    // The refusal body names the refused port.
    EXPECT_NE(reply->body.find("port " + std::to_string(origin.port())), std::string::npos);

    reply = fetch("CONNECT origin.test:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n", true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);

    // TRACE is refused as a method.
    reply = fetch("TRACE http://origin.test/ HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 405);
    // An origin-form target is refused with 400, because the proxy needs an absolute URL.
    reply = fetch("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    // An https URL outside CONNECT is also answered with 400.
    reply = fetch("GET https://origin.test/ HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    // Refusals are settled before any SOCKS request or origin connection is made.
    EXPECT_TRUE(socks.requests().empty());
    EXPECT_EQ(origin.connections(), 0);
}

TEST_F(ProxyLive, RefusesClientsOutsideAllowedClients) {
    start({}, *proxy::address_set::parse("10.0.0.0/8"));
    test_client client(proxy->port());
    client.send(get("/x"));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    EXPECT_TRUE(client.closed_by_peer());
    EXPECT_TRUE(socks.requests().empty());
}

TEST_F(ProxyLive, SocksFailuresBecome502Or504WithTheReason) {
    proxy::proxy_settings settings;
    settings.timeouts.connect = 1s;
    start(settings);
    // In SOCKS5, reply code 4 is host unreachable, and that reason must appear in the 502 body.
    socks.reply_code = 4;
    auto reply = fetch(get("/x"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 502);
    EXPECT_NE(reply->body.find("host unreachable"), std::string::npos) << reply->body;

    // Code 6 is TTL expired, which becomes a 504 for a CONNECT as well.
    socks.reply_code = 6;
    reply = fetch("CONNECT origin.test:443 HTTP/1.1\r\n\r\n", true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 504);

    socks.reply_code = 0;
    socks.silent = true;
    const auto started = std::chrono::steady_clock::now();
    reply = fetch(get("/y"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 504);
    // The silent server is given up on after the 1-second connect limit, well inside this 4-second
    // bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST(ProxyLiveNoSocks, NoSocksServerMeans502SayingTorIsNotRunning) {
    test_origin origin;
    std::uint16_t closed_port = 0;
    {
        test_socks gone; // a port that was just free; nothing listens there afterwards
        closed_port = gone.port();
    }
    // This proxy uses default settings and has a SOCKS port that nothing listens on.
    running_proxy proxy({}, closed_port);
    test_client client(proxy.port());
    client.send("GET http://origin.test:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 502);
    // The body must say that the SOCKS service is not running, using the phrase checked here.
    EXPECT_NE(reply->body.find("Tor running"), std::string::npos) << reply->body;
    EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(ProxyLive, MalformedAndOversizedHeadsAreRefusedAndClosed) {
    start();
    {
        test_client client(proxy->port());
        // A line that is not a request line gets a 400 and a closed connection.
        client.send("HELLO THERE\r\n\r\n");
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        EXPECT_TRUE(client.closed_by_peer());
    }
    {
        test_client client(proxy->port());
        // A 70000-byte field is over the head limit and gets 431.
        client.send("GET " + url("/big") + " HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n");
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 431);
        EXPECT_TRUE(client.closed_by_peer());
    }
    {
        test_client client(proxy->port());
        // "zz" is not a hex chunk size, so the chunked body is refused with 400.
        client.send("POST " + url("/echo") + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        EXPECT_TRUE(client.closed_by_peer());
    }
    // After all three refusals the proxy still serves new clients.
    EXPECT_TRUE(fetch(get("/still-fine")));
}

TEST_F(ProxyLive, ClientLeavingMidBodyEndsOnlyThatExchange) {
    start();
    {
        test_client client(proxy->port());
        // The client announces 100000 bytes, sends 1000 of them and then closes after 100 ms.
        client.send("POST " + url("/echo") + " HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" +
                    std::string(1000, 'x'));
        std::this_thread::sleep_for(100ms);
    }
    // The pause lets the proxy notice the close before the next request arrives.
    std::this_thread::sleep_for(100ms);
    const auto reply = fetch(get("/next"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hello /next");
    // The half-sent request never completed at the origin, and its connection was not reused.
    for (const auto& seen : origin.requests())
        EXPECT_NE(seen.method, "POST");
    // The upstream connection that carried the partial POST was not pooled, so /next needed a
    // second one.
    EXPECT_EQ(origin.connections(), 2);
}

TEST_F(ProxyLive, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
    start();
    test_client client(proxy->port());
    client.send("POST " + url("/echo") + " HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    // With a 2000 ms limit, the 100 must arrive before any body byte has been sent.
    auto reply = client.read_reply(false, 2000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 100);
    client.send("data");
    reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "data");
    // The proxy answers Expect itself and does not pass it on to the origin.
    EXPECT_FALSE(origin.requests()[0].header("expect"));
}

TEST_F(ProxyLive, SlowServerGets504) {
    proxy::proxy_settings settings;
    // The /sleep/1500 route waits 1500 ms, longer than the 300 ms server limit, so the proxy
    // answers 504.
    settings.timeouts.server_io = 300ms;
    start(settings);
    const auto reply = fetch(get("/sleep/1500"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 504);
}

} // namespace
} // namespace brkn::test
