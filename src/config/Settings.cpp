/*
 * Reads and writes values of one section of an ini file through Profile. Integers and booleans are
 * stored as text. Writes go straight to the file, or between beginBatch and commitBatch are
 * collected and written together by one writeStrings call.
 */
#include "Settings.h"

#include <limits>

Settings::Settings(QString iniFile)
    : m_iniFile(std::move(iniFile))
{
}

QString Settings::readText(const QString& key, const QString& def) const
{
    return Profile::readString(m_iniFile, Section, key, def);
}

int Settings::parseInteger(const QString& text, int def)
{
    QStringView digits = text;
    bool negative = false;
    int base = 10;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    if (digits.startsWith(u'$')) {
        base = 16;
        digits = digits.sliced(1);
    } else if (digits.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        digits = digits.sliced(2);
    }
    // toLongLong would take its own prefixes, blanks and signs; only plain digits are numbers here.
    if (digits.isEmpty())
        return def;
    for (QChar c : digits) {
        // Only ASCII digits pass, and hex digits after "$" or "0x". So "+$ff" gives 255 and
        // "-0x10" gives -16, while " 12" or "12 " give def.
        const bool ok = base == 10 ? c.isDigit() && c.unicode() < 128 : isxdigit(c.toLatin1()) && c.unicode() < 128;
        if (!ok)
            return def;
    }
    bool ok = false;
    // toLongLong can still fail when the digits overflow qlonglong, e.g. twenty nines, which also
    // gives def.
    const qlonglong magnitude = digits.toLongLong(&ok, base);
    if (!ok)
        return def;
    const qlonglong value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return def;
    return static_cast<int>(value);
}

int Settings::readInteger(const QString& key, int def) const
{
    const QString text = readText(key, QString());
    // An empty or missing value gives def without parsing.
    return text.isEmpty() ? def : parseInteger(text, def);
}

bool Settings::readBoolean(const QString& key, bool def) const
{
    // Any nonzero integer is true; text that does not parse falls back to the default's 1 or 0.
    return readInteger(key, def ? 1 : 0) != 0;
}

bool Settings::writeText(const QString& key, const QString& value)
{
    // While batching nothing reaches the file and true is returned; a write failure shows only at
    // commitBatch.
    if (m_batching) {
        m_pending.append({key, value});
        return true;
    }
    return Profile::writeString(m_iniFile, Section, key, value, &m_error);
}

bool Settings::writeInteger(const QString& key, int value)
{
    return writeText(key, QString::number(value));
}

bool Settings::writeBoolean(const QString& key, bool value)
{
    return writeText(key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void Settings::beginBatch()
{
    m_batching = true;
    m_pending.clear();
}

bool Settings::commitBatch()
{
    m_batching = false;
    // The pending list is emptied and batching ended even if the write fails, so a failed batch is
    // dropped. An empty batch writes nothing and gives true.
    const QList<Profile::Entry> entries = std::exchange(m_pending, {});
    return entries.isEmpty() || Profile::writeStrings(m_iniFile, Section, entries, &m_error);
}
