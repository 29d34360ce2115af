/*
 * Splits a command line in one pass: the program name by a rule in which quotes only toggle, then
 * every later word by the backslash-and-quote rules. quoteArgument writes the inverse quoting for
 * one value.
 */
#include "CommandLine.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

QList<QByteArray> splitCommandLine(const QByteArray& commandLine) {
    // The command line ends at the first zero byte.
    const qsizetype end = commandLine.indexOf('\0') < 0 ? commandLine.size() : commandLine.indexOf('\0');
    const char* s = commandLine.constData();
    QList<QByteArray> args;
    qsizetype i = 0;

    // The program name: quotes toggle, nothing is escaped.
    {
        QByteArray word;
        bool quoted = false;
        // `"a b"c d` gives the program `a bc`. Backslashes stay literal here, so `"C:\x y\p.exe"`
        // keeps each of them.
        while (i < end && (quoted || !isBlank(s[i]))) {
            if (s[i] == '"')
                quoted = !quoted;
            else
                word += s[i];
            ++i;
        }
        // The program word is appended even when empty, so the result always has at least one
        // entry.
        args.append(word);
    }

    for (;;) {
        while (i < end && isBlank(s[i]))
            ++i;
        if (i >= end)
            break;

        QByteArray word;
        bool quoted = false;
        while (i < end) {
            if (!quoted && isBlank(s[i]))
                break;
            // For `a\\\"b`, three backslashes come before the quote: one backslash is kept, and
            // the odd one makes the quote literal, giving `a\"b`.
            qsizetype backslashes = 0;
            while (i < end && s[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < end && s[i] == '"') {
                word.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    word += '"';
                } else if (quoted && i + 1 < end && s[i + 1] == '"') {
                    word += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                word.append(backslashes, '\\');
                // An unquoted blank ends the word here. The backslashes in front of it have
                // already been appended.
                if (i < end && (quoted || !isBlank(s[i]))) {
                    word += s[i];
                    ++i;
                }
            }
        }
        args.append(word);
    }
    return args;
}

QString quoteArgument(const QString& value, bool always) {
    // An empty value is always quoted, giving `""`, so it still splits into one word.
    const bool plain =
        !value.isEmpty() && !value.contains(u' ') && !value.contains(u'\t') && !value.contains(u'"');
    if (plain && !always)
        return value;
    QString out = QStringLiteral("\"");
    qsizetype backslashes = 0;
    for (const QChar c : value) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: there they are doubled, plus one for
        // the quote itself.
        out += QString(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, too.
    out += QString(backslashes * 2, u'\\');
    return out + u'"';
}
