/*
 * Computes and checks the SAFECOOKIE exchange. readChallenge takes the server hash and nonce from
 * Tor's AUTHCHALLENGE line. serverHash and clientHash compute HMAC-SHA256 over the cookie, client
 * nonce and server nonce, each under its own fixed key. sameHash compares the hash Tor sent with
 * the expected one. The same client nonce must be given to both hash functions.
 */
#include "SafeCookie.h"

#include "ControlLine.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace SafeCookie {

namespace {

const QByteArray ServerKey = QByteArrayLiteral("Tor safe cookie authentication server-to-controller hash");
const QByteArray ClientKey = QByteArrayLiteral("Tor safe cookie authentication controller-to-server hash");

QByteArray hash(const QByteArray& key, const QByteArray& cookie, const QByteArray& clientNonce,
                const QByteArray& serverNonce) {
    // The message is the cookie, then the client nonce, then the server nonce, joined in that
    // order; the fixed string is the HMAC key.
    return QMessageAuthenticationCode::hash(cookie + clientNonce + serverNonce, key,
                                            QCryptographicHash::Sha256);
}

std::optional<QByteArray> fromHex(const QByteArray& hex, qsizetype size) {
    // The length is counted in hex digits, so 32 bytes need exactly 64 characters.
    if (hex.size() != 2 * size)
        return std::nullopt;
    for (const char c : hex) {
        // Every character is checked first because QByteArray::fromHex skips characters that are
        // not hex digits instead of failing.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex);
}

} // namespace

QByteArray clientNonce() {
    QByteArray nonce(NonceSize, Qt::Uninitialized);
    // fillRange writes 32-bit words, so NonceSize / 4 words fill all 32 bytes. That is why the
    // array can start uninitialized.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), NonceSize / 4);
    return nonce;
}

std::optional<Challenge> readChallenge(const QByteArray& text) {
    const auto line = ControlLine::parse(text);
    if (!line || line->words.value(0) != "AUTHCHALLENGE")
        return std::nullopt;
    // A missing key gives an empty value, which fails the length check.
    const auto hash = fromHex(line->values.value("SERVERHASH"), 32);
    const auto nonce = fromHex(line->values.value("SERVERNONCE"), NonceSize);
    if (!hash || !nonce)
        return std::nullopt;
    return Challenge{*hash, *nonce};
}

QByteArray serverHash(const QByteArray& cookie, const QByteArray& clientNonce,
                      const QByteArray& serverNonce) {
    return hash(ServerKey, cookie, clientNonce, serverNonce);
}

QByteArray clientHash(const QByteArray& cookie, const QByteArray& clientNonce,
                      const QByteArray& serverNonce) {
    return hash(ClientKey, cookie, clientNonce, serverNonce);
}

bool sameHash(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    // Differences are ORed over every byte rather than stopping at the first mismatch, so the time
    // depends only on the length.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace SafeCookie
