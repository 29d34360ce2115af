/*
 * Reads a parent proxy's Proxy-Authenticate values into the schemes it offers and builds the
 * matching Proxy-Authorization values. challenge_from_token turns the token of an NTLM challenge
 * into a parsed CHALLENGE message, through base64 and parse_challenge.
 */
#include "proxy_auth.hpp"

#include "text.hpp"

#include <strings.h>

namespace brkn::ntlm {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

void read_proxy_authenticate(std::string_view value, offered_schemes& into) {
    // Split on commas outside quoted strings. A piece whose first word holds '=' is a parameter
    // of the challenge before it; any other piece starts a challenge with its scheme name.
    std::size_t start = 0;
    bool quoted = false;
    // The loop runs one past the end, so the last piece, which has no comma after it, is handled
    // like the others. Inside quotes a backslash skips the next character, so an escaped quote
    // does not end the string.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size()) {
            const char c = value[i];
            if (c == '\\' && quoted) {
                ++i;
                continue;
            }
            if (c == '"')
                quoted = !quoted;
            if (c != ',' || quoted)
                continue;
        }
        const std::string_view piece = trim(value.substr(start, i - start));
        start = i + 1;
        if (piece.empty())
            continue;
        const std::size_t blank = piece.find_first_of(" \t");
        const std::string_view word = piece.substr(0, blank);
        // For "NTLM, Basic realm=\"a, b\"" the comma inside the quotes is skipped, which gives the
        // pieces "NTLM" and "Basic realm=...". A piece such as charset="UTF-8" is a parameter and
        // is skipped, while a word that ends in '=' is not taken as one.
        if (word.find('=') != std::string_view::npos && word.back() != '=')
            continue;
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view{} : trim(piece.substr(blank));
        if (iequals(word, "NTLM")) {
            into.ntlm = true;
            // A later NTLM field that carries a token replaces an earlier token; a bare "NTLM"
            // leaves the token as it was.
            if (!rest.empty())
                into.ntlm_token = std::string(rest);
        } else if (iequals(word, "Basic")) {
            into.basic = true;
        }
    }
}

std::string basic_authorization(std::string_view user, std::string_view password) {
    std::string pair;
    pair.reserve(user.size() + 1 + password.size());
    // For user a and password b the pair is "a:b", which is sent as "Basic YTpi".
    pair.append(user).append(":").append(password);
    return "Basic " + base64_encode(pair);
}

std::string ntlm_authorization(std::span<const std::uint8_t> message) {
    return "NTLM " +
           base64_encode(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
}

std::optional<challenge_message> challenge_from_token(std::string_view token, std::string* why) {
    const auto raw = base64_decode(trim(token));
    if (!raw) {
        if (why)
            *why = "challenge is not valid base64";
        return std::nullopt;
    }
    return parse_challenge(std::span(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()), why);
}

} // namespace brkn::ntlm
