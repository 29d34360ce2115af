/*
 * Computes an MD4 digest in one pass over a contiguous buffer. md4 feeds each whole 64-byte block
 * to transform, builds the padded tail in a local buffer and feeds its one or two blocks, then
 * writes the four state words out little-endian. transform loads a block as sixteen little-endian
 * words, runs three rounds of sixteen steps over a copy of the state, and adds the result back
 * into the state.
 */
#include "md4.hpp"

#include <cstring>

namespace brkn::ntlm {
namespace {

constexpr std::uint32_t rotl(std::uint32_t x, int s) {
    // s is always one of the round shifts, between 3 and 19, so neither shift count reaches 32.
    return (x << s) | (x >> (32 - s));
}
constexpr std::uint32_t f(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (~x & z);
}
constexpr std::uint32_t g(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (x & z) | (y & z);
}
constexpr std::uint32_t h(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}

void transform(std::array<std::uint32_t, 4>& state, const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
               std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
    auto [a, b, c, d] = state;

    constexpr int r1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; i += 4) {
        a = rotl(a + f(b, c, d) + x[i], r1[0]);
        d = rotl(d + f(a, b, c) + x[i + 1], r1[1]);
        c = rotl(c + f(d, a, b) + x[i + 2], r1[2]);
        b = rotl(b + f(c, d, a) + x[i + 3], r1[3]);
    }
    constexpr int r2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 4; ++i) {
        a = rotl(a + g(b, c, d) + x[i] + 0x5a827999u, r2[0]);
        d = rotl(d + g(a, b, c) + x[i + 4] + 0x5a827999u, r2[1]);
        c = rotl(c + g(d, a, b) + x[i + 8] + 0x5a827999u, r2[2]);
        b = rotl(b + g(c, d, a) + x[i + 12] + 0x5a827999u, r2[3]);
    }
    constexpr int r3[4] = {3, 9, 11, 15};
    // Round three visits the words as 0, 8, 4, 12, then 2, 10, 6, 14, then 1, 9, 5, 13, then 3,
    // 11, 7, 15.
    constexpr int order[4] = {0, 2, 1, 3};
    for (int k : order) {
        a = rotl(a + h(b, c, d) + x[k] + 0x6ed9eba1u, r3[0]);
        d = rotl(d + h(a, b, c) + x[k + 8] + 0x6ed9eba1u, r3[1]);
        c = rotl(c + h(d, a, b) + x[k + 4] + 0x6ed9eba1u, r3[2]);
        b = rotl(b + h(c, d, a) + x[k + 12] + 0x6ed9eba1u, r3[3]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

std::array<std::uint8_t, 16> md4(std::span<const std::uint8_t> data) {
    std::array<std::uint32_t, 4> state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    const std::size_t full = data.size() / 64 * 64;
    for (std::size_t i = 0; i < full; i += 64)
        transform(state, data.data() + i);

    // Padding: 0x80, zeros up to 56 mod 64, then the bit length little-endian.
    std::uint8_t tail[128] = {};
    const std::size_t rest = data.size() - full;
    if (rest != 0)
        std::memcpy(tail, data.data() + full, rest);
    tail[rest] = 0x80;
    // A tail of 56 bytes or more leaves no room for the 8-byte length, so a second block is used.
    // For example, 60 leftover bytes put 0x80 at 60 and the length at 120 to 127; 55 leftover
    // bytes put 0x80 at 55 and the length at 56 to 63.
    const std::size_t tail_len = rest < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t(data.size()) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_len - 8 + i] = std::uint8_t(bits >> (8 * i));
    for (std::size_t i = 0; i < tail_len; i += 64)
        transform(state, tail + i);

    std::array<std::uint8_t, 16> digest{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = std::uint8_t(state[i] >> (8 * j));
    return digest;
}

} // namespace brkn::ntlm
