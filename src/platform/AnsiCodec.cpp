/*
 * Converts text to and from the local 8-bit encoding with Qt's local8Bit calls.
 */
#include "AnsiCodec.h"

namespace Ansi {

QByteArray fromUnicode(const QString& text) {
    return text.toLocal8Bit();
}

QString toUnicode(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

} // namespace Ansi
