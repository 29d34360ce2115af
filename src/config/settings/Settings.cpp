#include "Settings.h"

#include "WholeNumber.h"

Settings::Settings(QString iniFile)
    : m_iniFile(std::move(iniFile)) {}

QString Settings::readText(const QString& key, const QString& def) const {
    return Profile::readString(m_iniFile, Section, key, def);
}

int Settings::parseInteger(const QString& text, int def) {
    return parseWholeNumber(text).value_or(def);
}

int Settings::readInteger(const QString& key, int def) const {
    const QString text = readText(key, QString());
    return text.isEmpty() ? def : parseInteger(text, def);
}

bool Settings::parseBoolean(const QString& text, bool def) {
    return text.isEmpty() ? def : parseInteger(text, def ? 1 : 0) != 0;
}

bool Settings::readBoolean(const QString& key, bool def) const {
    return parseBoolean(readText(key, QString()), def);
}

bool Settings::writeText(const QString& key, const QString& value) {
    if (m_batching) {
        m_pending.append({key, value});
        return true;
    }
    return Profile::writeString(m_iniFile, Section, key, value, &m_error);
}

bool Settings::writeInteger(const QString& key, int value) {
    return writeText(key, QString::number(value));
}

bool Settings::writeBoolean(const QString& key, bool value) {
    return writeText(key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void Settings::beginBatch() {
    m_batching = true;
    m_pending.clear();
}

bool Settings::commitBatch() {
    m_batching = false;
    const QList<Profile::Entry> entries = std::exchange(m_pending, {});
    return entries.isEmpty() || Profile::writeStrings(m_iniFile, Section, entries, &m_error);
}
