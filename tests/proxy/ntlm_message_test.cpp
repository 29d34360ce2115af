/*
 * Tests the NTLM building blocks: MD4 and the NT and NTLMv2 hashes against known vectors, and
 * parse_challenge on a worked example and on hand-built short, odd and malformed challenges. It
 * also covers authenticate_message and negotiate_message byte by byte, and the Proxy-Authenticate
 * reading, header building and base64 helpers. hex and unhex turn raw bytes into comparable text
 * and back, and field_at and flags_of read header fields at fixed offsets. make_challenge builds a
 * 48-byte header that tests then overwrite byte by byte.
 */
#include "md4.hpp"
#include "ntlm_crypto.hpp"
#include "ntlm_message.hpp"
#include "proxy_auth.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace brkn::ntlm;

namespace {

// Writes two lowercase digits per byte, high nibble first, so {0x0a, 0xff} becomes "0aff".
std::string hex(std::span<const std::uint8_t> data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reads two characters at a time and parses each pair in base 16; an odd last character is dropped
// by the i + 1 < size test.
bytes unhex(std::string_view text) {
    bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

bytes as_bytes(std::string_view s) {
    return bytes(s.begin(), s.end());
}

// Dereferences utf16le's result, so this helper is only for text that converts, such as the ASCII
// names used here.
std::string utf16_hex(std::string_view ascii) {
    return hex(*utf16le(ascii));
}

// [MS-NLMP] 4.2.4.3: the CHALLENGE_MESSAGE of the NTLMv2 example (target name "Server", target
// info NetBIOS domain "Domain", NetBIOS server "Server").
const bytes example_challenge = unhex("4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef"
                                      "00000000000000002400240044000000060070170000000f"
                                      "530065007200760065007200"
                                      "02000c0044006f006d00610069006e00"
                                      "01000c00530065007200760065007200"
                                      "00000000");
// These are the same target info bytes as the tail of example_challenge, kept as text to compare
// with hex output.
const std::string example_target_info = "02000c0044006f006d00610069006e00"
                                        "01000c00530065007200760065007200"
                                        "00000000";
const credentials example_user{"Domain", "User", "Password"};

struct field {
    std::size_t len;
    std::size_t offset;
};

// Reads a field descriptor at offset at: a little-endian 16-bit length from bytes at and at+1, and
// a little-endian 32-bit offset from at+4 to at+7. Bytes at+2 and at+3 are not read.
field field_at(const bytes& m, std::size_t at) {
    return {std::size_t(m[at] | m[at + 1] << 8),
            std::size_t(m[at + 4] | m[at + 5] << 8 | m[at + 6] << 16 | std::size_t(m[at + 7]) << 24)};
}

// Returns the len bytes starting at the field's offset; EXPECT_LE records a failure when they
// would run past the end of the message.
bytes field_bytes(const bytes& m, std::size_t at) {
    const field f = field_at(m, at);
    EXPECT_LE(f.offset + f.len, m.size());
    return bytes(m.begin() + f.offset, m.begin() + f.offset + f.len);
}

// Reads a little-endian 32-bit value from the four bytes starting at at.
std::uint32_t flags_of(const bytes& m, std::size_t at) {
    return std::uint32_t(m[at]) | std::uint32_t(m[at + 1]) << 8 | std::uint32_t(m[at + 2]) << 16 |
           std::uint32_t(m[at + 3]) << 24;
}

// A challenge of 48 bytes plus payload, built field by field for the malformed cases.
bytes make_challenge(std::uint32_t flags, const bytes& target_info) {
    // 20 fixed bytes. The flags that follow therefore land at offset 20, and flags_of(m, 20) reads
    // them back.
    bytes m = unhex("4e544c4d53535000020000000000000030000000");
    // Appends the flag bytes, low byte first.
    for (int i = 0; i < 4; ++i)
        m.push_back(std::uint8_t(flags >> (8 * i)));
    // Sixteen more bytes; the first eight come back as server_challenge 1122334455667788, as the
    // tests below check.
    const bytes rest = unhex("1122334455667788"
                             "0000000000000000");
    m.insert(m.end(), rest.begin(), rest.end());
    // The length is cut to 16 bits, enough for the short payloads used here.
    const std::uint16_t len = std::uint16_t(target_info.size());
    // Writes the length twice and then offset 48 at bytes 40..47. Since 20 + 4 + 16 + 8 = 48, the
    // payload starts right after the header.
    for (std::uint8_t b :
         {std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(len), std::uint8_t(len >> 8),
          std::uint8_t(48), std::uint8_t(0), std::uint8_t(0), std::uint8_t(0)})
        m.push_back(b);
    m.insert(m.end(), target_info.begin(), target_info.end());
    return m;
}

} // namespace

TEST(NtlmCrypto, Md4MatchesRfc1320TestSuite) {
    // Empty input is padded into a single block.
    EXPECT_EQ(hex(md4(as_bytes(""))), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(hex(md4(as_bytes("a"))), "bde52cb31de33e46245e05fbdbd6fb24");
    EXPECT_EQ(hex(md4(as_bytes("abc"))), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(hex(md4(as_bytes("message digest"))), "d9130a8164549fe818874806e1c7014b");
    EXPECT_EQ(hex(md4(as_bytes("abcdefghijklmnopqrstuvwxyz"))), "d79e1c308aa5bbcdeea8ed63df412da9");
    // 62 bytes: the padding spills into a second block.
    EXPECT_EQ(hex(md4(as_bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"))),
              "043f8582f241db351ce627e153e7f0e4");
    // 80 bytes, more than one 64-byte block.
    EXPECT_EQ(hex(md4(as_bytes("1234567890123456789012345678901234567890123456789012345678901234567890"
                               "1234567890"))),
              "e33b4ddc9c38f2199c3e7b164fcc0536");
}

// [MS-NLMP] 4.2.2.1.2 and 4.2.4.1.1.
TEST(NtlmCrypto, NtHashAndNtlmv2HashMatchTheWorkedExample) {
    const auto nt = nt_hash("Password");
    ASSERT_TRUE(nt);
    EXPECT_EQ(hex(*nt), "a4f49c406510bdcab6824ee7c30fd852");
    // The NT hash of the password is the key for the NTLMv2 hash over the user and domain names.
    const auto v2 = ntlmv2_hash(*nt, "User", "Domain");
    ASSERT_TRUE(v2);
    EXPECT_EQ(hex(*v2), "0c868a403bfd7a93a3001ef22ef02e3f");
}

TEST(NtlmCrypto, UserNameIsFoldedToUpperCaseButDomainIsNot) {
    const auto nt = *nt_hash("pw");
    // é and É must give equal hashes, so the upper-casing also covers non-ASCII letters. Dom and
    // DOM must differ, so the domain is used as given.
    EXPECT_EQ(ntlmv2_hash(nt, "josé", "Dom"), ntlmv2_hash(nt, "JOSÉ", "Dom"));
    EXPECT_NE(ntlmv2_hash(nt, "User", "Dom"), ntlmv2_hash(nt, "User", "DOM"));
}

TEST(NtlmCrypto, InvalidUtf8IsRefusedNotHashed) {
    EXPECT_FALSE(nt_hash("\xff\xfe"));
    EXPECT_FALSE(nt_hash("abc\xc3"));      // truncated sequence
    EXPECT_FALSE(nt_hash("\xc0\xaf"));     // overlong '/'
    EXPECT_FALSE(nt_hash("\xed\xa0\x80")); // UTF-16 surrogate
    // An empty password is valid UTF-8 and is hashed.
    EXPECT_TRUE(nt_hash(""));
    EXPECT_EQ(hex(*utf16le("\xf0\x9f\x98\x80")), "3dd800de"); // U+1F600 as a surrogate pair
}

TEST(NtlmMessages, ParsesTheExampleChallengeWithTargetInfo) {
    std::string why;
    const auto c = parse_challenge(example_challenge, &why);
    ASSERT_TRUE(c) << why;
    EXPECT_EQ(c->flags, 0xe28a8233u);
    EXPECT_EQ(hex(c->server_challenge), "0123456789abcdef");
    EXPECT_EQ(hex(c->target_name), utf16_hex("Server"));
    EXPECT_EQ(hex(c->target_info), example_target_info);
    // The target info names only a domain and a server, so no timestamp is found.
    EXPECT_FALSE(c->timestamp);
}

// [MS-NLMP] 4.2.4.2: client challenge aa..aa, time zero.
TEST(NtlmMessages, AuthenticateMatchesTheNtlmv2WorkedExample) {
    const auto c = parse_challenge(example_challenge);
    ASSERT_TRUE(c);
    authenticate_inputs in;
    // Fixing the client challenge and the time makes the output deterministic and comparable with
    // the worked example's values.
    in.client_challenge.fill(0xaa);
    in.filetime = 0;
    in.workstation = "COMPUTER";
    std::string why;
    const auto a = authenticate_message(*c, example_user, in, &why);
    ASSERT_TRUE(a) << why;

    EXPECT_EQ(hex(a->response.nt_proof), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(hex(a->response.session_base_key), "8de40ccadbc14a82f15cb0ad0de95ca3");
    // The LM response is the 16-byte proof followed by the eight client challenge bytes, 24 bytes
    // in all.
    EXPECT_EQ(hex(a->response.lm_response), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");

    // The message itself: NTChallengeResponse as in 4.2.4.3, names in UTF-16LE.
    const bytes& m = a->message;
    ASSERT_GE(m.size(), 64u);
    EXPECT_EQ(hex(bytes(m.begin(), m.begin() + 12)), "4e544c4d5353500003000000");
    EXPECT_EQ(hex(field_bytes(m, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    // The blob after the 16-byte proof consists of 8 header bytes, an 8-byte time of zero, the
    // client challenge, 4 zero bytes, the target info and 4 trailing zeros.
    EXPECT_EQ(hex(field_bytes(m, 20)), "68cd0ab851e51c96aabc927bebef6a1c"
                                       "0101000000000000"
                                       "0000000000000000"
                                       "aaaaaaaaaaaaaaaa"
                                       "00000000" +
                                           example_target_info + "00000000");
    EXPECT_EQ(hex(field_bytes(m, 28)), utf16_hex("Domain"));
    EXPECT_EQ(hex(field_bytes(m, 36)), utf16_hex("User"));
    EXPECT_EQ(hex(field_bytes(m, 44)), utf16_hex("COMPUTER"));
    // The descriptor after the workstation has length 0, consistent with no key exchange below.
    EXPECT_EQ(field_at(m, 52).len, 0u);
    // The descriptors end at 60, the flags take 60..63, and the first payload item, the domain,
    // starts at 64.
    EXPECT_EQ(field_at(m, 28).offset, 64u) << "payload starts right after the header, domain first";
}

TEST(NtlmMessages, AuthenticateKeepsOnlyTheFlagsThisClientHonours) {
    const auto c = parse_challenge(example_challenge);
    ASSERT_TRUE(c);
    const auto a = authenticate_message(*c, example_user, {});
    ASSERT_TRUE(a);
    // The flags written at offset 60 of the message must equal those the result reports.
    const std::uint32_t sent = flags_of(a->message, 60);
    EXPECT_EQ(sent, a->flags);
    EXPECT_TRUE(sent & flag::extended_session_security) << "offered by the server, so negotiated";
    EXPECT_TRUE(sent & flag::unicode);
    EXPECT_FALSE(sent & flag::oem) << "one character set only";
    EXPECT_FALSE(sent & 0x40000000u) << "no key exchange: no session key is sent";
    EXPECT_FALSE(sent & 0x00000010u) << "no signing";
    EXPECT_FALSE(sent & 0x00000020u) << "no sealing";
    EXPECT_FALSE(sent & 0x02000000u) << "no version field in the header";

    // A server without extended session security does not get it back.
    challenge_message plain = *c;
    // Only the flag in a copy of the parsed challenge changes, so any difference in the reply
    // comes from that flag alone.
    plain.flags &= ~flag::extended_session_security;
    EXPECT_FALSE(authenticate_message(plain, example_user, {})->flags & flag::extended_session_security);
}

TEST(NtlmMessages, OemServerGetsEightBitNames) {
    auto c = *parse_challenge(example_challenge);
    // Swaps the unicode flag for oem, so names go out as their own 8-bit bytes, not as UTF-16.
    c.flags = (c.flags & ~flag::unicode) | flag::oem;
    const auto a = authenticate_message(c, example_user, {});
    ASSERT_TRUE(a);
    EXPECT_EQ(field_bytes(a->message, 28), as_bytes("Domain"));
    EXPECT_EQ(field_bytes(a->message, 36), as_bytes("User"));
    EXPECT_TRUE(a->flags & flag::oem);
    EXPECT_FALSE(a->flags & flag::unicode);
}

TEST(NtlmMessages, ServerTimestampIsUsedAndLmResponseIsZero) {
    // A target info with an eight-byte timestamp pair and a terminator; the value is read
    // little-endian, giving 0x0807060504030201.
    bytes info = unhex("07000800"
                       "0102030405060708"
                       "00000000");
    const auto c = parse_challenge(make_challenge(flag::unicode | flag::ntlm | flag::target_info, info));
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->timestamp);
    EXPECT_EQ(*c->timestamp, 0x0807060504030201ull);
    authenticate_inputs in;
    in.filetime = 42;
    const auto a = authenticate_message(*c, example_user, in);
    ASSERT_TRUE(a);
    // When the server sends a timestamp, the LM response is 24 zero bytes.
    EXPECT_EQ(a->response.lm_response, bytes(24, 0));
    // Blob: proof(16) + 0101 + 6 zero bytes, then the server's time, not ours.
    EXPECT_EQ(hex(bytes(a->response.nt_response.begin() + 24, a->response.nt_response.begin() + 32)),
              "0102030405060708");
}

TEST(NtlmMessages, ChallengesWithoutTargetInfo) {
    // 32 bytes (oldest form), 40 bytes (with the reserved context), 48 bytes with the target info
    // flag clear: all are accepted and the blob carries only the terminator.
    const bytes full = make_challenge(flag::unicode | flag::ntlm, {});
    // full is 48 bytes because the target info is empty, so prefixes of 32, 40 and 48 give the
    // three header forms.
    for (std::size_t size : {32u, 40u, 48u}) {
        bytes m(full.begin(), full.begin() + size);
        std::string why;
        const auto c = parse_challenge(m, &why);
        ASSERT_TRUE(c) << size << ": " << why;
        EXPECT_TRUE(c->target_info.empty());
        EXPECT_EQ(hex(c->server_challenge), "1122334455667788");
        const auto a = authenticate_message(*c, example_user, {});
        ASSERT_TRUE(a);
        const bytes& nt = a->response.nt_response;
        EXPECT_EQ(hex(bytes(nt.end() - 8, nt.end())), "0000000000000000");
        // 16 bytes of proof, 28 fixed blob bytes (8 header, 8 time, 8 client challenge, 4 zero), a
        // 4-byte terminator and 4 trailing zeros, 52 in all.
        EXPECT_EQ(nt.size(), 16u + 28u + 4u + 4u);
    }
    // Flag set but the fields point at nothing: same as no target info.
    const auto c = parse_challenge(make_challenge(flag::unicode | flag::target_info, {}));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->target_info.empty());
}

TEST(NtlmMessages, TargetNameOutsideTheMessageIsIgnored) {
    // As squid's ntlm_fake_auth sends it: "WORKGROUP" in the payload, offset field 0xaaaaaaae.
    bytes m = make_challenge(flag::oem | flag::ntlm, {});
    // The target name descriptor at 12 gets length 9, and the next line sets its offset far past
    // the 48-byte message. The parser must skip the name rather than refuse the challenge.
    m[12] = 9, m[14] = 9;
    m[16] = 0xae, m[17] = 0xaa, m[18] = 0xaa, m[19] = 0xaa;
    std::string why;
    const auto c = parse_challenge(m, &why);
    ASSERT_TRUE(c) << why;
    EXPECT_TRUE(c->target_name.empty());
    EXPECT_EQ(hex(c->server_challenge), "1122334455667788");
}

TEST(NtlmMessages, FortyByteHeaderWithPayloadHasNoTargetInfo) {
    // squid's ntlm_fake_auth: a 40-byte header, "WORKGROUP" at offset 40, the target info flag
    // echoed from the negotiate. Bytes 40..47 are the name, not target info fields.
    // Flags 0x00888206 include the target info flag.
    bytes m = unhex("4e544c4d53535000020000000900090028000000068288000123456789abcdef"
                    "0000000000000000");
    const bytes name = as_bytes("WORKGROUP");
    // The name is appended right after the 40 bytes of m, at offset 40.
    m.insert(m.end(), name.begin(), name.end());
    std::string why;
    const auto c = parse_challenge(m, &why);
    ASSERT_TRUE(c) << why;
    EXPECT_EQ(c->target_name, name);
    EXPECT_TRUE(c->target_info.empty());
    EXPECT_EQ(hex(c->server_challenge), "0123456789abcdef");
}

TEST(NtlmMessages, TrailingBytesAfterTheTerminatorAreDropped) {
    const auto c = parse_challenge(make_challenge(flag::target_info, unhex("01000200aabb"
                                                                           "00000000"
                                                                           "deadbeef")));
    ASSERT_TRUE(c);
    // The pair and the terminator are kept, 10 of the 14 bytes; the four bytes after them are not.
    EXPECT_EQ(hex(c->target_info), "01000200aabb00000000");
}

TEST(NtlmMessages, MalformedChallengesAreRefusedWithAReason) {
    const std::uint32_t ti = flag::unicode | flag::target_info;
    bytes bad_offset = make_challenge(ti, unhex("00000000"));
    // Bytes 44..47 hold the target info offset that make_challenge wrote; 0xffffffff points far
    // past the message.
    bad_offset[44] = 0xff, bad_offset[45] = 0xff, bad_offset[46] = 0xff, bad_offset[47] = 0xff;
    bytes bad_signature = example_challenge;
    bad_signature[0] = 'X';
    bytes wrong_type = example_challenge;
    // Byte 8 is altered for the "type" case.
    wrong_type[8] = 3;

    // Every case must be refused with a non-empty reason. "31 bytes" is one short of the 32-byte
    // form accepted above.
    const std::pair<const char*, bytes> cases[] = {
        {"empty", {}},
        {"31 bytes", bytes(example_challenge.begin(), example_challenge.begin() + 31)},
        {"signature", bad_signature},
        {"type", wrong_type},
        {"target info offset past the end", bad_offset},
        {"pair longer than the info", make_challenge(ti, unhex("0100ff00aabb"))},
        {"no terminator", make_challenge(ti, unhex("01000200aabb"))},
        {"half a pair header", make_challenge(ti, unhex("0100"))},
        {"timestamp of 4 bytes", make_challenge(ti, unhex("0700040001020304"
                                                          "00000000"))},
        {"example cut inside its target info",
         bytes(example_challenge.begin(), example_challenge.end() - 10)},
    };
    for (const auto& [name, message] : cases) {
        std::string why;
        EXPECT_FALSE(parse_challenge(message, &why)) << name;
        EXPECT_FALSE(why.empty()) << name;
    }
}

TEST(NtlmMessages, EveryTruncationOfTheExampleIsHandled) {
    // Each prefix either parses (short forms) or is refused; it must never read past its end,
    // which the sanitizer build checks.
    for (std::size_t size = 0; size < example_challenge.size(); ++size) {
        // Prefixes under 32 bytes must be refused. Longer ones may parse as one of the short
        // forms, and any refusal must still carry a reason.
        const bytes cut(example_challenge.begin(), example_challenge.begin() + size);
        std::string why;
        const auto c = parse_challenge(cut, &why);
        if (size < 32) {
            EXPECT_FALSE(c) << size;
        }
        if (!c) {
            EXPECT_FALSE(why.empty()) << size;
        }
    }
}

TEST(NtlmMessages, NegotiateOffersNtlmv2Essentials) {
    const bytes n = negotiate_message();
    // The negotiate message is exactly 32 bytes, with its flags at offset 12.
    ASSERT_EQ(n.size(), 32u);
    EXPECT_EQ(hex(bytes(n.begin(), n.begin() + 12)), "4e544c4d5353500001000000");
    const std::uint32_t f = flags_of(n, 12);
    EXPECT_TRUE(f & flag::ntlm);
    EXPECT_TRUE(f & flag::unicode);
    EXPECT_TRUE(f & flag::extended_session_security);
    EXPECT_TRUE(f & flag::request_target);
}

TEST(ProxyAuth, ReadsSchemesFromProxyAuthenticateFields) {
    offered_schemes a;
    // read_proxy_authenticate adds to the struct it is given, so two field values read into a
    // gather both schemes. A bare NTLM leaves the token empty.
    read_proxy_authenticate("NTLM", a);
    read_proxy_authenticate("Basic realm=\"squid test\"", a);
    EXPECT_TRUE(a.ntlm);
    EXPECT_TRUE(a.basic);
    EXPECT_TRUE(a.ntlm_token.empty());

    offered_schemes b;
    // Lower-case "ntlm" is still recognized and the token after it is kept. Negotiate sets neither
    // flag.
    read_proxy_authenticate("Negotiate, ntlm TlRMTVNTUAACAAAA==", b);
    EXPECT_TRUE(b.ntlm);
    EXPECT_EQ(b.ntlm_token, "TlRMTVNTUAACAAAA==");
    EXPECT_FALSE(b.basic);

    // A scheme name inside a quoted realm is not a scheme.
    offered_schemes c;
    read_proxy_authenticate("Basic realm=\"x, NTLM y\", charset=\"UTF-8\"", c);
    EXPECT_TRUE(c.basic);
    EXPECT_FALSE(c.ntlm);

    offered_schemes d;
    read_proxy_authenticate("Digest realm=\"r\", nonce=\"n\"", d);
    EXPECT_FALSE(d.basic || d.ntlm);
}

TEST(ProxyAuth, HeaderValues) {
    // The Basic value is base64 of the user, a colon and the password, so even an empty pair gives
    // a value.
    EXPECT_EQ(basic_authorization("alice", "s3cret"), "Basic YWxpY2U6czNjcmV0");
    EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
    const bytes n = negotiate_message();
    const std::string h = ntlm_authorization(n);
    ASSERT_EQ(h.rfind("NTLM ", 0), 0u);
    // The header is "NTLM " followed by base64 of the message, and decoding it must return the
    // message bytes.
    EXPECT_EQ(base64_decode(h.substr(5)), std::string(n.begin(), n.end()));

    const std::string token = base64_encode(std::string(example_challenge.begin(), example_challenge.end()));
    // Blanks around the token are tolerated.
    const auto c = challenge_from_token(" " + token + " ");
    ASSERT_TRUE(c);
    EXPECT_EQ(hex(c->server_challenge), "0123456789abcdef");
    std::string why;
    // '*' is not in the base64 alphabet, and the refusal comes with a reason.
    EXPECT_FALSE(challenge_from_token("not*base64", &why));
    EXPECT_FALSE(why.empty());
}

TEST(ProxyAuth, Base64RejectsWhatNoEncoderProduces) {
    EXPECT_EQ(base64_decode(""), "");
    EXPECT_EQ(base64_decode("YQ=="), "a");
    EXPECT_EQ(base64_decode("YWI="), "ab");
    EXPECT_FALSE(base64_decode("YQ="));  // wrong padding
    EXPECT_FALSE(base64_decode("YR==")); // non-zero leftover bits
    // A lone character, a blank inside the text and padding alone are all refused.
    EXPECT_FALSE(base64_decode("Y"));
    EXPECT_FALSE(base64_decode("Y Q=="));
    EXPECT_FALSE(base64_decode("===="));
    // The round trip covers NUL and 0xff; the explicit length 3 keeps the NUL from ending the
    // string.
    for (const std::string& s :
         std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
}
