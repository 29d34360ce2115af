/*
 * Parses and checks one bridge line in the form of Tor's Bridge option: an optional "Bridge", an
 * optional transport, IP:PORT, an optional fingerprint, then key=value arguments. ParseBridgeLine
 * checks characters, transport, address, fingerprint, arguments, the two length limits and obfs4's
 * keys, in that order. It stops at the first failure with a message in *why and fills *line only
 * on success. The Transports table ties each accepted transport to its program, read by
 * TransportProgram. BridgeLine::text rebuilds the canonical line that is measured and stored.
 */
#include "BridgeLine.h"

#include "ProfileFile.h"

#include <QHostAddress>

namespace {

// Also ten groups of four, the form takeFingerprint joins.
constexpr qsizetype FingerprintLength = 40;
// Tor hands a bridge's arguments to its transport, joined by ';', in the two SOCKS5 login fields of
// 255 bytes each, and refuses its whole configuration when they do not fit.
constexpr qsizetype MaxArgumentsLength = 510;

struct Transport {
    const char16_t* name;
    const char16_t* program;
};

// Three transports share obfs4proxy; a name not in this table is refused by ParseBridgeLine.
constexpr Transport Transports[] = {
    {u"obfs4", u"obfs4proxy"},
    {u"meek_lite", u"obfs4proxy"},
    {u"scramblesuit", u"obfs4proxy"},
    {u"snowflake", u"snowflake-client"},
};

// A word quoted in a message, cut so a pasted page cannot flood the dialog.
QString quoted(const QString& word) {
    constexpr qsizetype Shown = 48;
    // Words of up to 48 characters are shown whole; longer ones are cut to 48 plus "...".
    return u'"' + (word.size() > Shown ? word.left(Shown) + QStringLiteral("...") : word) + u'"';
}

bool isHex(const QString& word) {
    // An empty word passes; callers check the length first.
    return std::all_of(word.begin(), word.end(),
                       [](QChar c) { return QStringLiteral("0123456789abcdefABCDEF").contains(c); });
}

bool isDecimal(const QString& word) {
    return !word.isEmpty() &&
           std::all_of(word.begin(), word.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Bridge lines hold printable ASCII only; a quote, '#' or a backslash would also mean something
// else to Tor's configuration reader.
bool checkCharacters(const QString& text, QString* why) {
    for (const QChar c : text) {
        // Blanks and carriage returns pass, since the line is split on whitespace later. Anything
        // else outside printable ASCII is refused with its code point in four hex digits, e.g. a
        // no-break space gives "U+00a0".
        if (c == u' ' || c == u'\t' || c == u'\r')
            continue;
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) {
            *why = QStringLiteral("it holds a character that bridge lines never contain (U+%1)")
                       .arg(c.unicode(), 4, 16, QChar(u'0'));
            return false;
        }
        if (c == u'"' || c == u'#' || c == u'\\') {
            *why = QStringLiteral("it holds the character %1, which bridge lines never contain").arg(c);
            return false;
        }
    }
    return true;
}

bool isIPv4(const QString& host) {
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    return std::all_of(parts.begin(), parts.end(), [](const QString& part) {
        return isDecimal(part) && part.size() <= 3 && part.toInt() <= 255;
    });
}

bool checkAddress(const QString& word, QString* why) {
    QString host;
    QString port;
    if (word.startsWith(u'[')) {
        // The port follows the first "]:"; "[2001:db8::1]" without a port fails here.
        const qsizetype close = word.indexOf(QStringLiteral("]:"));
        if (close < 0) {
            *why = QStringLiteral("the address %1 has no port; it must be [IPv6]:PORT").arg(quoted(word));
            return false;
        }
        host = word.mid(1, close - 1);
        port = word.mid(close + 2);
        // A scope ("%eth0") names an interface of this machine, which Tor does not read.
        if (host.contains(u'%') || QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol) {
            *why = QStringLiteral("%1 is not an IPv6 address").arg(quoted(host));
            return false;
        }
    } else {
        const qsizetype colon = word.indexOf(u':');
        if (colon < 0) {
            *why = QStringLiteral("the address %1 has no port; it must be IP:PORT, like 192.0.2.1:443")
                       .arg(quoted(word));
            return false;
        }
        // A second colon means an unbracketed IPv6 address, such as "2001:db8::1:443".
        if (word.indexOf(u':', colon + 1) >= 0) {
            *why = QStringLiteral("an IPv6 address must stand in brackets, like [2001:db8::1]:443");
            return false;
        }
        host = word.left(colon);
        port = word.mid(colon + 1);
        if (!isIPv4(host)) {
            // Any letter picks the host-name message, as for "example.org:443"; "1.2.3:443" gets
            // the plain one.
            const bool name = std::any_of(host.begin(), host.end(), [](QChar c) { return c.isLetter(); });
            *why = name ? QStringLiteral("%1 is a host name; a bridge address must be an IP address")
                              .arg(quoted(host))
                        : QStringLiteral("%1 is not an IP address").arg(quoted(host));
            return false;
        }
    }
    // Digits only, at most five, so "+443" and "99999" fail; "0443" passes as 443.
    if (!isDecimal(port) || port.size() > 5 || port.toInt() < 1 || port.toInt() > 65535) {
        *why = QStringLiteral("the port of %1 must be a number from 1 to 65535").arg(quoted(word));
        return false;
    }
    return true;
}

// A fingerprint is one word of 40 hex digits, or ten words of four as relay pages show it.
qsizetype takeFingerprint(const QStringList& words, qsizetype at, QString* fingerprint) {
    constexpr qsizetype Groups = FingerprintLength / 4;
    // Ten four-digit hex words are joined into one: "AAAA BBBB ..." uses up ten words. Otherwise
    // only the word at at is taken, and the caller checks it. Nine groups followed by arguments
    // take just the first group, which then fails the length check.
    if (words.size() - at >= Groups) {
        const QStringList groups = words.mid(at, Groups);
        if (std::all_of(groups.begin(), groups.end(),
                        [](const QString& g) { return g.size() == 4 && isHex(g); })) {
            *fingerprint = groups.join(QString()).toUpper();
            return at + Groups;
        }
    }
    *fingerprint = words[at];
    return at + 1;
}

bool hasArgument(const QStringList& arguments, const QString& key) {
    // The key must be followed by '=', so "cert" does not match "certx=1".
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const QString& a) { return a.startsWith(key + u'='); });
}

bool checkObfs4(const QStringList& arguments, QString* why) {
    // The keys come from cert, or from node-id together with public-key; iat-mode is needed either
    // way.
    const bool keys = hasArgument(arguments, QStringLiteral("cert")) ||
                      (hasArgument(arguments, QStringLiteral("node-id")) &&
                       hasArgument(arguments, QStringLiteral("public-key")));
    if (!keys || !hasArgument(arguments, QStringLiteral("iat-mode"))) {
        *why = QStringLiteral(
            "an obfs4 bridge needs cert=... and iat-mode=...; the line may have been cut short");
        return false;
    }
    for (const QString& a : arguments) {
        // Each iat-mode argument is checked, should there be several; mid(9) is the text after
        // "iat-mode=".
        if (a.startsWith(QStringLiteral("iat-mode=")) && !QStringList{"0", "1", "2"}.contains(a.mid(9))) {
            *why = QStringLiteral("iat-mode must be 0, 1 or 2");
            return false;
        }
    }
    return true;
}

QStringList knownTransports() {
    QStringList names;
    for (const Transport& t : Transports)
        names << QString::fromUtf16(t.name);
    return names;
}

} // namespace

QString BridgeLine::text() const {
    QStringList words;
    // Empty transport and fingerprint are left out; after parsing, the fingerprint is already
    // upper-case.
    if (!transport.isEmpty())
        words << transport;
    words << address;
    if (!fingerprint.isEmpty())
        words << fingerprint;
    return (words + arguments).join(u' ');
}

QString TransportProgram(const QString& transport) {
    for (const Transport& t : Transports) {
        // The match is exact and case-sensitive; ParseBridgeLine lower-cases the name first, so
        // "OBFS4" is found too.
        if (transport == QStringView(t.name))
            return QString::fromUtf16(t.program);
    }
    return {};
}

bool ParseBridgeLine(const QString& text, BridgeLine* line, QString* why) {
    if (!checkCharacters(text, why))
        return false;
    QStringList words = text.simplified().split(u' ', Qt::SkipEmptyParts);
    // A leading "Bridge" in any case is dropped, so a torrc line can be pasted as it is.
    if (!words.isEmpty() && words.first().compare(QStringLiteral("Bridge"), Qt::CaseInsensitive) == 0)
        words.removeFirst();
    if (words.isEmpty()) {
        *why = QStringLiteral("it holds no bridge");
        return false;
    }

    BridgeLine parsed;
    qsizetype at = 0;
    const QString& first = words.first();
    if (!first.contains(u'=') && !first.contains(u':') && !first.contains(u'.')) {
        parsed.transport = first.toLower();
        if (TransportProgram(parsed.transport).isEmpty()) {
            *why = QStringLiteral("the transport %1 is unknown; this application runs %2")
                       .arg(quoted(first), knownTransports().join(QStringLiteral(", ")));
            return false;
        }
        ++at;
    }
    // When a key=value comes first, the line probably starts partway through, hence the longer
    // message.
    if (at == words.size() || words[at].contains(u'=')) {
        *why =
            at < words.size() && at == 0
                ? QStringLiteral(
                      "the address (IP:PORT) is missing; is this the end of a line that was broken in two?")
                : QStringLiteral("the address (IP:PORT) is missing");
        return false;
    }
    if (!checkAddress(words[at], why))
        return false;
    parsed.address = words[at++];

    // A word without '=' after the address is taken as the fingerprint.
    if (at < words.size() && !words[at].contains(u'=')) {
        at = takeFingerprint(words, at, &parsed.fingerprint);
        // The length is checked before isHex, so an empty or short word such as "ABC" fails with
        // its quoted text.
        if (parsed.fingerprint.size() != FingerprintLength || !isHex(parsed.fingerprint)) {
            *why = QStringLiteral("the fingerprint must be 40 hex digits, not %1")
                       .arg(quoted(parsed.fingerprint));
            return false;
        }
        // A single-word fingerprint is upper-cased here; a joined one already is.
        parsed.fingerprint = parsed.fingerprint.toUpper();
    }
    for (; at < words.size(); ++at) {
        const QString& word = words[at];
        // indexOf below 1 refuses both a word with no '=' and one starting with it, such as "=x".
        if (word.indexOf(u'=') < 1) {
            *why = QStringLiteral("%1 is not a key=value argument").arg(quoted(word));
            return false;
        }
        parsed.arguments << word;
    }
    // A plain bridge holds only its address and perhaps a fingerprint.
    if (parsed.transport.isEmpty() && !parsed.arguments.isEmpty()) {
        *why = QStringLiteral("a bridge without a transport takes no key=value arguments; "
                              "is the transport's name missing at the front?");
        return false;
    }
    // What is stored is the canonical text, so blanks and a "Bridge " in front cost nothing.
    if (parsed.text().size() > Profile::MaxValueLength) {
        *why = QStringLiteral("it is longer than %1 characters").arg(Profile::MaxValueLength);
        return false;
    }
    // The arguments are joined with ';' as Tor passes them. Arguments of 100, 200 and 208
    // characters make 510 with the two separators and pass; one more character fails.
    if (const qsizetype length = parsed.arguments.join(u';').size(); length > MaxArgumentsLength) {
        *why =
            QStringLiteral(
                "its key=value arguments hold %1 characters, more than the %2 Tor can pass to the transport")
                .arg(length)
                .arg(MaxArgumentsLength);
        return false;
    }
    // Only obfs4 has its keys checked; other transports take any key=value arguments.
    if (parsed.transport == u"obfs4" && !checkObfs4(parsed.arguments, why))
        return false;
    *line = parsed;
    return true;
}
