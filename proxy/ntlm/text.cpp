/*
 * UTF-8 decoding, UTF-16LE conversion and upper-casing for the NTLM hashes, plus base64 for the
 * header tokens. next_code_point is the one decoder behind validation, conversion and
 * upper-casing, so all three agree on what counts as malformed.
 */
#include "text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace brkn::ntlm {
namespace {

// Decodes one code point at text[i], advancing i; nullopt on malformed or overlong sequences.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xe0) == 0xc0) {
        extra = 1, cp = lead & 0x1f, min = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        extra = 2, cp = lead & 0x0f, min = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // The lead byte and its extra continuation bytes must all fit, so fewer than extra + 1 bytes
    // left is refused before any continuation byte is read.
    if (text.size() - i <= std::size_t(extra))
        return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xc0) != 0x80)
            return std::nullopt;
        cp = cp << 6 | (c & 0x3f);
    }
    // min refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values
    // past U+10FFFF are not code points. For C3 A9, cp = 3 << 6 | 0x29 = 0xE9.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return std::nullopt;
    i += extra + 1;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | cp >> 6);
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3f));
        out += char(0x80 | (cp >> 6 & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

locale_t utf8_locale() {
    // The locale is made once. newlocale gives a null locale_t where C.UTF-8 is missing, and
    // callers then leave non-ASCII letters as they are.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return loc;
}

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!next_code_point(text, i))
            return false;
    return true;
}

std::optional<std::vector<std::uint8_t>> utf16le(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    out.reserve(utf8.size() * 2);
    const auto put = [&](char32_t unit) {
        out.push_back(std::uint8_t(unit & 0xff));
        out.push_back(std::uint8_t(unit >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto cp = next_code_point(utf8, i);
        if (!cp)
            return std::nullopt;
        if (*cp < 0x10000) {
            put(*cp);
        } else {
            // Above U+FFFF a surrogate pair is written. U+1F600 gives v = 0xF600, so D83D and then
            // DE00, each stored low byte first.
            const char32_t v = *cp - 0x10000;
            put(0xd800 + (v >> 10));
            put(0xdc00 + (v & 0x3ff));
        }
    }
    return out;
}

std::string upper_case_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const auto cp = next_code_point(utf8, i);
        if (!cp) {
            // After a malformed sequence the rest is copied unchanged, so no input bytes are
            // dropped.
            out.append(utf8.substr(start));
            break;
        }
        char32_t up = *cp;
        if (up >= 'a' && up <= 'z')
            up -= 'a' - 'A';
        else if (up >= 0x80 && utf8_locale() != locale_t(nullptr))
            up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(up), utf8_locale()));
        append_utf8(out, up);
    }
    return out;
}

std::string base64_encode(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += alphabet[v >> 18];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes left become two or three characters plus padding. "Ma" gives v = 0x4D6100
    // and the indexes 19, 22 and 4, so "TWE=".
    if (data.size() - i == 1) {
        const std::uint32_t v = at(i) << 16;
        out += alphabet[v >> 18];
        out += alphabet[v >> 12 & 63];
        out += "==";
    } else if (data.size() - i == 2) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out += alphabet[v >> 18];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::size_t pad = 0;
    // At most two '=' are stripped. A third one stays in text and then fails as a character
    // outside the alphabet.
    while (!text.empty() && text.back() == '=' && pad < 2) {
        text.remove_suffix(1);
        ++pad;
    }
    if ((text.size() + pad) % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = base64_value(c);
        if (v < 0)
            return std::nullopt;
        acc = acc << 6 | std::uint32_t(v);
        bits += 6;
        // acc keeps taking six bits at a time. Only its low bits + 8 are ever read, so bits
        // shifted out of the top of the 32-bit value are never needed. For "TQ==", 19 then 16 give
        // 1232 and 12 bits, so the output is 'M' = 1232 >> 4 with four zero bits left over.
        if (bits >= 8) {
            bits -= 8;
            out += char(acc >> bits & 0xff);
        }
    }
    // Leftover bits must be zero, or the text was not produced by a base64 encoder.
    if ((acc & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

} // namespace brkn::ntlm
