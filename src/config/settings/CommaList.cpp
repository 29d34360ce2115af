#include "CommaList.h"

#include <algorithm>

namespace {

constexpr QChar Quote = u'"';
constexpr QChar Comma = u',';

bool isBlank(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// A quoted item from its opening quote at text[pos]; pos ends after the closing quote. Without a
// closing quote the item runs to the end of the text.
QString quotedItem(QStringView text, qsizetype& pos) {
    QString item;
    ++pos;
    while (pos < text.size()) {
        const QChar c = text[pos++];
        if (c != Quote) {
            item += c;
            continue;
        }
        if (pos < text.size() && text[pos] == Quote) {
            item += Quote;
            ++pos;
            continue;
        }
        break;
    }
    return item;
}

} // namespace

QStringList SplitCommaList(const QString& value) {
    // A NUL character ends the text, as it ends the string in the file's native form.
    const QStringView text =
        QStringView(value).first(value.contains(QChar(0)) ? value.indexOf(QChar(0)) : value.size());
    QStringList items;
    qsizetype pos = 0;
    const auto skipBlanks = [&] {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
    };

    skipBlanks();
    while (pos < text.size()) {
        if (text[pos] == Quote) {
            items << quotedItem(text, pos);
        } else {
            const qsizetype start = pos;
            while (pos < text.size() && text[pos].unicode() > 32 && text[pos] != Comma)
                ++pos;
            items << text.sliced(start, pos - start).toString();
        }
        skipBlanks();
        if (pos < text.size() && text[pos] == Comma) {
            if (pos + 1 == text.size())
                items << QString();
            ++pos;
            skipBlanks();
        }
    }
    return items;
}

QString JoinCommaList(const QStringList& items) {
    // A single empty item is written as "" so that it is not read back as no item at all.
    if (items.size() == 1 && items.first().isEmpty())
        return QStringLiteral("\"\"");
    QStringList written;
    written.reserve(items.size());
    for (const QString& item : items) {
        const bool needsQuotes = std::any_of(item.cbegin(), item.cend(), [](QChar c) {
            return c.unicode() <= 32 || c == Quote || c == Comma;
        });
        if (needsQuotes) {
            QString quoted = item;
            quoted.replace(Quote, QStringLiteral("\"\""));
            written << Quote + quoted + Quote;
        } else {
            written << item;
        }
    }
    return written.join(Comma);
}
