#include "BootstrapMonitor.h"

namespace Bootstrap {

namespace {

constexpr qsizetype TimeStampLength = 20;
constexpr qsizetype SeverityLength = 9; // "[notice] "

} // namespace

QString firstLine(const QString& chunk)
{
    const qsizetype lineFeed = chunk.indexOf(u'\n');
    if (lineFeed <= TimeStampLength)
        return {};
    return chunk.mid(TimeStampLength, lineFeed - TimeStampLength);
}

QString statusText(const QString& line)
{
    QString text = line.mid(SeverityLength);
    if (text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

std::optional<int> percentOf(const QString& line)
{
    const qsizetype percent = line.indexOf(u'%');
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

Reading readChunk(const QString& chunk)
{
    Reading reading;
    if (chunk.contains(u"Tor has successfully opened a circuit.") ||
        chunk.contains(u"Bootstrapped 100%: Done.") || chunk.contains(u"[notice] Bootstrapped 100%")) {
        reading.connected = true;
        return reading;
    }
    const QString line = firstLine(chunk);
    if (!line.contains(u"[notice] Bootstrapped"))
        return reading;
    if (line.indexOf(u"100%") > 0) {
        reading.connected = true;
        return reading;
    }
    reading.status = statusText(line);
    reading.progress = percentOf(line);
    return reading;
}

} // namespace Bootstrap
