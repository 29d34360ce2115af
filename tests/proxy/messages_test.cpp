// The pure message logic: heads, targets, body framing, header rewriting, SOCKS5, error pages.
#include "chunked.hpp"
#include "error_page.hpp"
#include "header_rewrite.hpp"
#include "http_head.hpp"
#include "socks5.hpp"

#include <gtest/gtest.h>

namespace brkn::proxy {
namespace {

// A failed parse is recorded but the head is still returned, so the caller's checks run and report
// what was read.
request_head request(std::string_view text) {
    request_head head;
    EXPECT_EQ(parse_request_head(text, head), head_error::none) << text;
    return head;
}

TEST(RequestHead, EndFramingAndKeepAlive) {
    const std::string text = "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\nNEXT";
    // The result is the offset just past the blank line that ends the head. Here that is the text
    // size less the 4 bytes of "NEXT". Zero means no complete head yet.
    EXPECT_EQ(find_head_end(text), text.size() - 4);
    EXPECT_EQ(find_head_end("GET / HTTP/1.1\r\nHost: a\r\n"), 0u);
    EXPECT_EQ(find_head_end("\r\n\r\n"), 0u); // only empty lines: no head yet
    // Found across reads: the search resumes just before where it stopped.
    const std::string split = "GET / HTTP/1.1\r\n\r\n";
    // split is 18 bytes and its terminator starts at 14. Searching from 16 still finds it and
    // returns 18.
    EXPECT_EQ(find_head_end(split, split.size() - 2), split.size());

    auto head = request(text.substr(0, text.size() - 4));
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.target, "http://a.test/");
    EXPECT_EQ(head.framing, body_framing::none);
    // HTTP/1.1 with no Connection field keeps the connection.
    EXPECT_TRUE(head.keep_alive);

    // One empty line before the request line is skipped.
    head = request("\r\nPOST http://a/ HTTP/1.1\r\nContent-Length: 12\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.framing, body_framing::length);
    EXPECT_EQ(head.content_length, 12u);
    EXPECT_FALSE(head.keep_alive);

    // Chunking is honoured on HTTP/1.0 too. The version is held as 10, and HTTP/1.0 is not kept
    // alive by default.
    head = request("POST http://a/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(head.framing, body_framing::chunked);
    EXPECT_EQ(head.version, 10);
    EXPECT_FALSE(head.keep_alive);
    head = request("GET http://a/ HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_TRUE(head.keep_alive);
    // field() finds names whatever their case and returns the value as written.
    EXPECT_EQ(*head.field("CONNECTION"), "Keep-Alive");
}

// Every bad head here yields malformed, not too_large. The cases cover the start line, field
// syntax, the length, and a control byte in the method.
TEST(RequestHead, MalformedAndTooLarge) {
    request_head head;
    for (std::string_view bad :
         {"HELLO\r\n\r\n", "GET / HTTP/2.0\r\n\r\n", "GET  / HTTP/1.1\r\n\r\n",
          "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "GET / HTTP/1.1\r\nA: b\r\nContent-Length: x\r\n\r\n",
          "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", "G\x01T / HTTP/1.1\r\n\r\n"})
        EXPECT_EQ(parse_request_head(bad, head), head_error::malformed) << bad;
    // A field value of max_head_size bytes alone makes the head too long. That is told apart as
    // too_large.
    const std::string big = "GET / HTTP/1.1\r\nX: " + std::string(max_head_size, 'a') + "\r\n\r\n";
    EXPECT_EQ(parse_request_head(big, head), head_error::too_large);
}

// One object is reused through these reads, and each reading must stand on its own head.
TEST(ResponseHead, FramingRules) {
    response_head head;
    ASSERT_EQ(parse_response_head("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false, head),
              head_error::none);
    EXPECT_EQ(head.framing, body_framing::length);
    EXPECT_TRUE(head.keep_alive);
    ASSERT_EQ(parse_response_head("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, head),
              head_error::none);
    // The same head read as a reply to GET has framing length.
    EXPECT_EQ(head.framing, body_framing::none); // reply to HEAD
    ASSERT_EQ(parse_response_head("HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", false, head),
              head_error::none);
    EXPECT_EQ(head.framing, body_framing::none);
    ASSERT_EQ(parse_response_head("HTTP/1.1 200 OK\r\n\r\n", false, head), head_error::none);
    // A HTTP/1.1 response with no length and no chunking runs to the close, so keep_alive is off.
    EXPECT_EQ(head.framing, body_framing::until_close);
    EXPECT_FALSE(head.keep_alive);
    ASSERT_EQ(parse_response_head("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n", false, head),
              head_error::none);
    // An HTTP/1.0 response is not kept alive even when it carries a length.
    EXPECT_FALSE(head.keep_alive);
    ASSERT_EQ(parse_response_head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, head),
              head_error::none);
    EXPECT_EQ(head.framing, body_framing::chunked);
    // Informational replies are read, with their status kept.
    ASSERT_EQ(parse_response_head("HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", false, head),
              head_error::none);
    EXPECT_EQ(head.status, 103);
    // Four digits make the status malformed.
    EXPECT_EQ(parse_response_head("HTTP/1.1 2000 OK\r\n\r\n", false, head), head_error::malformed);
}

TEST(ResponseHead, FieldsInWireOrderAndTheUsualReasonForAnEmptyOne) {
    response_head head;
    ASSERT_EQ(parse_response_head("HTTP/1.1 404 \r\nVary: a\r\nX-Cache:  miss \r\nvary: b\r\nX-Long: " +
                                      std::string(40, 'v') + "\r\n\r\n",
                                  false, head),
              head_error::none);
    // An empty reason is replaced by the usual text for the status. The fields stay in wire order
    // with their own name case, and repeated names stay separate entries.
    EXPECT_EQ(head.reason, "Not Found");
    const header_list expected = {
        {"Vary", "a"}, {"X-Cache", "miss"}, {"vary", "b"}, {"X-Long", std::string(40, 'v')}};
    EXPECT_EQ(head.fields, expected);
    // A head parsed into a used object leaves nothing of the last one behind.
    ASSERT_EQ(parse_response_head("HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", false, head), head_error::none);
    // Only A remains, and the reason follows the new status line, not the last one.
    EXPECT_EQ(head.fields, (header_list{{"A", "1"}}));
    EXPECT_EQ(head.reason, "OK");
}

TEST(Targets, AbsoluteAndConnectForms) {
    // The host is lowercased and the fragment dropped. The default port 80 is filled in but left
    // out of authority.
    auto t = parse_absolute_target("http://Example.COM/a/b?c=d#frag");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->host, "example.com");
    EXPECT_EQ(t->port, 80);
    EXPECT_EQ(t->origin_form, "/a/b?c=d");
    EXPECT_EQ(t->authority, "example.com");
    // The scheme is matched in any case. An empty path becomes "/", and a port other than the
    // default stays in authority.
    t = parse_absolute_target("HTTP://h.test:8080");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->origin_form, "/");
    EXPECT_EQ(t->authority, "h.test:8080");
    // A query with no path still gets a leading "/".
    t = parse_absolute_target("http://h.test?q");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->origin_form, "/?q");
    // Brackets are stripped from host but kept in authority.
    t = parse_absolute_target("http://[::1]:81/x");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->host, "::1");
    EXPECT_EQ(t->authority, "[::1]:81");
    // Rejected targets: relative, https and other schemes, an empty host, user info, port 0 or
    // above 65535, a blank in the host, a port that is not a number, and an unclosed bracket.
    for (auto bad : {"/", "https://a/", "http://", "http://user@a/", "http://a:0/", "http://a:99999/",
                     "http://a b/", "http://a:x/", "ftp://a/", "http://[::1/"})
        EXPECT_FALSE(parse_absolute_target(bad)) << bad;

    // CONNECT needs host:port, with no scheme and no port left out.
    t = parse_connect_target("mail.test:443");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->port, 443);
    EXPECT_EQ(t->host, "mail.test");
    EXPECT_TRUE(parse_connect_target("[2001:db8::1]:443"));
    for (auto bad : {"mail.test", "mail.test:", ":443", "a:b:443", "http://a:443"})
        EXPECT_FALSE(parse_connect_target(bad)) << bad;
    // A host of 256 bytes is too long.
    EXPECT_FALSE(valid_host(std::string(256, 'a')));
}

// Chunk extensions after ';' are skipped. Chunk data may hold CRLF; E is 14 bytes, "
// in\r\n\r\nchunks.". The trailer is consumed, but the next request is not.
TEST(Chunked, FramingFoundWhateverTheSplit) {
    const std::string body =
        "4\r\nWiki\r\n5;ext=\"x\"\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: t\r\n\r\n";
    const std::string next = "GET /next";
    const std::string wire = body + next;
    // Every piece size from 1 to the whole wire. Each feed reports through `used` how much it
    // took, and feeding goes on only while the status is more.
    for (std::size_t step = 1; step <= wire.size(); ++step) {
        chunked_scanner scanner;
        std::string payload;
        std::size_t consumed = 0;
        chunked_scanner::status status = chunked_scanner::status::more;
        while (consumed < wire.size() && status == chunked_scanner::status::more) {
            std::size_t used = 0;
            status = scanner.feed(std::string_view(wire).substr(consumed, step), used, &payload);
            consumed += used;
        }
        ASSERT_EQ(status, chunked_scanner::status::done) << step;
        // The scanner stops exactly after the trailer's blank line and leaves "GET /next" alone.
        EXPECT_EQ(consumed, body.size()) << step;
        EXPECT_EQ(payload, "Wikipedia in\r\n\r\nchunks.") << step;
    }
}

// Each is an error on its first feed. The cases cover a size that is not hex, data not followed by
// CRLF, a bare LF in a size line, after the last chunk or in a trailer, a size too large, and an
// empty size line.
TEST(Chunked, BadFramingIsAnError) {
    for (std::string_view bad : {"x\r\n", "5\r\nabcdeX\r\n", "5\nabcde\r\n", "1000000000000000\r\n", "\r\n",
                                 "0\r\n\n", "3\r\nabc\r\n0\r\nbad\nline\r\n\r\n"}) {
        chunked_scanner scanner;
        std::size_t used = 0;
        EXPECT_EQ(scanner.feed(bad, used), chunked_scanner::status::error) << bad;
    }
}

TEST(BodyCursor, LengthChunkedAndUntilClose) {
    body_cursor sized(body_framing::length, 5);
    EXPECT_EQ(sized.take("abc"), 3u);
    EXPECT_FALSE(sized.done());
    // Only the 2 bytes still owed are taken. "GET" is left for the next message.
    EXPECT_EQ(sized.take("defGET"), 2u);
    EXPECT_TRUE(sized.done());

    body_cursor dechunk(body_framing::chunked, 0, true);
    // 13 bytes: "3\r\n" (3), "abc\r\n" (5), "0\r\n" (3) and the final "\r\n" (2). With the third
    // argument true the decoded data collects in payload().
    EXPECT_EQ(dechunk.take("3\r\nabc\r\n0\r\n\r\nrest"), 13u); // up to "rest"
    EXPECT_EQ(dechunk.payload(), "abc");
    EXPECT_TRUE(dechunk.done());

    body_cursor until_close(body_framing::until_close, 0);
    // until_close takes every byte and finishes only at the close.
    EXPECT_EQ(until_close.take("anything"), 8u);
    EXPECT_FALSE(until_close.done());
    until_close.finish_at_close();
    EXPECT_TRUE(until_close.done());

    body_cursor cut(body_framing::length, 10);
    cut.take("abc");
    cut.finish_at_close();
    // A length body cut short by the close ends as failed, not done.
    EXPECT_TRUE(cut.failed());
    // framing none has nothing to read, so it is done from the start.
    EXPECT_TRUE(body_cursor(body_framing::none, 0).done());
}

TEST(Rewrite, UpstreamRequestIsPlainAndOriginForm) {
    // These are field names to remove, with the Referer rule. maybe keeps a Referer only when its
    // host is the target's, compared in any case.
    rewrite_rules rules{{"from", "accept-language", "x-pad", "link"}, referer_policy::maybe};
    const auto head = request(
        "POST http://news.test:8080/a?b HTTP/1.0\r\nHost: wrong\r\nConnection: keep-alive, X-Hop\r\nX-Hop: "
        "1\r\n"
        "Proxy-Connection: keep-alive\r\nProxy-Authorization: Basic x\r\nKeep-Alive: 300\r\nTE: trailers\r\n"
        "Trailer: X\r\nUpgrade: websocket\r\nFrom: a@b\r\nAccept-Language: de\r\nX-PAD: 1\r\nLINK: <x>\r\n"
        "Expect: 100-continue\r\nReferer: http://NEWS.test:8080/prev\r\nContent-Length: 3\r\nCookie: "
        "c=1\r\n\r\n");
    const auto target = parse_absolute_target(head.target);
    ASSERT_TRUE(target);
    // The upstream head is origin-form HTTP/1.1 even for an HTTP/1.0 client. Host is taken from
    // the target, not the client. Connection and the fields it names, the proxy and hop fields,
    // Expect and every listed name (in any case) are dropped. The same-host Referer stays.
    EXPECT_EQ(build_upstream_request(head, *target, rules),
              "POST /a?b HTTP/1.1\r\nHost: news.test:8080\r\nReferer: http://NEWS.test:8080/prev\r\n"
              "Content-Length: 3\r\nCookie: c=1\r\n\r\n");

    const auto other = request("GET http://a.test/ HTTP/1.1\r\nReferer: http://b.test/\r\n\r\n");
    // Under maybe, a Referer to another host is dropped; keep leaves it.
    EXPECT_EQ(build_upstream_request(other, *parse_absolute_target(other.target), rules).find("Referer"),
              std::string::npos);
    rules.referer = referer_policy::keep;
    EXPECT_NE(build_upstream_request(other, *parse_absolute_target(other.target), rules).find("Referer"),
              std::string::npos);
    // Only the host is taken, lowercased, without user info, port or brackets. An empty result
    // stands for no URL.
    EXPECT_EQ(referer_host("https://user@Host.test:1/x"), "host.test");
    EXPECT_EQ(referer_host("http://[::1]:8/"), "::1");
    EXPECT_EQ(referer_host("not a url"), "");
}

// When both framings are given, the head is either refused or read as chunked, and then no
// Content-Length goes upstream.
TEST(Rewrite, ChunkedFramingWinsOverALength) {
    request_head head;
    if (parse_request_head(
            "POST http://a/ HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", head) !=
        head_error::none)
        return; // refusing the request outright is just as safe
    EXPECT_EQ(head.framing, body_framing::chunked);
    EXPECT_EQ(build_upstream_request(head, *parse_absolute_target(head.target), {}).find("Content-Length"),
              std::string::npos);
}

TEST(Rewrite, ClientResponse) {
    rewrite_rules rules{{"link", "x-pad"}, referer_policy::maybe};
    response_head head;
    ASSERT_EQ(parse_response_head("HTTP/1.1 200 Fine\r\nLink: <a>\r\nX-Pad: 1\r\nConnection: close, X-Hop\r\n"
                                  "X-Hop: 1\r\nKeep-Alive: timeout=5\r\nProxy-Authenticate: Basic\r\n"
                                  "Transfer-Encoding: chunked\r\nSet-Cookie: s=1\r\n\r\n",
                                  false, head),
              head_error::none);
    // Link, X-Pad, Connection, the fields Connection names, Keep-Alive and Proxy-Authenticate are
    // dropped. With the default form, chunking is kept.
    EXPECT_EQ(build_client_response(head, rules, {}),
              "HTTP/1.1 200 Fine\r\nTransfer-Encoding: chunked\r\nSet-Cookie: s=1\r\n\r\n");
    // For an HTTP/1.0 client with dechunking, the version drops to 1.0. Transfer-Encoding goes,
    // and Connection: close is appended last.
    EXPECT_EQ(build_client_response(head, rules, {.keep_alive = false, .http10 = true, .dechunk = true}),
              "HTTP/1.0 200 Fine\r\nSet-Cookie: s=1\r\nConnection: close\r\n\r\n");
}

TEST(FramingFields, TransferCodingsMustEndInChunked) {
    request_head req;
    // The last coding must be exactly chunked. A chunked that is not last, a near match, a
    // parameter or an empty value is unframed_transfer_coding.
    for (std::string_view coding : {"chunked, gzip", "xchunked", "gzip", "chunked;q=1", ""}) {
        const std::string text =
            "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: " + std::string(coding) + "\r\n\r\n";
        EXPECT_EQ(parse_request_head(text, req), head_error::unframed_transfer_coding) << coding;
    }
    // A length does not rescue a coding that is not chunked.
    EXPECT_EQ(parse_request_head(
                  "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", req),
              head_error::unframed_transfer_coding);
    // The last coding is matched in any case. Codings spread over several fields are read in
    // order, and the last of them counts.
    EXPECT_EQ(request("POST http://a/ HTTP/1.1\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n").framing,
              body_framing::chunked);
    EXPECT_EQ(
        request("POST http://a/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n")
            .framing,
        body_framing::chunked);

    response_head res;
    EXPECT_EQ(parse_response_head("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, br\r\n\r\n", false, res),
              head_error::unframed_transfer_coding);
    // A status starting with 0 is malformed even with a proper length.
    EXPECT_EQ(parse_response_head("HTTP/1.1 024 Odd\r\nContent-Length: 0\r\n\r\n", false, res),
              head_error::malformed);
    // No body follows whatever the coding: nothing to misread.
    EXPECT_EQ(parse_response_head("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", true, res),
              head_error::none);
    EXPECT_EQ(parse_response_head("HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: gzip\r\n\r\n", false, res),
              head_error::none);
}

TEST(FramingFields, NeitherConnectionNorCensorshipRemovesThem) {
    // These rules try to remove both framing fields and Host.
    const rewrite_rules censor_all{{"content-length", "transfer-encoding", "host", "x-private"},
                                   referer_policy::keep};
    auto head = request("POST http://a.test/p HTTP/1.1\r\nConnection: Content-Length, HOST, x-private\r\n"
                        "X-Private: 1\r\nContent-Length: 7, 7\r\n\r\n");
    std::string out = build_upstream_request(head, *parse_absolute_target(head.target), censor_all);
    // Neither Connection nor the rules remove Host or a framing field. A field named in both, like
    // X-Private, does go.
    EXPECT_NE(out.find("\r\nHost: a.test\r\n"), std::string::npos) << out;
    // "7, 7" is written as the single value it parsed to. Read again, the rebuilt head frames the
    // same 7 bytes.
    EXPECT_NE(out.find("\r\nContent-Length: 7\r\n"), std::string::npos) << "one length, as parsed: " << out;
    EXPECT_EQ(out.find("X-Private"), std::string::npos) << out;
    request_head again;
    ASSERT_EQ(parse_request_head(out, again), head_error::none);
    EXPECT_EQ(again.framing, body_framing::length);
    EXPECT_EQ(again.content_length, 7u);

    head = request("POST http://a.test/p HTTP/1.1\r\nConnection: transfer-encoding\r\nTransfer-Encoding: "
                   "chunked\r\n\r\n");
    out = build_upstream_request(head, *parse_absolute_target(head.target), censor_all);
    EXPECT_NE(out.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << out;

    response_head res;
    ASSERT_EQ(parse_response_head("HTTP/1.1 200 OK\r\nConnection: Transfer-Encoding, Content-Length\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n",
                                  false, res),
              head_error::none);
    // Responses keep chunking the same way.
    out = build_client_response(res, censor_all, {});
    EXPECT_NE(out.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << out;

    EXPECT_TRUE(is_framing_field("Transfer-Encoding"));
    head = request("POST http://a.test/p HTTP/1.1\r\nConnection: content-length\r\nTE: trailers\r\n"
                   "Content-Length: 1\r\n\r\n");
    out = build_upstream_request(head, *parse_absolute_target(head.target), {});
    EXPECT_NE(out.find("\r\nContent-Length: 1\r\n"), std::string::npos) << out;
    // TE is dropped even with no rules.
    EXPECT_EQ(out.find("TE: trailers"), std::string::npos) << out;
    // Framing names and Host are removed in any case. What is left is joined with ", ", so
    // "x-a,HOST" loses its last token.
    EXPECT_EQ(connection_without_framing("keep-alive, Content-Length, x-a,HOST"), "keep-alive, x-a");
    EXPECT_EQ(connection_without_framing("Transfer-Encoding"), "");
}

TEST(Socks5, MessagesAndReplies) {
    // The connect request is built exactly. A name that is empty or 256 bytes long gives nothing.
    EXPECT_EQ(socks5::greeting(), std::string("\x05\x01\x00", 3));
    EXPECT_EQ(*socks5::connect_request("ab.test", 443), std::string("\x05\x01\x00\x03\x07"
                                                                    "ab.test\x01\xbb",
                                                                    14));
    EXPECT_FALSE(socks5::connect_request(std::string(256, 'a'), 80));
    EXPECT_FALSE(socks5::connect_request("", 80));

    std::string why;
    // One byte is not yet a whole reply, so the parse asks for more. A refused method sets `why`.
    EXPECT_EQ(socks5::parse_method_reply(std::string("\x05", 1), why), socks5::parse_status::more);
    EXPECT_EQ(socks5::parse_method_reply(std::string("\x05\x00", 2), why), socks5::parse_status::ok);
    EXPECT_EQ(socks5::parse_method_reply(std::string("\x05\xff", 2), why), socks5::parse_status::failed);
    EXPECT_NE(why.find("authentication"), std::string::npos);
    EXPECT_EQ(socks5::parse_method_reply(std::string("\x04\x00", 2), why), socks5::parse_status::failed);

    socks5::connect_reply reply;
    const std::string v4("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10);
    // Each proper prefix of the 10-byte reply asks for more. Bytes past the reply are ignored, and
    // reply.length says how many it used.
    for (std::size_t n = 0; n < v4.size(); ++n)
        EXPECT_EQ(socks5::parse_connect_reply(v4.substr(0, n), reply), socks5::parse_status::more) << n;
    EXPECT_EQ(socks5::parse_connect_reply(v4 + "extra", reply), socks5::parse_status::ok);
    EXPECT_EQ(reply.length, 10u);
    const std::string domain("\x05\x00\x00\x03\x03"
                             "abc\x00\x50",
                             10);
    // The reply length depends on the address form: 10 bytes for this name reply, 22 for the
    // 16-byte address.
    EXPECT_EQ(socks5::parse_connect_reply(domain, reply), socks5::parse_status::ok);
    EXPECT_EQ(reply.length, 10u);
    const std::string v6 =
        std::string("\x05\x00\x00\x04", 4) + std::string(16, '\0') + std::string("\x00\x50", 2);
    EXPECT_EQ(socks5::parse_connect_reply(v6, reply), socks5::parse_status::ok);
    EXPECT_EQ(reply.length, 22u);
    // A failing reply keeps its code, 4 here, in reply.code.
    EXPECT_EQ(socks5::parse_connect_reply(std::string("\x05\x04", 2), reply), socks5::parse_status::failed);
    EXPECT_EQ(reply.code, 4);
    EXPECT_EQ(socks5::parse_connect_reply(std::string("\x05\x00\x00\x09\x00", 5), reply),
              socks5::parse_status::failed);
    EXPECT_EQ(socks5::parse_connect_reply(std::string("\x04\x00\x00\x01\x00", 5), reply),
              socks5::parse_status::failed);

    // Each code maps to an HTTP status for the error page.
    EXPECT_EQ(socks5::http_status_for(6), 504);
    EXPECT_EQ(socks5::http_status_for(4), 502);
    EXPECT_EQ(socks5::reply_text(6), "TTL expired (the connection timed out)");
    // An unknown code is shown by its decimal value: 0x42 is 66.
    EXPECT_EQ(socks5::reply_text(0x42), "SOCKS error 66");
}

TEST(ErrorPage, CompleteClosingAndEscaped) {
    // Both the message and the proxy name are HTML-escaped in the page.
    const auto page = error_response(502, "can't reach <evil>&", "my<proxy>");
    EXPECT_EQ(page.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u);
    EXPECT_NE(page.find("Connection: close\r\n"), std::string::npos);
    EXPECT_NE(page.find("can't reach &lt;evil&gt;&amp;"), std::string::npos);
    EXPECT_NE(page.find("my&lt;proxy&gt;"), std::string::npos);
    const auto body_start = page.find("\r\n\r\n") + 4;
    // The Content-Length must equal the bytes after the blank line, so the page is complete and
    // nothing follows it.
    EXPECT_NE(page.find("Content-Length: " + std::to_string(page.size() - body_start) + "\r\n"),
              std::string::npos);
}

} // namespace
} // namespace brkn::proxy
