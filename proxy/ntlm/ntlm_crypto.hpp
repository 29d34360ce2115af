#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brkn::ntlm {

using bytes = std::vector<std::uint8_t>;
using key16 = std::array<std::uint8_t, 16>;
using nonce8 = std::array<std::uint8_t, 8>;

key16 hmac_md5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// NTOWFv1: MD4 of the UTF-16LE password. nullopt when the password is not valid UTF-8.
std::optional<key16> nt_hash(std::string_view password);

// NTOWFv2: HMAC-MD5 keyed with the NT hash over UTF-16LE(upper(user) + domain).
std::optional<key16> ntlmv2_hash(const key16& nt_hash, std::string_view user, std::string_view domain);

// The NTLMv2 client blob ("temp"): version, time, client challenge, the server's AV pairs.
bytes ntlmv2_blob(std::uint64_t filetime, const nonce8& client_challenge,
                  std::span<const std::uint8_t> av_pairs);

struct ntlmv2_response {
    bytes nt_response; // NTProofStr followed by the blob
    bytes lm_response; // LMv2, or 24 zero bytes when the server sent a timestamp
    key16 nt_proof{};
    key16 session_base_key{};
};

ntlmv2_response compute_ntlmv2(const key16& v2_hash, const nonce8& server_challenge,
                               const nonce8& client_challenge, std::uint64_t filetime,
                               std::span<const std::uint8_t> av_pairs, bool server_sent_timestamp);

// Windows FILETIME (100 ns ticks since 1601-01-01) of the current time.
std::uint64_t filetime_now();

// Fresh random client challenge from OpenSSL's generator.
nonce8 random_nonce();

} // namespace brkn::ntlm
