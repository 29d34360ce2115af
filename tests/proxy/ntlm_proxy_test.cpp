// Brknntlm as a process against a scripted parent proxy: what reaches the parent, how failures
// reach the client, and its command line.
#include "ntlm_test_support.hpp"
#include "other_user.hpp"

#include "ntlm_crypto.hpp"
#include "ntlm_message.hpp"
#include "proxy_auth.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <utility>

using namespace ntlm_test;
using namespace std::chrono_literals;
namespace nt = brkn::ntlm;

namespace {

// The challenge the scripted parent sends: MS-NLMP's example target info and a fixed nonce.
const nt::nonce8 server_nonce{1, 2, 3, 4, 5, 6, 7, 8};

std::string challenge_token() {
    // Builds a CHALLENGE message byte by byte: the 8-byte signature, type 2, an empty target-name
    // field pointing at offset 48, the flags, the nonce, 8 zero bytes and the target-info field.
    // 8+4+8+4+8+8+8 = 48, so the pairs appended last start exactly where both fields point.
    nt::bytes m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0};
    const std::uint32_t flags =
        nt::flag::unicode | nt::flag::ntlm | nt::flag::extended_session_security | nt::flag::target_info;
    // The flags go in little-endian, lowest byte first.
    for (int i = 0; i < 4; ++i)
        m.push_back(std::uint8_t(flags >> (8 * i)));
    m.insert(m.end(), server_nonce.begin(), server_nonce.end());
    m.insert(m.end(), 8, 0);
    // The explicit length of 20 keeps the embedded zero bytes: a 4-byte pair header giving length
    // 12, the 12-byte UTF-16LE name, and a 4-byte terminating pair.
    const std::string pairs("\x02\x00\x0c\x00"
                            "D\0o\0m\0a\0i\0n\0"
                            "\x00\x00\x00\x00",
                            20);
    // Length and maximum length are each two little-endian bytes; 20 fits in the low byte, so each
    // high byte is zero.
    m.push_back(std::uint8_t(pairs.size()));
    m.push_back(0);
    m.push_back(std::uint8_t(pairs.size()));
    m.push_back(0);
    m.insert(m.end(), {48, 0, 0, 0});
    m.insert(m.end(), pairs.begin(), pairs.end());
    return nt::base64_encode(std::string(m.begin(), m.end()));
}

// Length and offset of one NTLM security buffer, as read from a message.
struct field_view {
    std::size_t len = 0, offset = 0;
};

// Reads the security buffer that starts at `at`: a 16-bit little-endian length in bytes 0–1, bytes
// 2–3 (the maximum length) skipped, and a 32-bit little-endian offset in bytes 4–7.
field_view field_at(const std::string& m, std::size_t at) {
    const auto b = [&](std::size_t i) { return std::size_t(std::uint8_t(m[at + i])); };
    return {b(0) | b(1) << 8, b(4) | b(5) << 8 | b(6) << 16 | b(7) << 24};
}

// Returns the bytes a security buffer points at. When offset plus length runs past the end of the
// message, it returns an empty string, so a truncated field compares unequal instead of reading
// out of range.
std::string field(const std::string& m, std::size_t at) {
    const field_view f = field_at(m, at);
    if (f.offset + f.len > m.size())
        return {};
    return m.substr(f.offset, f.len);
}

// Fixes how the scripted parent answers for its whole lifetime.
enum class parent_mode {
    ntlm,
    ntlm_closing_first, // the first 407 says Proxy-Connection: close and the connection ends
    ntlm_malformed_challenge,
    ntlm_always_refuses,
    no_auth,
    basic_once_then_ntlm, // the first 407 offers only Basic and takes it; NTLM from then on
};

// Answers like a parent proxy that authenticates with NTLM, and checks the AUTHENTICATE message
// cryptographically against the expected account.
class scripted_parent {
public:
    // Members are initialized in declaration order. server_ is declared last, so it is constructed
    // after, and destroyed before, everything answer reads.
    scripted_parent(parent_mode mode, nt::credentials expected)
        : mode_(mode)
        , expected_(std::move(expected))
        , server_([this](const request& r) { return answer(r); }) {}
    unsigned short port() const { return server_.port(); }
    std::string parent() const { return "127.0.0.1:" + std::to_string(port()); }

    // The accessors lock the same mutex as answer, so counters can be read while requests are
    // being answered.
    int authenticated() {
        std::lock_guard lock(mutex_);
        return authenticated_;
    }
    int bad_proofs() {
        std::lock_guard lock(mutex_);
        return bad_proofs_;
    }
    std::vector<std::string> seen_authorization() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    // Records every Proxy-Authorization value, empty ones included, before deciding, so tests can
    // check the exact sequence of legs. In NTLM modes, a request without "NTLM " gets a bare NTLM
    // 407. A NEGOTIATE (type byte 1 at offset 8) gets the challenge, and anything else is checked
    // as an AUTHENTICATE.
    response answer(const request& req) {
        std::lock_guard lock(mutex_);
        const std::string auth(req[http::field::proxy_authorization]);
        seen_.push_back(auth);
        if (mode_ == parent_mode::no_auth)
            return ok(req);
        // Only the first exchange in this mode is Basic. A request without Basic credentials is
        // refused with a Basic-only challenge, and the first Basic one is accepted and sets
        // basic_done_. Every later request then falls through to the NTLM branch below.
        if (mode_ == parent_mode::basic_once_then_ntlm && !basic_done_) {
            if (auth.rfind("Basic ", 0) != 0)
                return refuse(req, "Basic realm=\"corp\"");
            basic_done_ = true;
            return ok(req);
        }
        if (auth.rfind("NTLM ", 0) != 0) {
            response res = refuse(req, "NTLM");
            if (mode_ == parent_mode::ntlm_closing_first)
                res.set("Proxy-Connection", "close");
            return res;
        }
        // Base64 that does not decode becomes an empty message, and the size check refuses it; 12
        // bytes cover the signature and the message type.
        const std::string message = nt::base64_decode(auth.substr(5)).value_or("");
        if (message.size() < 12)
            return refuse(req, "NTLM");
        // Only the low byte of the little-endian message type is examined.
        if (message[8] == 1) {
            if (mode_ == parent_mode::ntlm_malformed_challenge)
                return refuse(req, "NTLM TlRMTVNTUAACAAAA"); // cut after the type
            return refuse(req, "NTLM " + challenge_token());
        }
        if (mode_ == parent_mode::ntlm_always_refuses)
            return refuse(req, "NTLM");
        // NTProofStr = HMAC-MD5(NTOWFv2, server nonce + blob): only the right password gives it.
        const std::string nt_response = field(message, 20);
        // In an AUTHENTICATE message, offset 20 holds the NT response field and 36 the user-name
        // field. The first 16 bytes of the NT response are the proof, and the rest is the blob
        // hashed after the server nonce.
        const auto v2 = nt::ntlmv2_hash(*nt::nt_hash(expected_.password), expected_.user, expected_.domain);
        nt::bytes input(server_nonce.begin(), server_nonce.end());
        // The min stops a response shorter than 16 bytes from yielding a start past its end; such
        // a response then fails the size check below.
        input.insert(input.end(), nt_response.begin() + std::min<std::size_t>(16, nt_response.size()),
                     nt_response.end());
        const nt::key16 proof = nt::hmac_md5(*v2, input);
        const nt::bytes user = *nt::utf16le(expected_.user);
        // The domain is never compared as a field. It only enters through the NTLMv2 hash, so a
        // wrong domain shows up as a wrong proof. The user name must match byte for byte in
        // UTF-16LE.
        const bool good = nt_response.size() > 16 &&
                          std::memcmp(proof.data(), nt_response.data(), proof.size()) == 0 &&
                          field(message, 36) == std::string(user.begin(), user.end());
        // Counting failed proofs lets a test tell a rejected proof from an AUTHENTICATE that never
        // arrived.
        if (!good) {
            ++bad_proofs_;
            return refuse(req, "NTLM");
        }
        ++authenticated_;
        return ok(req);
    }

    static response ok(const request& req) {
        response res(http::status::ok, req.version());
        res.body() = "through the parent";
        return res;
    }
    // Every refusal carries the same body, which lets tests recognize the parent's own 407 when
    // the client receives it.
    static response refuse(const request& req, const std::string& challenge) {
        response res(http::status::proxy_authentication_required, req.version());
        res.set(http::field::proxy_authenticate, challenge);
        res.body() = "login first";
        return res;
    }

    parent_mode mode_;
    nt::credentials expected_;
    std::mutex mutex_;
    int authenticated_ = 0;
    int bad_proofs_ = 0;
    bool basic_done_ = false;
    std::vector<std::string> seen_;
    test_server server_;
};

const std::string url = "http://origin.test/page";

// What the staged program printed on stdout with `arguments`, and its exit status (it is given
// at most 10 s).
std::pair<std::string, int> stage_output(const std::string& arguments) {
    // The program path is single-quoted but the arguments are not, so the shell splits them into
    // words. stderr is discarded so only stdout is returned.
    const std::string command = "timeout 10 '" BRKN_STAGE_DIR "/Brknntlm' " + arguments + " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out)
        return {"", -1};
    std::string text;
    char buffer[4096];
    // Reads until end of file, so this returns only once the program has closed its output.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, n);
    const int status = ::pclose(out);
    // A program ended by a signal yields -1; a run cut off by timeout yields timeout's own exit
    // status.
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

} // namespace

TEST(BrknntlmProcess, HelpPrintsTheUsageAndEndsWell) {
    for (const char* option : {"--help", "-h"}) {
        const auto [text, status] = stage_output(option);
        EXPECT_EQ(status, 0) << option;
        // rfind at position 0 matches only at the start, so the usage line must be the first thing
        // printed.
        EXPECT_EQ(text.rfind("Usage: Brknntlm [-b] -d DOMAIN -l [ADDR:]PORT", 0), 0u) << text;
        EXPECT_NE(text.find("-p PASSWORD"), std::string::npos) << text;
    }
}

TEST(BrknntlmProcess, AnswersTheChallengeWithTheRightAccount) {
    scripted_parent parent(parent_mode::ntlm, {"Corp Domain", "John Smith", "pass word"});
    // The launcher's unquoted form: multi-word values arrive as several words.
    brknntlm proxy({"-d", "Corp", "Domain", "-l", "127.0.0.1:0", "-p", "pass", "word", "-u", "John", "Smith",
                    parent.parent()});
    // The listen address asks for port 0; a nonzero port() is taken to mean the proxy started, and
    // otherwise its stderr explains why.
    ASSERT_NE(proxy.port(), 0) << proxy.process().stderr_so_far();
    client c(proxy.port());
    const response res = c.send(get(url));
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res.body(), "through the parent");
    // One authentication with no bad proofs shows that the words were joined back into "Corp
    // Domain", "John Smith" and "pass word", since any other joining changes the NTLMv2 hash and
    // hence the proof.
    EXPECT_EQ(parent.authenticated(), 1);
    EXPECT_EQ(parent.bad_proofs(), 0);
}

TEST(BrknntlmProcess, HandshakeMovesToANewConnectionWhenTheFirst407Closes) {
    // In this mode the first 407 asks for the connection to close, so the NEGOTIATE and
    // AUTHENTICATE legs must go out on a new connection. One authentication shows the handshake
    // finished there.
    scripted_parent parent(parent_mode::ntlm_closing_first, {"CORP", "bob", "pw"});
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "pw", "-u", "bob", parent.parent()});
    ASSERT_NE(proxy.port(), 0);
    client c(proxy.port());
    const response res = c.send(get(url));
    EXPECT_EQ(res.result(), http::status::ok) << res.body();
    EXPECT_EQ(parent.authenticated(), 1);
}

TEST(BrknntlmProcess, WrongPasswordGivesAProofTheParentRejects) {
    scripted_parent parent(parent_mode::ntlm, {"CORP", "bob", "right"});
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "wrong", "-u", "bob", parent.parent()});
    ASSERT_NE(proxy.port(), 0);
    client c(proxy.port());
    const response res = c.send(get(url));
    EXPECT_EQ(res.result(), http::status::proxy_authentication_required);
    EXPECT_EQ(res.body(), "login first") << "the parent's own 407 reaches the client";
    EXPECT_EQ(parent.bad_proofs(), 1);
    // Waits for the proxy's log line, then stops the proxy so its stderr is complete before
    // checking that the password never appears.
    const std::string err = proxy.process().wait_for_stderr("refused", 5s);
    EXPECT_NE(err.find("refused the NTLM credentials of CORP\\bob"), std::string::npos) << err;
    proxy.process().stop();
    EXPECT_EQ(proxy.process().stderr_so_far().find("wrong"), std::string::npos);
}

TEST(BrknntlmProcess, BasicOnlyForTheOne407ThatOffersNothingElseThenNtlm) {
    scripted_parent parent(parent_mode::basic_once_then_ntlm, {"CORP", "bob", "Domain-Pw"});
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "Domain-Pw", "-u", "bob", parent.parent()});
    ASSERT_NE(proxy.port(), 0);
    {
        client c(proxy.port());
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(c.send(get(url)).result(), http::status::ok) << i;
    }
    client other(proxy.port());
    EXPECT_EQ(other.send(get(url)).result(), http::status::ok);

    // Basic answers the one 407 that asked for it; every later request starts without
    // credentials, and the NTLM challenges that follow are answered with NTLM.
    const auto seen = parent.seen_authorization();
    // Traced: [0] is the first request without credentials, refused with Basic, and [1] its retry
    // with Basic, accepted. [2–4] are the second request on the same client: empty, NEGOTIATE,
    // AUTHENTICATE. [5–7] are the same three legs for the other client, giving two
    // authentications.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], "");
    EXPECT_EQ(seen[1], nt::basic_authorization("bob", "Domain-Pw"));
    for (std::size_t first : {2u, 5u}) {
        EXPECT_EQ(seen[first], "") << first;
        EXPECT_EQ(seen[first + 1].rfind("NTLM ", 0), 0u) << first;
        EXPECT_EQ(seen[first + 2].rfind("NTLM ", 0), 0u) << first;
    }
    EXPECT_EQ(parent.authenticated(), 2);

    proxy.process().stop();
    const std::string err = proxy.process().stderr_so_far();
    // Each search starts one past the previous match, so every occurrence is counted; a warning
    // repeated per request would give more than one.
    std::size_t warnings = 0;
    for (auto at = err.find("offers only Basic"); at != std::string::npos;
         at = err.find("offers only Basic", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << err;
    EXPECT_NE(err.find("parent proxy " + parent.parent() + " offers only Basic"), std::string::npos) << err;
    EXPECT_EQ(err.find("Domain-Pw"), std::string::npos) << err;
}

TEST(BrknntlmProcess, MalformedChallengeGives502) {
    scripted_parent parent(parent_mode::ntlm_malformed_challenge, {"CORP", "bob", "pw"});
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "pw", "-u", "bob", parent.parent()});
    ASSERT_NE(proxy.port(), 0);
    client c(proxy.port());
    const response res = c.send(get(url));
    // A challenge cut short after its type cannot be answered, and the proxy reports a 502 to the
    // client instead of passing on the 407.
    EXPECT_EQ(res.result(), http::status::bad_gateway);
    EXPECT_NE(res.body().find("malformed NTLM challenge"), std::string::npos) << res.body();
}

TEST(BrknntlmProcess, ParentThatAsksNothingGetsNoCredentials) {
    scripted_parent parent(parent_mode::no_auth, {});
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "pw", "-u", "bob", parent.parent()});
    ASSERT_NE(proxy.port(), 0);
    client c(proxy.port());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(c.send(get(url)).result(), http::status::ok);
    const auto seen = parent.seen_authorization();
    // Two requests leave two empty headers, because a parent that never sends a 407 is never
    // offered credentials.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "");
    EXPECT_EQ(seen[1], "");
}

TEST(BrknntlmProcess, UnreachableParentGives502) {
    // refused_port supplies a port on which connections are refused.
    const refused_port closed;
    ASSERT_NE(closed.port(), 0);
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "pw", "-u", "bob",
                    "127.0.0.1:" + std::to_string(closed.port())});
    ASSERT_NE(proxy.port(), 0);
    {
        client c(proxy.port());
        const response res = c.send(get(url));
        EXPECT_EQ(res.result(), http::status::bad_gateway);
        EXPECT_NE(res.body().find("cannot reach the parent proxy"), std::string::npos) << res.body();
    }
    // A fresh client checks that CONNECT gets the same 502 when the parent cannot be reached.
    client t(proxy.port());
    EXPECT_EQ(t.connect("relay.test:443").result(), http::status::bad_gateway);
}

TEST(BrknntlmProcess, ServesOnlyItsOwnUser) {
    if (!brkn::test::can_be_another_user())
        GTEST_SKIP() << "only root can connect as another user";
    scripted_parent parent(parent_mode::no_auth, {});
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "pw", "-u", "bob", parent.parent()});
    ASSERT_NE(proxy.port(), 0);
    const auto foreign = brkn::test::exchange_as_another_user(
        proxy.port(), "GET " + url + " HTTP/1.1\r\nHost: origin.test\r\n\r\n");
    // The foreign connection is accepted, then closed without a single byte of reply, and nothing
    // of it reaches the parent.
    EXPECT_TRUE(foreign.connected);
    EXPECT_TRUE(foreign.closed);
    EXPECT_EQ(foreign.received, "");
    EXPECT_TRUE(parent.seen_authorization().empty());

    client c(proxy.port());
    // The owner's request on the same proxy still goes through, so the refusal is tied to the
    // socket's user, not to the proxy being unusable.
    EXPECT_EQ(c.send(get(url)).result(), http::status::ok);
    const std::string err = proxy.process().wait_for_stderr("uid 65534", 2s);
    const std::string line = "refused the connection from 127.0.0.1:";
    const auto first = err.find(line);
    ASSERT_NE(first, std::string::npos) << err;
    // Exactly one refusal line is logged, and the reason with the foreign uid follows it.
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    EXPECT_NE(err.find("its socket belongs to another user (uid 65534)\n", first), std::string::npos) << err;
}

TEST(BrknntlmProcess, PasswordIsBlankedInTheProcessTitle) {
    scripted_parent parent(parent_mode::no_auth, {});
    brknntlm proxy({"-d", "CORP", "-l", "127.0.0.1:0", "-p", "Visible-Secret", "-u", "bob", parent.parent()});
    ASSERT_NE(proxy.port(), 0);
    // /proc/PID/cmdline holds the arguments the running process now shows, NUL-separated; the
    // password must be gone from it while the user name remains.
    std::ifstream in("/proc/" + std::to_string(proxy.process().pid()) + "/cmdline");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str().find("Visible-Secret"), std::string::npos);
    EXPECT_NE(s.str().find("bob"), std::string::npos);
}

TEST(BrknntlmProcess, BadCommandLinesEndAtOnceWithOneLine) {
    // The first command line has no arguments at all. Each case must exit with a nonzero status
    // after writing exactly one newline to stderr, without echoing the password.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"-d", "CORP", "-l", "4114", "-p", "Hidden-Pw", "-u", "bob"},      // no parent
        {"-d", "CORP", "-l", "4114", "-p", "Hidden-Pw", "-u", "bob", ":"}, // empty address and port
        {"-d", "CORP", "-l", "4114", "-u", "bob", "-p", "Hidden-Pw"},      // password last, no parent
    };
    for (const auto& args : lines) {
        std::vector<std::string> argv{std::string(BRKN_STAGE_DIR) + "/Brknntlm"};
        argv.insert(argv.end(), args.begin(), args.end());
        child_process p(argv, true);
        // An empty status means the process had not exited within 10 s.
        const auto status = p.wait_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
        const std::string err = p.stderr_so_far();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.find("Hidden-Pw"), std::string::npos) << err;
    }
}
