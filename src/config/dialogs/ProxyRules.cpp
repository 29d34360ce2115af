/*
 * Pure helpers behind the parent proxy dialog: trimming and checking field text, converting the
 * port field, and mapping each handler to its enabling.
 */
#include "ProxyRules.h"

QString TrimField(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Code 32 or less covers the blank, the tab and every control character; an all-blank field
    // becomes empty.
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

bool FitsOneLine(const QString& text) {
    return !text.contains(u'\n') && !text.contains(u'\r') && !text.contains(QChar(0));
}

std::optional<int> PortFromField(const QString& text) {
    const QString digits = TrimField(text);
    if (digits.isEmpty())
        return 0;
    int value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Checked after each digit, so a long string never overflows int: "65536" fails on its
        // last digit.
        if (value > MaxPort)
            return std::nullopt;
    }
    return value;
}

QString PortToField(int port) {
    return port == 0 ? QString() : QString::number(port);
}

ProxyEnabling EnablingFor(ProxyRule rule, bool authTicked) {
    switch (rule) {
    case ProxyRule::NoProxy:
        return {false, false, false, false};
    case ProxyRule::ManualProxy:
        return {true, false, true, authTicked};
    case ProxyRule::AutoScript:
        return {false, true, true, authTicked};
    // Auth leaves the three groups alone; only the credentials follow the tick.
    case ProxyRule::Auth:
        break;
    }
    return {std::nullopt, std::nullopt, std::nullopt, authTicked};
}
