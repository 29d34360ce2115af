#pragma once

#include <QByteArray>
#include <QString>

// The system's 8-bit ("ANSI") text encoding: command lines, Tor's output and the password's
// stored letter form go through it. On Linux it is the locale's encoding, which Qt 6 takes as UTF-8.
namespace Ansi {

QByteArray fromUnicode(const QString& text);
QString toUnicode(const QByteArray& bytes);

} // namespace Ansi
