/*
 * Reads Tor's console output two ways. readChunk judges each chunk alone, finding completion
 * anywhere in it, else taking status text and percentage from its first line. LastWarning keeps
 * recent warning and error lines across chunks, joining lines split between them, and forgets them
 * whenever a bootstrap notice shows Tor moved on.
 */
#include "BootstrapMonitor.h"

#include <algorithm>

namespace Bootstrap {

namespace {

constexpr qsizetype TimeStampLength = 20;
constexpr qsizetype SeverityLength = 9; // "[notice] "

} // namespace

QString firstLine(const QString& chunk) {
    const qsizetype lineFeed = chunk.indexOf(u'\n');
    // A line feed at or before index 20 leaves nothing past the time stamp, so the result is
    // empty.
    if (lineFeed <= TimeStampLength)
        return {};
    return chunk.mid(TimeStampLength, lineFeed - TimeStampLength);
}

QString statusText(const QString& line) {
    QString text = line.mid(SeverityLength);
    if (text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

std::optional<int> percentOf(const QString& line) {
    const qsizetype percent = line.indexOf(u'%');
    // For Bootstrapped 45% the two characters are 45; for a blank and 5, the blank is skipped to
    // give 5, and two blanks give nothing.
    const qsizetype from = percent >= 2 ? percent - 2 : 0;
    const QString two = line.mid(from, 2);
    qsizetype i = 0;
    while (i < two.size() && (two[i] == u' ' || two[i] == u'\t'))
        ++i;
    if (i == two.size())
        return std::nullopt;
    int value = 0;
    for (; i < two.size(); ++i) {
        if (two[i] < u'0' || two[i] > u'9')
            return std::nullopt;
        value = value * 10 + (two[i].unicode() - u'0');
    }
    return value;
}

Reading readChunk(const QString& chunk) {
    Reading reading;
    if (chunk.contains(u"Tor has successfully opened a circuit.") ||
        chunk.contains(u"Bootstrapped 100%: Done.") || chunk.contains(u"[notice] Bootstrapped 100%")) {
        reading.connected = true;
        return reading;
    }
    const QString line = firstLine(chunk);
    if (!line.contains(u"[notice] Bootstrapped"))
        return reading;
    // A first line with 100% anywhere after its start counts as connected even when its wording
    // differs from the phrases above.
    if (line.indexOf(u"100%") > 0) {
        reading.connected = true;
        return reading;
    }
    reading.status = statusText(line);
    reading.progress = percentOf(line);
    return reading;
}

void LastWarning::feed(QStringView text) {
    // A line longer than this is not one of Tor's messages worth keeping whole.
    constexpr qsizetype MaxLine = 4096;
    for (;;) {
        const qsizetype lineFeed = text.indexOf(u'\n');
        if (lineFeed < 0)
            break;
        m_partial += text.first(lineFeed);
        takeLine(m_partial);
        m_partial.clear();
        text = text.sliced(lineFeed + 1);
    }
    // The unfinished tail waits in m_partial for the next chunk, capped so it holds at most 4096
    // characters between calls.
    m_partial += text.first(std::min(text.size(), std::max<qsizetype>(0, MaxLine - m_partial.size())));
}

void LastWarning::takeLine(QStringView line) {
    if (line.endsWith(u'\r'))
        line.chop(1);
    if (line.indexOf(u"[notice] Bootstrapped ") >= 0) {
        m_lines.clear();
        return;
    }
    for (const QStringView severity : {QStringView(u"[warn] "), QStringView(u"[err] ")}) {
        const qsizetype at = line.indexOf(severity);
        // The severity must begin no later than index 20, just past the time stamp, so a bracketed
        // severity quoted further into a message is ignored.
        if (at >= 0 && at <= TimeStampLength) {
            if (!line.contains(u"see warnings above"))
                m_lines.append(line.sliced(at).toString());
            // At most eight warnings are kept, the oldest dropped first.
            if (m_lines.size() > 8)
                m_lines.removeFirst();
            return;
        }
    }
}

QString LastWarning::line() const {
    // Searching newest first, the config summary gives way to any other warning; when every kept
    // line is such a summary, the newest is returned.
    for (qsizetype i = m_lines.size() - 1; i >= 0; --i) {
        if (!m_lines[i].contains(u"Failed to parse/validate config"))
            return m_lines[i];
    }
    return m_lines.isEmpty() ? QString() : m_lines.last();
}

} // namespace Bootstrap
