#pragma once

#include <QByteArray>

#include <optional>

// Tor's SAFECOOKIE authentication: both sides prove they know the cookie Tor wrote, with
// HMAC-SHA256 over the cookie and both nonces, so the controller never sends the cookie itself and
// never authenticates to a socket that does not know it.
namespace SafeCookie {

constexpr qsizetype CookieSize = 32;
constexpr qsizetype NonceSize = 32;

// A fresh client nonce from the system's random source.
QByteArray clientNonce();

// What AUTHCHALLENGE answered: "AUTHCHALLENGE SERVERHASH=<64 hex> SERVERNONCE=<64 hex>".
struct Challenge {
    QByteArray serverHash;
    QByteArray serverNonce;
};
std::optional<Challenge> readChallenge(const QByteArray& line);

// The hash Tor must have sent, and the one the controller sends in AUTHENTICATE.
QByteArray serverHash(const QByteArray& cookie, const QByteArray& clientNonce, const QByteArray& serverNonce);
QByteArray clientHash(const QByteArray& cookie, const QByteArray& clientNonce, const QByteArray& serverNonce);

// Compares two hashes in time that does not depend on where they differ.
bool sameHash(const QByteArray& a, const QByteArray& b);

} // namespace SafeCookie
