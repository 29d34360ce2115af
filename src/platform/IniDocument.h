#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <optional>

// The text of a profile (INI) file as the Windows profile services see it: "[section]" headers and
// "key=value" lines, names compared without regard to ASCII case, the first match winning.
// Edits touch only the line they concern; every other line (other sections, unknown keys, comments,
// blank lines), the file's line-end style and a leading UTF-8 byte-order mark (which an editor may
// put in front of the first section) are kept as they were.
class IniDocument {
public:
    static IniDocument parse(const QByteArray& text);
    QByteArray serialize() const;

    // The raw text after the first '=' of the key's line, or nothing when the section or key is missing.
    std::optional<QByteArray> value(const QByteArray& section, const QByteArray& key) const;

    // Replaces the key's line in place, or appends the key at the end of its section, or appends the
    // section (then the key) at the end of the document.
    void setValue(const QByteArray& section, const QByteArray& key, const QByteArray& value);

    // A name or value that would change the file's structure (line breaks, NUL, '=' or a leading '['
    // in a key, ']' in a section name) cannot be written.
    static bool isWritable(const QByteArray& section, const QByteArray& key, const QByteArray& value);

private:
    struct Span {
        qsizetype header = -1; // line index of "[section]"
        qsizetype end = 0;     // one past the section's last line
    };
    std::optional<Span> findSection(const QByteArray& section) const;
    std::optional<qsizetype> findKey(const Span& span, const QByteArray& key) const;

    QByteArrayList m_lines; // without their line ends
    QByteArray m_lineEnd = "\n";
    QByteArray m_byteOrderMark;
};
