#pragma once

#include <QString>
#include <optional>

// The stored letter form of the parent proxy password: each byte of the password's 8-bit text
// becomes two letters from 'a' to 'p', the high four bits first ("abc" <-> "gbgcgd").
QString EncodePassword(const QString& password);

// The password back from its letter form. Letter case does not matter and only each letter's
// (code - 'a') mod 16 counts ("gr" reads like "gb"). A stored text of odd length was not written by
// the application and cannot be read: nothing is returned.
std::optional<QString> DecodePassword(const QString& stored);
