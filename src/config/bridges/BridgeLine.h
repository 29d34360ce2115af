#pragma once

#include <QString>
#include <QStringList>

// One bridge line as the bridge distribution sites give it:
//   [TRANSPORT] IP:PORT [FINGERPRINT] [key=value ...]
// for example "obfs4 192.0.2.7:443 0123...CDEF cert=... iat-mode=0", "snowflake 192.0.2.3:80 ...",
// or a plain "192.0.2.9:9001 0123...CDEF". Reading it is pure: whether the transport's program is
// installed is asked elsewhere.
struct BridgeLine {
    QString transport;     // lower case; empty for a plain bridge
    QString address;       // "IP:PORT", an IPv6 address in brackets
    QString fingerprint;   // 40 upper-case hex digits, or empty
    QStringList arguments; // "key=value" words, as given

    // The line in its one canonical form: single blanks, no "Bridge " in front. This is what is
    // stored and what Tor is given after "Bridge ".
    QString text() const;
};

// The transports this application can run, and the Debian program that carries each: obfs4proxy
// for obfs4, meek_lite and scramblesuit; snowflake-client for snowflake. Empty for any other name.
QString TransportProgram(const QString& transport);

// Reads one line of the bridge box or of the settings file. Blanks around and between the words
// do not matter, nor a leading "Bridge " (as in a torrc), nor the letter case of the transport and
// fingerprint, nor a fingerprint pasted in groups of four. False with *why in plain words (for
// example "the fingerprint must be 40 hex digits") when the line cannot be a bridge line.
bool ParseBridgeLine(const QString& text, BridgeLine* line, QString* why);
