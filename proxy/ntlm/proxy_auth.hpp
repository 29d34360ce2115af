#pragma once

#include "ntlm_message.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brkn::ntlm {

// The schemes a parent proxy offers across its Proxy-Authenticate fields.
struct offered_schemes {
    bool ntlm = false;
    bool basic = false;
    std::string ntlm_token; // the base64 message after "NTLM ", empty in the first 407
};

// Adds the challenges of one Proxy-Authenticate field value, which may list several
// ("NTLM, Basic realm=\"a, b\"").
void read_proxy_authenticate(std::string_view value, offered_schemes& into);

std::string basic_authorization(std::string_view user, std::string_view password);
std::string ntlm_authorization(std::span<const std::uint8_t> message);

// Decodes and parses the challenge token of "NTLM <token>".
std::optional<challenge_message> challenge_from_token(std::string_view token, std::string* why = nullptr);

} // namespace brkn::ntlm
