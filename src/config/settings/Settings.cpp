/*
 * Reads each key straight from the profile file by its table row, and writes it either at once or,
 * while a batch is open, into a pending list that commitBatch sends to one section in a single
 * call.
 */
#include "Settings.h"

#include "WholeNumber.h"

using SettingsTable::toQString;

Settings::Settings(QString iniFile)
    : m_iniFile(std::move(iniFile)) {}

QString Settings::readStored(const SettingsTable::Row& row, const QString& def) const {
    return Profile::readString(m_iniFile, toQString(row.section), toQString(row.key), def);
}

QString Settings::readText(const TextKey& key, const QString& def) const {
    return readStored(key.row(), def);
}

int Settings::parseInteger(const QString& text, int def) {
    return parseWholeNumber(text).value_or(def);
}

int Settings::readInteger(const IntegerKey& key, int def) const {
    const QString text = readStored(key.row(), QString());
    return text.isEmpty() ? def : parseInteger(text, def);
}

bool Settings::parseBoolean(const QString& text, bool def) {
    // Non-empty text is parsed with the default passed as 1 or 0, so "2" reads as true and "x"
    // gives def back.
    return text.isEmpty() ? def : parseInteger(text, def ? 1 : 0) != 0;
}

bool Settings::readBoolean(const BooleanKey& key, bool def) const {
    return parseBoolean(readStored(key.row(), QString()), def);
}

bool Settings::write(const SettingsTable::Row& row, const QString& value) {
    if (m_batching) {
        // Only the first held write sets the section and later ones must match it, because
        // commitBatch writes every entry under m_batchSection.
        Q_ASSERT(m_pending.isEmpty() || row.section == m_batchSection);
        m_batchSection = row.section;
        m_pending.append({toQString(row.key), value});
        return true;
    }
    return Profile::writeString(m_iniFile, toQString(row.section), toQString(row.key), value, &m_error);
}

bool Settings::writeText(const TextKey& key, const QString& value) {
    return write(key.row(), value);
}

bool Settings::writeInteger(const IntegerKey& key, int value) {
    return write(key.row(), QString::number(value));
}

bool Settings::writeBoolean(const BooleanKey& key, bool value) {
    return write(key.row(), value ? QStringLiteral("1") : QStringLiteral("0"));
}

void Settings::beginBatch() {
    m_batching = true;
    m_pending.clear();
}

bool Settings::commitBatch() {
    m_batching = false;
    // The list is emptied even when the write fails, so held entries never outlive a commit; an
    // empty batch returns true without touching the file.
    const QList<Profile::Entry> entries = std::exchange(m_pending, {});
    return entries.isEmpty() ||
           Profile::writeStrings(m_iniFile, toQString(m_batchSection), entries, &m_error);
}
