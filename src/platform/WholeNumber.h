#pragma once

#include <QStringView>
#include <optional>

// A whole number as the application stores and exchanges them (the settings file's integers, a
// proxy port): leading blanks, an optional sign, then decimal digits, or hexadecimal digits after
// "$" or "0x"; nothing after them; within the signed 32-bit range. Anything else is no number.
std::optional<int> parseWholeNumber(QStringView text);
