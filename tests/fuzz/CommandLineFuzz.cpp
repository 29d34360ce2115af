// Fuzzes the command-line splitting: whatever the input, the words it gives, quoted again by the
// Microsoft C runtime's rules, must split back into the same words.
#include "CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray quoted(const QByteArray& word) {
    QByteArray out = "\"";
    qsizetype backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + '"';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> words = splitCommandLine(input);
    if (words.isEmpty())
        std::abort();
    qsizetype total = 0;
    for (const QByteArray& word : words)
        total += word.size();
    if (total > input.size())
        std::abort();

    QByteArray again = "p";
    for (qsizetype i = 1; i < words.size(); ++i)
        again += ' ' + quoted(words[i]);
    const QList<QByteArray> back = splitCommandLine(again);
    if (back.size() != words.size() || back.mid(1) != words.mid(1))
        std::abort();
    return 0;
}
