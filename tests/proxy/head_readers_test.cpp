// The plain head reader against the full one (Beast's parser): every head the plain reader takes
// must read exactly as the full reader reads it, and whatever the plain reader is unsure of it
// must leave to the full reader.
#include "http_head.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace brkn::proxy {
namespace {

using namespace std::string_literals;

// The three outcomes of reading one head. plain means the plain reader took it, and the EXPECTs in
// the helpers checked it against the full reading. full_only means only the full reader accepted
// it. refused means neither did. The random test counts these to show both paths were exercised.
enum class reading { plain, full_only, refused };

// Reads `head` both ways and fails the test where the plain reading differs from the full one.
reading read_request_both_ways(const std::string& head) {
    request_head full;
    const auto error = read_any_request_head(head, full);
    // Only `plain` starts with a leftover field, while `full` starts empty. So `plain == full`
    // below fails if the plain reader appended to the old fields instead of replacing them.
    request_head plain;
    plain.fields = {{"left", "over"}}; // a reused head must not keep fields of its last use
    // A false return is no failure here. The head is only sorted, by whether the full reader
    // accepted it.
    if (!read_plain_request_head(head, plain))
        return error == head_error::none ? reading::full_only : reading::refused;
    // Taking a head is a promise that the full reader accepts it too. The head is printed on its
    // own line after the message so the bytes are easy to see.
    EXPECT_EQ(error, head_error::none) << "the plain reader took a head the full one refuses:\n" << head;
    EXPECT_TRUE(plain == full) << head;
    // For heads the plain reader takes, parse_request_head must also give the full reader's
    // reading.
    request_head through_parse;
    EXPECT_EQ(parse_request_head(head, through_parse), head_error::none);
    EXPECT_TRUE(through_parse == full) << head;
    return reading::plain;
}

// The response counterpart, without the leftover field and without the parse cross-check.
// head_request goes to both readers, because a reply to HEAD is framed differently from a reply to
// GET.
reading read_response_both_ways(const std::string& head, bool head_request) {
    response_head full;
    const auto error = read_any_response_head(head, head_request, full);
    response_head plain;
    if (!read_plain_response_head(head, head_request, plain))
        return error == head_error::none ? reading::full_only : reading::refused;
    EXPECT_EQ(error, head_error::none) << "the plain reader took a head the full one refuses:\n" << head;
    EXPECT_TRUE(plain == full) << head;
    return reading::plain;
}

// Heads every reader must take plainly. Entry 2 (a POST with a length and Connection: close) and
// entry 5 (leading empty lines, an empty value, a blank-padded value) are also checked field by
// field in the first test. All entries are seeds for the bent heads.
const std::vector<std::string> everyday_requests = {
    "GET http://127.0.0.1:8080/small HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
    "GET http://www.example.org/a/b.css?v=3 HTTP/1.1\r\nHost: www.example.org\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
    "Accept: text/css,*/*;q=0.1\r\nAccept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate\r\n"
    "Referer: http://www.example.org/\r\nCookie: a=b; c=d\r\nProxy-Connection: keep-alive\r\n\r\n",
    "POST http://a.test/form HTTP/1.1\r\nHost: a.test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    "Content-Length: 11\r\nConnection: close\r\n\r\n",
    "HEAD http://a.test/ HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
    "GET http://a.test/ HTTP/1.0\r\n\r\n",
    "\r\n\r\nGET http://a.test/ HTTP/1.1\r\nX-Empty:\r\nX-Blanks: \t a  b \t\r\n\r\n",
    "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n",
    "PUT http://a.test/x HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
};

// Response seeds, each read as a reply to GET and to HEAD. Entry 4 (HTTP/1.0 with no length) and
// entry 6 (a reason padded with blanks) have their readings checked in the first test.
const std::vector<std::string> everyday_responses = {
    "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Thu, 10 Dec 2026 19:00:00 GMT\r\n"
    "Content-Type: application/octet-stream\r\nContent-Length: 1024\r\n"
    "Last-Modified: Thu, 10 Dec 2026 18:59:00 GMT\r\nConnection: keep-alive\r\nETag: \"6750-400\"\r\n"
    "Accept-Ranges: bytes\r\n\r\n",
    "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n",
    "HTTP/1.1 204 No Content\r\n\r\n",
    "HTTP/1.1 100 Continue\r\n\r\n",
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n",
    "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n",
    "HTTP/1.1 404  Not Found \r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
    "HTTP/1.1 200 OK\r\nSet-Cookie: id=1; Path=/; HttpOnly\r\nContent-Length: 3\r\n\r\n",
};

// Heads the plain reader must leave to the full reader, readable or not.
const std::vector<std::string> unusual_requests = {
    "POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
    "POST http://a.test/ HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n",
    "POST http://a.test/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
    "POST http://a.test/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
    "POST http://a.test/ HTTP/1.1\r\nContent-Length: +5\r\n\r\n",
    "POST http://a.test/ HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
    "GET http://a.test/ HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
    "GET http://a.test/ HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n",
    "GET http://a.test/ HTTP/1.1\r\nConnection: Content-Length\r\nContent-Length: 3\r\n\r\n",
    "GET http://a.test/ HTTP/1.1\r\nX-Folded: a\r\n b\r\n\r\n",
    "GET http://a.test/ HTTP/1.1\r\nX-Text: caf\xc3\xa9\r\n\r\n",
    "GET http://a.test/ HTTP/1.1\r\nX-Del: a\x7f\r\n\r\n",
    "GET http://a.test/ HTTP/1.1\r\nX-Nul: a\0b\r\n\r\n"s,
    "GET http://a.test/ HTTP/1.1\nHost: a\n\n",
    "GET http://a.test/ HTTP/1.1\r\nHost : a\r\n\r\n",
    "GET http://a.test/ HTTP/1.1\r\n: a\r\n\r\n",
    "get http://a.test/ HTTP/1.1\r\n\r\n",
    "GET http://a.test/\xc3\xa9 HTTP/1.1\r\n\r\n",
    "GET  http://a.test/ HTTP/1.1\r\n\r\n",
    "GET http://a.test/ HTTP/2.0\r\n\r\n",
    "GET http://a.test/ HTTP/1.1 \r\n\r\n",
    "GET http://a.test/ HTTP/1.1\r\nHost: a\r\n\r\nPOST",
    "GET http://a.test/ HTTP/1.1\r\nX-Big: " + std::string(20000, 'x') + "\r\n\r\n",
};

// Responses the plain reader must decline. They cover transfer codings, an empty or missing
// reason, status codes that are not three digits or start with 0, a non-ASCII reason, an upgrade,
// an unknown minor version and a repeated length. They are read only as replies to GET.
const std::vector<std::string> unusual_responses = {
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
    "HTTP/1.1 200 \r\nContent-Length: 1\r\n\r\n",
    "HTTP/1.1 200\r\n\r\n",
    "HTTP/1.1 024 Odd\r\n\r\n",
    "HTTP/1.1 2000 OK\r\n\r\n",
    "HTTP/1.1 200 D\xc3\xa9j\xc3\xa0\r\nContent-Length: 1\r\n\r\n",
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n",
    "HTTP/1.2 200 OK\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n",
};

// Responses are read for both GET and HEAD, so the plain reader must handle both framing rules.
TEST(HeadReaders, EverydayHeadsAreReadPlainlyAndAlikeBothWays) {
    for (const auto& head : everyday_requests)
        EXPECT_EQ(read_request_both_ways(head), reading::plain) << head;
    for (const auto& head : everyday_responses) {
        EXPECT_EQ(read_response_both_ways(head, false), reading::plain) << head;
        EXPECT_EQ(read_response_both_ways(head, true), reading::plain) << head;
    }
    // What the readings are, not only that they agree.
    request_head request;
    // `request` is reused for the second read. The exact field count of 2 there therefore also
    // shows that nothing of the POST carried over.
    ASSERT_TRUE(read_plain_request_head(everyday_requests[2], request));
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.framing, body_framing::length);
    EXPECT_EQ(request.content_length, 11u);
    // Connection: close turns keep_alive off even on HTTP/1.1.
    EXPECT_FALSE(request.keep_alive);
    ASSERT_TRUE(read_plain_request_head(everyday_requests[5], request));
    ASSERT_EQ(request.fields.size(), 2u);
    // The leading empty lines before the start line are skipped. A field with nothing after its
    // colon reads as an empty value. Blanks and tabs around a value are trimmed, but the two inner
    // spaces stay.
    EXPECT_EQ(request.fields[0], (std::pair<std::string, std::string>{"X-Empty", ""}));
    EXPECT_EQ(request.fields[1], (std::pair<std::string, std::string>{"X-Blanks", "a  b"}));
    response_head response;
    ASSERT_TRUE(read_plain_response_head(everyday_responses[4], false, response));
    // An HTTP/1.0 response with neither a length nor chunking runs until the connection closes, so
    // the connection cannot be kept.
    EXPECT_EQ(response.framing, body_framing::until_close);
    EXPECT_FALSE(response.keep_alive);
    ASSERT_TRUE(read_plain_response_head(everyday_responses[6], false, response));
    // The reason is kept byte for byte, blanks included, unlike field values. Content-Length: 0
    // reads as framing none, not as a length of zero.
    EXPECT_EQ(response.reason, " Not Found ");
    EXPECT_EQ(response.framing, body_framing::none);
}

// Besides the plain reader declining each head, parse_request_head and parse_response_head must
// return the full reader's error for it. Where that error is none, they must also give the same
// reading.
TEST(HeadReaders, UnusualHeadsAreLeftToTheFullReader) {
    for (const auto& head : unusual_requests) {
        request_head plain;
        EXPECT_FALSE(read_plain_request_head(head, plain)) << head;
        request_head full;
        request_head through_parse;
        const auto error = read_any_request_head(head, full);
        EXPECT_EQ(parse_request_head(head, through_parse), error) << head;
        if (error == head_error::none) {
            EXPECT_TRUE(through_parse == full) << head;
        }
    }
    for (const auto& head : unusual_responses) {
        response_head plain;
        EXPECT_FALSE(read_plain_response_head(head, false, plain)) << head;
        response_head full;
        response_head through_parse;
        const auto error = read_any_response_head(head, false, full);
        EXPECT_EQ(parse_response_head(head, false, through_parse), error) << head;
        if (error == head_error::none) {
            EXPECT_TRUE(through_parse == full) << head;
        }
    }
}

// A connection reads each head into the memory of the last one. Every head, read after any
// other (in both orders, refused ones between), must read exactly as it reads into a new object.
TEST(HeadReaders, AHeadReadWhereTheLastOneWasKeepsNothingOfIt) {
    // Everyday and unusual heads are joined, so each head is read right after heads that were
    // accepted and after heads that were refused.
    std::vector<std::string> requests = everyday_requests;
    requests.insert(requests.end(), unusual_requests.begin(), unusual_requests.end());
    std::vector<std::string> responses = everyday_responses;
    responses.insert(responses.end(), unusual_responses.begin(), unusual_responses.end());
    // The second pass runs over the reversed lists, so each head also follows the heads that came
    // after it before. The reused objects are created anew at the start of each pass.
    for (int pass = 0; pass < 2; ++pass) {
        request_head reused_request;
        for (const auto& head : requests) {
            request_head fresh;
            const auto error = parse_request_head(head, fresh);
            // The reused object is passed on even after a refused head, so state left by a refusal
            // is tested too.
            EXPECT_EQ(parse_request_head(head, reused_request), error) << head;
            if (error == head_error::none) {
                EXPECT_TRUE(reused_request == fresh) << head;
            }
        }
        response_head reused_response;
        for (const auto& head : responses) {
            response_head fresh;
            // Responses are read only as replies to GET here.
            const auto error = parse_response_head(head, false, fresh);
            EXPECT_EQ(parse_response_head(head, false, reused_response), error) << head;
            if (error == head_error::none) {
                EXPECT_TRUE(reused_response == fresh) << head;
            }
        }
        std::reverse(requests.begin(), requests.end());
        std::reverse(responses.begin(), responses.end());
    }
}

// Heads bent one small step at a time from the two lists above, with the bytes where readers
// tend to part: blanks, tabs, line ends, separators, controls, high bytes, digits, case.
TEST(HeadReaders, BentHeadsReadAlikeWheneverThePlainReaderTakesThem) {
    // A fixed seed makes every run bend the same heads, so a failure reproduces.
    std::mt19937 random(20261210);
    // The explicit count of 14 is needed because the alphabet holds a NUL. Built from the C string
    // alone, it would end at that byte.
    const std::string alphabet = std::string(" \t\r\n:,;\"=\x7f\x80\xff\0\x01", 14) + "0159aAkKcClL-/";
    // Returns an index uniform in [0, n-1]. It needs n > 0, which is why bend never lets the text
    // become empty.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    auto bend = [&](std::string text) {
        // One to three edits per head.
        for (int steps = 1 + static_cast<int>(pick(3)); steps > 0; --steps) {
            const std::size_t at = pick(text.size());
            switch (pick(6)) {
            case 0:
                text[at] = alphabet[pick(alphabet.size())];
                break;
            case 1:
                text.insert(at, 1, alphabet[pick(alphabet.size())]);
                break;
            case 2:
                text.erase(at, 1);
                break;
            case 3:
                // XOR with 0x20 also turns other bytes into neighbours that readers treat
                // differently. For example, a '\r' becomes '-'.
                text[at] = static_cast<char>(text[at] ^ 0x20);
                break; // letter case, blank to NUL
            case 4: {  // a line again, or a framing field, somewhere among the fields
                static const char* const extra[] = {
                    "Content-Length: 7\r\n",      "Connection: close\r\n",
                    "Connection: keep-alive\r\n", "Transfer-Encoding: chunked\r\n",
                    "Content-Length: 0\r\n",      "Proxy-Connection: Keep-Alive\r\n"};
                // The line goes in right after the first CRLF, so it becomes the first field line.
                // If the edits removed every CRLF, this step does nothing.
                const auto line_end = text.find("\r\n");
                if (line_end != std::string::npos)
                    text.insert(line_end + 2, extra[pick(6)]);
                break;
            }
            default:
                // Repeats up to 11 bytes in place; substr stops at the end of the text. For
                // example, at 3 with length 4, "GET http" becomes "GET htt http".
                text.insert(at, text.substr(at, pick(12)));
                break;
            }
            // An empty text would make the next step draw `at` from an empty range and index past
            // the end.
            if (text.empty())
                text = "\r\n";
        }
        return text;
    };
    int plain = 0;
    int full_only = 0;
    int refused = 0;
    // The loop stops at the first failure, so one faulty case does not repeat its failure
    // thousands of times.
    for (int i = 0; i < 60000 && !HasFailure(); ++i) {
        // Even rounds are requests and odd rounds responses. Among responses, i % 6 == 1 holds for
        // one round in three (i = 1, 7, 13, ...), and those are read as replies to HEAD.
        const bool is_request = i % 2 == 0;
        const auto& seeds = is_request ? everyday_requests : everyday_responses;
        std::string text = bend(seeds[pick(seeds.size())]);
        // Mostly whole heads, as the session hands them over; sometimes the raw bytes.
        if (i % 8 != 0) {
            // Rounds with i % 8 == 0 keep their raw bytes, and those rounds are always requests
            // since 0 mod 8 is even. Every other round is cut where the head ends, and rounds with
            // no complete head are skipped.
            const auto end = find_head_end(text);
            if (end == 0)
                continue;
            text.resize(end);
        }
        const auto read =
            is_request ? read_request_both_ways(text) : read_response_both_ways(text, i % 6 == 1);
        (read == reading::plain ? plain : read == reading::full_only ? full_only : refused) += 1;
    }
    // The comparison means something only if both kinds of head came up often.
    EXPECT_GT(plain, 10000);
    // Heads the plain reader declined count here, whether the full reader took them or not.
    EXPECT_GT(full_only + refused, 5000);
    // The counts go into the test report, to show how the inputs were split between the readers.
    RecordProperty("plain", plain);
    RecordProperty("full_only", full_only);
    RecordProperty("refused", refused);
}

} // namespace
} // namespace brkn::proxy
