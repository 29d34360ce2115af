// Fuzzes the command-line splitting and quoting: whatever the input, the words it gives, quoted again
// by quoteArgument, must split back into the same words.
#include "CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
        again += ' ' + quoteArgument(QString::fromLatin1(words[i]), i % 2 == 0).toLatin1();
    const QList<QByteArray> back = splitCommandLine(again);
    if (back.size() != words.size() || back.mid(1) != words.mid(1))
        std::abort();
    return 0;
}
