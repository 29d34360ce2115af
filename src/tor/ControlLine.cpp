/*
 * Splits one control-protocol line into bare words and KEY=value pairs, undoing the escapes of
 * quoted values. ControlLine::parse walks the line once. It hands each value that opens with a
 * double quote to readQuotedString, which moves the shared position past the closing quote so
 * parsing resumes there.
 */
#include "ControlLine.h"

std::optional<QByteArray> readQuotedString(const QByteArray& text, qsizetype* pos) {
    QByteArray value;
    for (qsizetype i = *pos + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            *pos = i + 1;
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash as the last byte leaves the escape unfinished, so the string is rejected.
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
        case '"':
        case '\'':
            value += text[i];
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        default: {
            // Three octal digits, as Tor escapes other bytes.
            const QByteArray octal = text.mid(i, 3);
            bool ok = octal.size() == 3;
            for (const char d : octal)
                ok = ok && d >= '0' && d <= '7';
            if (!ok)
                return std::nullopt;
            // Octal 101 gives byte 65, and 777 gives 511, which the mask cuts to 255. i moves on
            // two, so the loop's ++i lands after the third digit.
            value += static_cast<char>(octal.toInt(nullptr, 8) & 0xff);
            i += 2;
        }
        }
    }
    return std::nullopt;
}

std::optional<ControlLine> ControlLine::parse(const QByteArray& text) {
    ControlLine line;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '=')
            ++end;
        // A token with no '=' before the next space or the end becomes a plain word; words may
        // also come after pairs.
        if (end == text.size() || text[end] == ' ') {
            line.words.append(text.mid(i, end - i));
            i = end;
            continue;
        }
        const QByteArray key = text.mid(i, end - i);
        i = end + 1;
        if (i < text.size() && text[i] == '"') {
            const auto value = readQuotedString(text, &i);
            if (!value)
                return std::nullopt;
            line.values.insert(key, *value);
        } else {
            // An unquoted value runs to the next space, so it may itself contain '='.
            const qsizetype stop = text.indexOf(' ', i);
            const qsizetype valueEnd = stop < 0 ? text.size() : stop;
            line.values.insert(key, text.mid(i, valueEnd - i));
            i = valueEnd;
        }
    }
    return line;
}
