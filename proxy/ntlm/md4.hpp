#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace brkn::ntlm {

// MD4 (RFC 1320). OpenSSL 3 keeps MD4 in its legacy provider, which is not loaded by default and
// may be absent; the NT hash needs nothing more than this one-shot digest.
std::array<std::uint8_t, 16> md4(std::span<const std::uint8_t> data);

} // namespace brkn::ntlm
