#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A command line given as one string is split into its arguments the way the Microsoft C runtime
// does it, so the command lines composed for the child programs reach them as the same words they
// would on Windows:
// - blanks and tabs outside double quotes separate arguments;
// - double quotes group and are removed; "" inside a quoted part is one literal quote;
// - 2n backslashes before a quote give n backslashes and the quote groups; 2n+1 give n backslashes
//   and a literal quote; backslashes not before a quote are taken as they are;
// - the first word (the program) only knows quotes: up to the first blank outside quotes.
// The text ends at the first zero byte.
QList<QByteArray> splitCommandLine(const QByteArray& commandLine);

// The inverse for one argument: a value written so that splitCommandLine gives it back as exactly one
// word, whatever blanks, quotes or backslashes it holds. A value without a blank, a tab or a quote
// (and not empty) is written as it is unless `always` asks for the quotes. A value must not hold a
// zero character, where the command line would end.
QString quoteArgument(const QString& value, bool always = false);
