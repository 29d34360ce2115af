/*
 * Turns the password's 8-bit Ansi bytes into letter pairs and reads such pairs back into bytes and
 * then into text.
 */
#include "Password.h"

#include "AnsiCodec.h"

QString EncodePassword(const QString& password) {
    QString letters;
    const QByteArray bytes = Ansi::fromUnicode(password);
    letters.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        letters += QChar(u'a' + (b >> 4));
        letters += QChar(u'a' + (b & 0x0F));
    }
    return letters;
}

std::optional<QString> DecodePassword(const QString& stored) {
    const QByteArray letters = Ansi::fromUnicode(stored);
    if (letters.size() % 2 != 0)
        return std::nullopt;
    // Adding 256 keeps the difference positive before the mod, so capitals and other codes below
    // 'a' still land in 0..15: 'G' gives (0x47 - 0x61 + 256) % 16 = 6, the same as 'g'.
    const auto nibble = [](char c) { return (static_cast<unsigned char>(c) - 0x61 + 256) % 16; };
    QByteArray bytes;
    bytes.reserve(letters.size() / 2);
    for (qsizetype i = 0; i < letters.size(); i += 2)
        bytes += static_cast<char>(nibble(letters[i]) * 16 + nibble(letters[i + 1]));
    return Ansi::toUnicode(bytes);
}
