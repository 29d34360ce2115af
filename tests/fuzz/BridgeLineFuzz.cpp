// Fuzzes the reading of a pasted bridge line: whatever the input, a line that is read gives a
// canonical form that reads back as itself, and holds nothing Tor's configuration reader would
// take apart (a quote, '#', a backslash, a line break).
#include "BridgeLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    BridgeLine line;
    QString why;
    if (!ParseBridgeLine(text, &line, &why)) {
        if (why.isEmpty())
            std::abort();
        return 0;
    }
    const QString canonical = line.text();
    for (const QChar c : canonical) {
        if (c == u'"' || c == u'#' || c == u'\\' || c.unicode() < 0x20 || c.unicode() > 0x7e)
            std::abort();
    }
    BridgeLine again;
    if (!ParseBridgeLine(canonical, &again, &why) || again.text() != canonical)
        std::abort();
    return 0;
}
