/*
 * Reads a script's answer into a single choice and splits a chosen proxy into address and port.
 * choosePacProxy walks the semicolon-separated entries in order. It returns on the first PROXY,
 * HTTP or HTTPS entry; otherwise it only remembers whether a bare DIRECT was seen.
 * splitProxyString then finds the colon that starts the port, looking past a bracketed IPv6
 * address.
 */
#include "PacAnswer.h"

#include "WholeNumber.h"

#include <QStringList>

namespace {

// One entry of the answer: "PROXY host:port" gives ("PROXY", "host:port").
std::pair<QString, QString> splitEntry(QStringView entry) {
    // The keyword ends at the first whitespace. "DIRECT" alone gives an empty value, and "PROXY
    // a:1" gives "a:1" after trimming.
    qsizetype blank = 0;
    while (blank < entry.size() && !entry[blank].isSpace())
        ++blank;
    return {entry.first(blank).toString().toUpper(), entry.sliced(blank).trimmed().toString()};
}

} // namespace

PacChoice choosePacProxy(const QString& answer) {
    bool direct = false;
    for (QStringView entry : QStringView(answer).split(u';')) {
        entry = entry.trimmed();
        if (entry.isEmpty())
            continue;
        const auto [keyword, value] = splitEntry(entry);
        if (keyword == u"PROXY" || keyword == u"HTTP" || keyword == u"HTTPS")
            return {PacChoice::Kind::Proxy, value};
        // A DIRECT followed by any text is not counted as a direct entry.
        if (keyword == u"DIRECT" && value.isEmpty())
            direct = true;
        // SOCKS entries are of no use to Tor's HTTP parent proxy options; unknown ones are skipped
        // as browsers skip them.
    }
    return {direct ? PacChoice::Kind::Direct : PacChoice::Kind::None, {}};
}

bool splitProxyString(const QString& proxy, QString& address, QString& port) {
    qsizetype colon = proxy.indexOf(u':');
    if (proxy.startsWith(u'[')) {
        const qsizetype bracket = proxy.indexOf(u']');
        if (bracket < 0)
            return false;
        // For "[::1]:8080" the search starts at the closing bracket, so it finds the colon after
        // it. With no colon at all, the whole text is read as the port: "8080" gives an empty
        // address and port 8080.
        colon = proxy.indexOf(u':', bracket);
    }
    const QStringView portText = colon < 0 ? QStringView(proxy) : QStringView(proxy).sliced(colon + 1);
    const auto number = parseWholeNumber(portText);
    if (!number)
        return false;
    address = colon < 0 ? QString() : proxy.first(colon);
    port = QString::number(*number);
    return true;
}
