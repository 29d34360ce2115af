/*
 * Parses a whole number by hand, collecting at most 12 digits into a 64-bit magnitude before
 * applying the sign and checking the int range.
 */
#include "WholeNumber.h"

#include <limits>

std::optional<int> parseWholeNumber(QStringView text) {
    // Only spaces are skipped, not tabs.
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
    // Twelve hex digits reach at most 2^48, so the magnitude cannot overflow qint64.
    if (text.isEmpty() || text.size() > 12)
        return std::nullopt;
    qint64 magnitude = 0;
    for (const QChar c : text) {
        const int digit = c >= u'0' && c <= u'9'                 ? c.unicode() - u'0'
                          : base == 16 && c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                          : base == 16 && c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
    }
    // Example: "-$80000000" gives -2147483648, the int minimum, while "$FFFFFFFF" gives 4294967295
    // and is rejected.
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}
