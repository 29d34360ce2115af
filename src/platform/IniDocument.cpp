/*
 * Holds a profile file as lines without their line ends, plus one line-end style and any UTF-8
 * byte-order mark, so serialize rebuilds the text with only the edited lines changed. findSection
 * finds the first header whose name matches without regard to case and spans it up to the next
 * header. findKey finds the first key line in that span. value, setValue, keys and removeKey are
 * built on these two, and isWritable screens names and values before they are written.
 */
#include "IniDocument.h"

#include <algorithm>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only spaces and tabs are trimmed; a carriage return or other whitespace stays.
QByteArray trimmedBlanks(QByteArrayView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

// The section name of a "[name]" line, or nothing when the line is not a section header.
std::optional<QByteArray> sectionName(const QByteArray& line) {
    const QByteArray t = trimmedBlanks(line);
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    // "[ Net ] x" gives "Net". A header with no ']' takes the rest of the line, so "[Net" also
    // gives "Net".
    return trimmedBlanks(QByteArrayView(t).sliced(1, (close < 0 ? t.size() : close) - 1));
}

bool isComment(const QByteArray& trimmed) {
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

} // namespace

IniDocument IniDocument::parse(const QByteArray& input) {
    IniDocument doc;
    QByteArray text = input;
    if (text.startsWith("\xEF\xBB\xBF")) {
        doc.m_byteOrderMark = text.first(3);
        text.remove(0, 3);
    }
    // Empty text leaves no lines, and serialize then returns only the byte-order mark.
    if (text.isEmpty())
        return doc;
    // The first line alone decides the style: "a\r\nb\n" is written back with "\r\n" after every
    // line.
    const qsizetype firstNewline = text.indexOf('\n');
    if (firstNewline > 0 && text[firstNewline - 1] == '\r')
        doc.m_lineEnd = "\r\n";
    doc.m_lines = text.split('\n');
    // Text without a final line end gets one from serialize.
    if (doc.m_lines.last().isEmpty()) // the text ended with a line end
        doc.m_lines.removeLast();
    for (QByteArray& line : doc.m_lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return doc;
}

QByteArray IniDocument::serialize() const {
    QByteArray out = m_byteOrderMark;
    for (const QByteArray& line : m_lines)
        out += line + m_lineEnd;
    return out;
}

std::optional<IniDocument::Span> IniDocument::findSection(const QByteArray& section) const {
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const auto name = sectionName(m_lines[i]);
        if (!name || name->compare(section, Qt::CaseInsensitive) != 0)
            continue;
        Span span{i, i + 1};
        // The span ends at the next header of any name. Lines before the first header belong to no
        // section.
        while (span.end < m_lines.size() && !sectionName(m_lines[span.end]))
            ++span.end;
        return span;
    }
    return std::nullopt;
}

std::optional<qsizetype> IniDocument::findKey(const Span& span, const QByteArray& key) const {
    for (qsizetype i = span.header + 1; i < span.end; ++i) {
        const QByteArray& line = m_lines[i];
        const qsizetype eq = line.indexOf('=');
        // Lines without '=' and comment lines that contain '=' are never keys.
        if (eq < 0 || isComment(trimmedBlanks(line)))
            continue;
        // The line's name is trimmed and the key argument is not, so "  Port = 9050" matches
        // "port".
        if (trimmedBlanks(QByteArrayView(line).first(eq)).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return std::nullopt;
}

std::optional<QByteArray> IniDocument::value(const QByteArray& section, const QByteArray& key) const {
    const auto span = findSection(section);
    if (!span)
        return std::nullopt;
    const auto index = findKey(*span, key);
    if (!index)
        return std::nullopt;
    const QByteArray& line = m_lines[*index];
    // The value is not trimmed: "Port = 9050" gives " 9050".
    return line.mid(line.indexOf('=') + 1);
}

void IniDocument::setValue(const QByteArray& section, const QByteArray& key, const QByteArray& value) {
    auto span = findSection(section);
    if (!span) {
        // A blank line separates the new section unless the document is empty or already ends with
        // a blank line.
        if (!m_lines.isEmpty() && !trimmedBlanks(m_lines.last()).isEmpty())
            m_lines.append(QByteArray());
        m_lines.append('[' + section + ']');
        span = Span{m_lines.size() - 1, m_lines.size()};
    }
    if (const auto index = findKey(*span, key)) {
        QByteArray& line = m_lines[*index];
        // The line keeps its own key spelling but loses the blanks around '=': "  Port = 1"
        // becomes "Port=9050". Later duplicates stay as they were, shadowed by this first line.
        line = trimmedBlanks(QByteArrayView(line).first(line.indexOf('='))) + '=' + value;
        return;
    }
    // After the section's last non-blank line, so the blank line before the next section stays there.
    qsizetype at = span->end;
    // With "[S]", "a=1", "", "[T]", the span end is 3. The loop steps back over the blank line to
    // 2, so "b=2" lands right after "a=1".
    while (at > span->header + 1 && trimmedBlanks(m_lines[at - 1]).isEmpty())
        --at;
    m_lines.insert(at, key + '=' + value);
}

QByteArrayList IniDocument::keys(const QByteArray& section) const {
    QByteArrayList names;
    const auto span = findSection(section);
    if (!span)
        return names;
    for (qsizetype i = span->header + 1; i < span->end; ++i) {
        const QByteArray& line = m_lines[i];
        const qsizetype eq = line.indexOf('=');
        if (eq < 0 || isComment(trimmedBlanks(line)))
            continue;
        const QByteArray name = trimmedBlanks(QByteArrayView(line).first(eq));
        // Duplicates are dropped without regard to case, keeping the first spelling.
        const bool seen = std::any_of(names.cbegin(), names.cend(), [&](const QByteArray& n) {
            return n.compare(name, Qt::CaseInsensitive) == 0;
        });
        // A line such as "=x" has an empty name and is not listed.
        if (!name.isEmpty() && !seen)
            names << name;
    }
    return names;
}

void IniDocument::removeKey(const QByteArray& section, const QByteArray& key) {
    // Each pass looks the section up again, because removing a line shifts the indices. Only the
    // first section of that name is searched.
    while (true) {
        const auto span = findSection(section);
        const auto index = span ? findKey(*span, key) : std::nullopt;
        if (!index)
            return;
        m_lines.removeAt(*index);
    }
}

bool IniDocument::isWritable(const QByteArray& section, const QByteArray& key, const QByteArray& value) {
    const auto hasBreak = [](const QByteArray& s) {
        return s.contains('\n') || s.contains('\r') || s.contains('\0');
    };
    const QByteArray trimmedKey = trimmedBlanks(key);
    if (hasBreak(section) || hasBreak(key) || hasBreak(value))
        return false;
    if (section.isEmpty() || section.contains(']') || trimmedKey.isEmpty())
        return false;
    // An '=' in a key would split its line at the wrong place. A leading '[' would read as a
    // header and a leading ';' or '#' as a comment.
    return !key.contains('=') && !trimmedKey.startsWith('[') && !isComment(trimmedKey);
}
