#pragma once

#include <QString>
#include <optional>

// Tor's warnings about bridges and their transports, in plain words for the status line. With
// bridges, a wrong line or a transport that cannot start otherwise only shows as a bootstrap that
// stalls until the connect timeout. Each text names the bridge or program when Tor's line does
// (with Tor's SafeLogging an address reads "[scrubbed]" and is left out).
namespace TorWarnings {

// One line of Tor's output, with or without its time stamp; nothing for a line that is not one of
// these warnings.
std::optional<QString> plainWords(const QString& line);

// The first line of a chunk of Tor's output that has plain words.
std::optional<QString> firstInChunk(const QString& chunk);

// What an attempt shows of Tor's warnings, decided here alone: an attempt with bridges shows those
// about bridges in plain words; one without shows only the bootstrap's progress in the status line.

// The status line's words for a chunk of Tor's output; nothing without bridges.
std::optional<QString> statusOfChunk(const QString& chunk, bool usesBridges);

// Why Tor exited, from its last warning line ("[warn] message", without the time stamp): its plain
// words when the attempt uses bridges and it has some, otherwise the message.
QString exitReason(const QString& lastWarning, bool usesBridges);

} // namespace TorWarnings
