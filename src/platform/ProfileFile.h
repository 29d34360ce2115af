#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

// The profile (INI) file services the application relies on, over IniDocument:
//  - reads never fail: a missing or unreadable file, section or key gives the caller's default;
//    a present key with an empty value reads empty;
//  - a value is returned without blanks around it, without one pair of enclosing quotation marks,
//    and cut to its first 2047 characters;
//  - a write replaces the file atomically (a temporary file in the same folder, then a rename), so a
//    crash or a full disk leaves the old file whole; a read-only file is never replaced.
namespace Profile {

constexpr qsizetype MaxValueLength = 2047;

QString readString(const QString& path, const QString& section, const QString& key, const QString& def);

using Entry = std::pair<QString, QString>; // key, value

// Every key of the section with its value read as readString reads it, in file order; the first
// of two equal keys wins. Empty when the file or the section is missing or unreadable.
QList<Entry> readSection(const QString& path, const QString& section);

// Writes every entry to the section in one replacement of the file, creating the file and the
// section when they are missing; the keys named in `removed` are dropped from the section first.
// On refusal nothing is written and *error (when given) holds "Unable to write to <path>".
bool writeStrings(const QString& path, const QString& section, const QList<Entry>& entries,
                  QString* error = nullptr, const QStringList& removed = {});

bool writeString(const QString& path, const QString& section, const QString& key, const QString& value,
                 QString* error = nullptr);

} // namespace Profile
