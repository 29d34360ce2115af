/*
 * Reads a proxy auto-config answer and a proxy string. choosePacProxy walks the ';'-separated
 * entries and picks the first HTTP-type proxy, or else notes DIRECT. splitProxyString cuts
 * "host:port" or "[v6]:port" apart and rewrites the port through parsePortNumber.
 */
#include "PacAnswer.h"

#include <QStringList>
#include <limits>

namespace {

// One entry of the answer: "PROXY host:port" gives ("PROXY", "host:port").
std::pair<QString, QString> splitEntry(QStringView entry)
{
    // The keyword ends at the first blank; an entry with no blank is all keyword with an empty
    // value, so "DIRECT" gives ("DIRECT", "").
    qsizetype blank = 0;
    while (blank < entry.size() && !entry[blank].isSpace())
        ++blank;
    return {entry.first(blank).toString().toUpper(), entry.sliced(blank).trimmed().toString()};
}

} // namespace

PacChoice choosePacProxy(const QString& answer)
{
    bool direct = false;
    for (QStringView entry : QStringView(answer).split(u';')) {
        entry = entry.trimmed();
        if (entry.isEmpty())
            continue;
        const auto [keyword, value] = splitEntry(entry);
        // The keyword is upper-cased, so "proxy" matches too. The first proxy entry wins even
        // after a DIRECT: "DIRECT; PROXY a:8080" gives Proxy "a:8080". The value is not checked
        // here.
        if (keyword == u"PROXY" || keyword == u"HTTP" || keyword == u"HTTPS")
            return {PacChoice::Kind::Proxy, value};
        // "DIRECT" followed by anything is not taken as direct.
        if (keyword == u"DIRECT" && value.isEmpty())
            direct = true;
        // SOCKS entries are of no use to Tor's HTTP parent proxy options; unknown ones are skipped
        // as browsers skip them.
    }
    // None when no entry was usable, e.g. an empty answer or "SOCKS5 h:1080" alone.
    return {direct ? PacChoice::Kind::Direct : PacChoice::Kind::None, {}};
}

// Only leading spaces are skipped, not tabs; then a sign, then "$" or "0x" for hex. At most 12
// digits keeps magnitude within qint64, since 16^12 is far below 2^63. "$1F90" gives 8080 and "-1"
// gives -1: any int is accepted, not only ports.
std::optional<int> parsePortNumber(QStringView text)
{
    while (!text.isEmpty() && text.front() == u' ')
        text = text.sliced(1);
    bool negative = false;
    if (text.startsWith(u'-') || text.startsWith(u'+')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    int base = 10;
    if (text.startsWith(u'$')) {
        base = 16;
        text = text.sliced(1);
    } else if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        text = text.sliced(2);
    }
    if (text.isEmpty() || text.size() > 12)
        return std::nullopt;
    qint64 magnitude = 0;
    for (const QChar c : text) {
        const int digit = c >= u'0' && c <= u'9'                ? c.unicode() - u'0'
                          : base == 16 && c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                          : base == 16 && c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                                                  : -1;
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

bool splitProxyString(const QString& proxy, QString& address, QString& port)
{
    qsizetype colon = proxy.indexOf(u':');
    if (proxy.startsWith(u'[')) {
        const qsizetype bracket = proxy.indexOf(u']');
        if (bracket < 0)
            return false;
        colon = proxy.indexOf(u':', bracket);
    }
    // With no colon the whole string is read as the port and the address comes back empty: "8080"
    // gives ("", "8080"). For "[::1]:8080" the colon is searched after the bracket; "[::1]" alone
    // has none, so the whole text fails as a port.
    const QStringView portText = colon < 0 ? QStringView(proxy) : QStringView(proxy).sliced(colon + 1);
    const auto number = parsePortNumber(portText);
    if (!number)
        return false;
    address = colon < 0 ? QString() : proxy.first(colon);
    // The port is stored back in decimal, so "h:0x1F90" gives port "8080".
    port = QString::number(*number);
    return true;
}
