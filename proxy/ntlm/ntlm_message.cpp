#include "ntlm_message.hpp"

#include "text.hpp"

#include <algorithm>

namespace brkn::ntlm {
namespace {

constexpr std::uint8_t signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint16_t av_eol = 0;
constexpr std::uint16_t av_timestamp = 7;

void put16(bytes& out, std::size_t at, std::uint16_t v) {
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
}

void put32(bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = std::uint8_t(v >> (8 * i));
}

std::uint16_t get16(std::span<const std::uint8_t> in, std::size_t at) {
    return std::uint16_t(in[at] | in[at + 1] << 8);
}

std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at) {
    return std::uint32_t(in[at]) | std::uint32_t(in[at + 1]) << 8 | std::uint32_t(in[at + 2]) << 16 |
           std::uint32_t(in[at + 3]) << 24;
}

bool fail(std::string* why, const char* text) {
    if (why)
        *why = text;
    return false;
}

// Reads a security buffer (length, allocated, offset) at `at` and checks it lies inside the message.
bool read_field(std::span<const std::uint8_t> msg, std::size_t at, bytes& out) {
    const std::size_t len = get16(msg, at);
    const std::size_t offset = get32(msg, at + 4);
    if (len == 0) {
        out.clear();
        return true;
    }
    if (offset > msg.size() || len > msg.size() - offset)
        return false;
    out.assign(msg.begin() + offset, msg.begin() + offset + len);
    return true;
}

// Walks the AV pairs; keeps them up to MsvAvEOL and picks out the timestamp.
bool read_av_pairs(bytes& info, std::optional<std::uint64_t>& timestamp, std::string* why) {
    std::size_t at = 0;
    for (;;) {
        if (info.size() - at < 4)
            return fail(why, "target info ends without MsvAvEOL");
        const std::uint16_t id = get16(info, at);
        const std::size_t len = get16(info, at + 2);
        if (info.size() - at - 4 < len)
            return fail(why, "target info pair runs past the end");
        if (id == av_eol) {
            info.resize(at + 4);
            return true;
        }
        if (id == av_timestamp) {
            if (len != 8)
                return fail(why, "target info timestamp is not 8 bytes");
            std::uint64_t t = 0;
            for (int i = 7; i >= 0; --i)
                t = t << 8 | info[at + 4 + i];
            timestamp = t;
        }
        at += 4 + len;
    }
}

// The header fields of AUTHENTICATE (LM, NT, domain, user, workstation, session key) point into
// the payload that follows the fixed 64-byte header.
constexpr std::size_t authenticate_header = 64;

} // namespace

bytes negotiate_message() {
    bytes m(32, 0);
    std::copy(std::begin(signature), std::end(signature), m.begin());
    put32(m, 8, 1);
    put32(m, 12, negotiate_flags);
    return m;
}

std::optional<challenge_message> parse_challenge(std::span<const std::uint8_t> msg, std::string* why) {
    // Signature, type, target name fields, flags and server challenge: 32 bytes at least. Old
    // servers stop there or after the 8 reserved bytes; target info fields need 48.
    if (msg.size() < 32) {
        fail(why, "challenge shorter than 32 bytes");
        return std::nullopt;
    }
    if (!std::equal(std::begin(signature), std::end(signature), msg.begin())) {
        fail(why, "challenge lacks the NTLMSSP signature");
        return std::nullopt;
    }
    if (get32(msg, 8) != 2) {
        fail(why, "message is not a challenge (type 2)");
        return std::nullopt;
    }
    challenge_message c;
    // The target name is not used for NTLMv2; squid's test helper, for one, sends a bogus offset
    // for it, so a name outside the message is dropped rather than failing the handshake.
    if (!read_field(msg, 12, c.target_name))
        c.target_name.clear();
    c.flags = get32(msg, 20);
    std::copy_n(msg.begin() + 24, 8, c.server_challenge.begin());
    // A target name placed before byte 48 shows a shorter header without target info fields.
    const std::size_t name_offset = get32(msg, 16);
    const bool short_header = !c.target_name.empty() && name_offset < 48;
    if (msg.size() >= 48 && (c.flags & flag::target_info) && !short_header) {
        if (!read_field(msg, 40, c.target_info)) {
            fail(why, "challenge target info lies outside the message");
            return std::nullopt;
        }
        if (!c.target_info.empty() && !read_av_pairs(c.target_info, c.timestamp, why))
            return std::nullopt;
    }
    return c;
}

std::optional<authenticate_result> authenticate_message(const challenge_message& challenge,
                                                        const credentials& who,
                                                        const authenticate_inputs& inputs, std::string* why) {
    const auto nt = nt_hash(who.password);
    const auto v2 = nt ? ntlmv2_hash(*nt, who.user, who.domain) : std::nullopt;
    if (!v2) {
        fail(why, "user, domain or password is not valid UTF-8");
        return std::nullopt;
    }

    // NTLMv2 needs AV pairs in the blob; a server that sent none gets just the terminator.
    static const bytes empty_target_info{0, 0, 0, 0};
    const bytes& av_pairs = challenge.target_info.empty() ? empty_target_info : challenge.target_info;
    const std::uint64_t time = challenge.timestamp.value_or(inputs.filetime);

    authenticate_result r;
    r.response = compute_ntlmv2(*v2, challenge.server_challenge, inputs.client_challenge, time, av_pairs,
                                challenge.timestamp.has_value());

    std::uint32_t flags = challenge.flags & client_flags;
    const bool unicode = (challenge.flags & flag::unicode) != 0;
    flags &= unicode ? ~flag::oem : ~flag::unicode;
    r.flags = flags;

    const auto encode = [unicode](const std::string& s) -> std::optional<bytes> {
        if (unicode)
            return utf16le(s);
        if (!is_valid_utf8(s))
            return std::nullopt;
        return bytes(s.begin(), s.end());
    };
    const auto domain = encode(who.domain);
    const auto user = encode(who.user);
    const auto workstation = encode(inputs.workstation);
    if (!domain || !user || !workstation) {
        fail(why, "user, domain or workstation is not valid UTF-8");
        return std::nullopt;
    }
    for (const bytes* field : std::initializer_list<const bytes*>{
             &*domain, &*user, &*workstation, &r.response.lm_response, &r.response.nt_response})
        if (field->size() > 0xffff) {
            fail(why, "a field of the authenticate message exceeds 65535 bytes");
            return std::nullopt;
        }

    bytes& m = r.message;
    m.assign(authenticate_header, 0);
    std::copy(std::begin(signature), std::end(signature), m.begin());
    put32(m, 8, 3);
    put32(m, 60, flags);
    const auto append = [&m](std::size_t field, const bytes& data) {
        put16(m, field, std::uint16_t(data.size()));
        put16(m, field + 2, std::uint16_t(data.size()));
        put32(m, field + 4, std::uint32_t(m.size()));
        m.insert(m.end(), data.begin(), data.end());
    };
    append(28, *domain);
    append(36, *user);
    append(44, *workstation);
    append(12, r.response.lm_response);
    append(20, r.response.nt_response);
    append(52, {});
    return r;
}

} // namespace brkn::ntlm
