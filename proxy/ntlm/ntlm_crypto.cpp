/*
 * Derives the NTLMv2 response from a password. nt_hash takes MD4 of the UTF-16LE password, and
 * ntlmv2_hash keys HMAC-MD5 with that over the upper-cased user plus the domain. compute_ntlmv2
 * uses the result to build the proof, the session key and the LM response over the server
 * challenge and the blob. filetime_now and random_nonce supply the blob's time and client
 * challenge. Library failures throw, while text utf16le cannot convert yields nullopt.
 */
#include "ntlm_crypto.hpp"

#include "md4.hpp"
#include "text.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

namespace brkn::ntlm {

key16 hmac_md5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    key16 out{};
    unsigned int len = 0;
    // Any failure, or a digest length other than 16, throws rather than returning a partial key.
    if (!HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
              &len) ||
        len != out.size())
        throw std::runtime_error("HMAC-MD5 unavailable in libcrypto");
    return out;
}

std::optional<key16> nt_hash(std::string_view password) {
    const auto unicode = utf16le(password);
    if (!unicode)
        return std::nullopt;
    return md4(*unicode);
}

std::optional<key16> ntlmv2_hash(const key16& nt, std::string_view user, std::string_view domain) {
    // Only the user is upper-cased; the domain goes in as given.
    const auto identity = utf16le(upper_case_utf8(user) + std::string(domain));
    if (!identity)
        return std::nullopt;
    return hmac_md5(nt, *identity);
}

bytes ntlmv2_blob(std::uint64_t filetime, const nonce8& client_challenge,
                  std::span<const std::uint8_t> av_pairs) {
    // The blob is 32 bytes plus the AV pairs. It holds two version bytes, six zeros, the 8-byte
    // little-endian time, the client challenge, four zeros, the pairs and four final zeros. A lone
    // terminator as the pairs gives 36 bytes.
    bytes blob{0x01, 0x01, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        blob.push_back(std::uint8_t(filetime >> (8 * i)));
    blob.insert(blob.end(), client_challenge.begin(), client_challenge.end());
    blob.insert(blob.end(), 4, 0);
    blob.insert(blob.end(), av_pairs.begin(), av_pairs.end());
    blob.insert(blob.end(), 4, 0);
    return blob;
}

ntlmv2_response compute_ntlmv2(const key16& v2_hash, const nonce8& server_challenge,
                               const nonce8& client_challenge, std::uint64_t filetime,
                               std::span<const std::uint8_t> av_pairs, bool server_sent_timestamp) {
    ntlmv2_response r;
    const bytes blob = ntlmv2_blob(filetime, client_challenge, av_pairs);

    bytes proof_input(server_challenge.begin(), server_challenge.end());
    proof_input.insert(proof_input.end(), blob.begin(), blob.end());
    r.nt_proof = hmac_md5(v2_hash, proof_input);
    // The session base key is HMAC-MD5 over the proof itself, so it depends on everything the
    // proof covers.
    r.session_base_key = hmac_md5(v2_hash, r.nt_proof);

    r.nt_response.assign(r.nt_proof.begin(), r.nt_proof.end());
    r.nt_response.insert(r.nt_response.end(), blob.begin(), blob.end());

    // With a server timestamp the LM response must be zeros; otherwise LMv2, which is not an LM hash.
    if (server_sent_timestamp) {
        r.lm_response.assign(24, 0);
    } else {
        bytes lm_input(server_challenge.begin(), server_challenge.end());
        lm_input.insert(lm_input.end(), client_challenge.begin(), client_challenge.end());
        const key16 lm = hmac_md5(v2_hash, lm_input);
        r.lm_response.assign(lm.begin(), lm.end());
        r.lm_response.insert(r.lm_response.end(), client_challenge.begin(), client_challenge.end());
    }
    return r;
}

std::uint64_t filetime_now() {
    using namespace std::chrono;
    constexpr std::uint64_t unix_epoch_in_filetime = 116444736000000000ull;
    const auto since_unix = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // Nanoseconds divided by 100 give 100 ns ticks, which are then offset by the epoch constant. A
    // clock reading of zero yields just the constant.
    return unix_epoch_in_filetime + static_cast<std::uint64_t>(since_unix / 100);
}

nonce8 random_nonce() {
    nonce8 n{};
    if (RAND_bytes(n.data(), static_cast<int>(n.size())) != 1)
        throw std::runtime_error("no random bytes from libcrypto");
    return n;
}

} // namespace brkn::ntlm
