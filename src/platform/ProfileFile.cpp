/*
 * Reads and writes INI profile values by loading the whole file, parsing it with IniDocument, and
 * converting names and values between Unicode and ANSI bytes on the way in and out. Reads turn
 * every failure into the caller's default or an empty list. Writes apply removals and then the new
 * entries to the parsed document, and replace the file with the serialized result in one step.
 */
#include "ProfileFile.h"

#include "AnsiCodec.h"
#include "AtomicFile.h"
#include "IniDocument.h"

#include <QFile>
#include <QFileInfo>

namespace Profile {
namespace {

// A settings file is a few hundred bytes; anything this large is not one we wrote, and is neither
// read nor replaced.
constexpr qint64 MaxFileSize = 8 * 1024 * 1024;

// Missing lets a write create the file, while Unreadable makes it refuse, since replacing the file
// would lose what could not be read.
enum class Load { Missing, Loaded, Unreadable };

Load load(const QString& path, QByteArray& text) {
    QFile file(path);
    if (!file.exists())
        return Load::Missing;
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileSize)
        return Load::Unreadable;
    text = file.readAll();
    return file.error() == QFileDevice::NoError ? Load::Loaded : Load::Unreadable;
}

// Example: `  "abc"  ` becomes abc, while `"abc'` and a lone `"` are only trimmed, since both ends
// must hold the same mark and the text must be at least two characters long.
QString stripped(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value.left(MaxValueLength);
}

} // namespace

QString readString(const QString& path, const QString& section, const QString& key, const QString& def) {
    QByteArray text;
    if (load(path, text) != Load::Loaded)
        return def;
    const auto raw = IniDocument::parse(text).value(Ansi::fromUnicode(section), Ansi::fromUnicode(key));
    return raw ? stripped(Ansi::toUnicode(*raw)) : def;
}

QList<Entry> readSection(const QString& path, const QString& section) {
    QList<Entry> entries;
    QByteArray text;
    if (load(path, text) != Load::Loaded)
        return entries;
    const IniDocument doc = IniDocument::parse(text);
    const QByteArray sectionBytes = Ansi::fromUnicode(section);
    for (const QByteArray& key : doc.keys(sectionBytes))
        entries.append({Ansi::toUnicode(key), stripped(Ansi::toUnicode(*doc.value(sectionBytes, key)))});
    return entries;
}

bool writeStrings(const QString& path, const QString& section, const QList<Entry>& entries, QString* error,
                  const QStringList& removed) {
    const auto refuse = [&] {
        if (error)
            *error = QStringLiteral("Unable to write to %1").arg(path);
        return false;
    };

    QByteArray text;
    const Load state = load(path, text);
    // A file we cannot read would be lost by replacing it; a read-only file stays as it is, as
    // the Windows read-only attribute holds even for an administrator.
    if (state == Load::Unreadable)
        return refuse();
    // This check runs only for an existing file; a missing one is simply created.
    if (state == Load::Loaded && !(QFileInfo(path).permissions() & QFileDevice::WriteOwner))
        return refuse();

    IniDocument doc = IniDocument::parse(text);
    const QByteArray sectionBytes = Ansi::fromUnicode(section);
    // Removals go first, so a key that is both removed and listed in entries ends with its new
    // value.
    for (const QString& key : removed)
        doc.removeKey(sectionBytes, Ansi::fromUnicode(key));
    for (const auto& [key, value] : entries) {
        const QByteArray k = Ansi::fromUnicode(key);
        const QByteArray v = Ansi::fromUnicode(value);
        // Refusing here leaves the file untouched, because the edited document lives only in
        // memory until the replacement below.
        if (!IniDocument::isWritable(sectionBytes, k, v))
            return refuse();
        doc.setValue(sectionBytes, k, v);
    }

    if (!replaceFileAtomically(path, doc.serialize()))
        return refuse();
    return true;
}

bool writeString(const QString& path, const QString& section, const QString& key, const QString& value,
                 QString* error) {
    return writeStrings(path, section, {{key, value}}, error);
}

} // namespace Profile
