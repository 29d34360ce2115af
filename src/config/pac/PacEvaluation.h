#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// One run of a proxy auto-config script: what the lookup hands to the process that runs it, and what
// comes back. Both travel over pipes as frames: a tag byte, a 4-byte big-endian length, that many
// bytes of UTF-8.
struct PacRequest {
    QString script;
    QString url;
    QString host;
    // How long the run may take; name lookups give up when it is over.
    int runMilliseconds = 5000;
    // The time the range functions see for the whole run; invalid for the real clock.
    QDateTime time;
};

struct PacResult {
    std::optional<QString> answer; // FindProxyForURL's text
    QString error;                 // why there is none
};

namespace PacEvaluation {

// The most a result may take on the wire; a longer answer or error is shortened before it is sent.
inline constexpr qsizetype MaxResultBytes = 256 * 1024;

// Runs the script, then FindProxyForURL(url, host), in a fresh engine on this thread. Never returns
// if the script never ends: the process that calls it is ended from outside.
PacResult evaluate(const PacRequest& request);

QByteArray encodeRequest(const PacRequest& request);
std::optional<PacRequest> decodeRequest(const QByteArray& bytes);

QByteArray encodeResult(const PacResult& result);
// Nothing unless the bytes are exactly one well-formed result frame of at most MaxResultBytes.
std::optional<PacResult> decodeResult(const QByteArray& bytes);

} // namespace PacEvaluation
