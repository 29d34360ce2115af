#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brkn::ntlm {

// UTF-16LE bytes of a UTF-8 text; nullopt when the text is not valid UTF-8, so a mangled name or
// password is refused instead of being hashed into something the parent can never accept.
std::optional<std::vector<std::uint8_t>> utf16le(std::string_view utf8);

// Upper case as Windows folds user names for the NTLMv2 hash; ASCII always, other letters
// through the C.UTF-8 locale where it exists.
std::string upper_case_utf8(std::string_view utf8);

bool is_valid_utf8(std::string_view text);

std::string base64_encode(std::string_view data);
// nullopt on any character outside the alphabet or on bad padding.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace brkn::ntlm
