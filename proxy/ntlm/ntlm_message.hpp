#pragma once

#include "ntlm_crypto.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brkn::ntlm {

namespace flag {
inline constexpr std::uint32_t unicode = 0x00000001;
inline constexpr std::uint32_t oem = 0x00000002;
inline constexpr std::uint32_t request_target = 0x00000004;
inline constexpr std::uint32_t ntlm = 0x00000200;
inline constexpr std::uint32_t always_sign = 0x00008000;
inline constexpr std::uint32_t extended_session_security = 0x00080000;
inline constexpr std::uint32_t target_info = 0x00800000;
inline constexpr std::uint32_t key_128 = 0x20000000;
inline constexpr std::uint32_t key_56 = 0x80000000;
} // namespace flag

// What this client offers in NEGOTIATE. Target info is the server's to announce, so it is not
// asked for; AUTHENTICATE keeps the subset of client_flags that the server's challenge carries.
inline constexpr std::uint32_t negotiate_flags =
    flag::unicode | flag::oem | flag::request_target | flag::ntlm | flag::always_sign |
    flag::extended_session_security | flag::key_128 | flag::key_56;
inline constexpr std::uint32_t client_flags = negotiate_flags | flag::target_info;

bytes negotiate_message();

struct challenge_message {
    std::uint32_t flags = 0;
    nonce8 server_challenge{};
    bytes target_name; // empty when absent or when its field points outside the message
    // The server's AV pairs up to and including MsvAvEOL; empty when the server sent none.
    bytes target_info;
    std::optional<std::uint64_t> timestamp; // MsvAvTimestamp
};

// Parses a CHALLENGE message. Every offset and length is checked against the message; the
// reason for a refusal goes to *why.
std::optional<challenge_message> parse_challenge(std::span<const std::uint8_t> message,
                                                 std::string* why = nullptr);

struct credentials {
    std::string domain;
    std::string user;
    std::string password;
};

struct authenticate_inputs {
    nonce8 client_challenge{};
    std::uint64_t filetime = 0; // used only when the server sent no timestamp
    std::string workstation;
};

struct authenticate_result {
    bytes message;
    ntlmv2_response response;
    std::uint32_t flags = 0;
};

// Builds the AUTHENTICATE message with NTLMv2 responses. nullopt, with the reason in *why, when a
// name or the password is not valid UTF-8 or a field would not fit its 16-bit length.
std::optional<authenticate_result> authenticate_message(const challenge_message& challenge,
                                                        const credentials& who,
                                                        const authenticate_inputs& inputs,
                                                        std::string* why = nullptr);

} // namespace brkn::ntlm
