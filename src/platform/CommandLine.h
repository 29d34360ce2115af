#pragma once

#include <QByteArray>
#include <QList>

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
