/*
 * Reads and writes the Bridges section through Profile. read collects UseBridges and every BridgeN
 * key, ordering the lines by N and keeping the numbers for messages. write replaces the section's
 * Bridge keys with the given list.
 */
#include "BridgeSettings.h"

#include "ProfileFile.h"
#include "Settings.h"

#include <QRegularExpression>

#include <map>

namespace BridgeSettings {

namespace {

// "Bridge" and a number from 1, in any letter case, as profile key names are compared.
std::optional<int> lineNumber(const QString& key) {
    // One to nine digits with no leading zero, so "Bridge01" is not a line key and the number
    // always fits an int for toInt.
    static const QRegularExpression name(
        QStringLiteral("^%1([1-9][0-9]{0,8})$").arg(QRegularExpression::escape(Key::Bridge.name())),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = name.match(key);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

} // namespace

Stored read(const QString& iniFile) {
    Stored stored;
    stored.useBridges = Key::UseBridges.defaultValue();
    std::map<int, QString> numbered;
    for (const auto& [key, value] : Profile::readSection(iniFile, Key::UseBridges.section())) {
        if (key.compare(Key::UseBridges.name(), Qt::CaseInsensitive) == 0) {
            stored.useBridges = Settings::parseBoolean(value, Key::UseBridges.defaultValue());
        } else if (const auto number = lineNumber(key)) {
            numbered.emplace(*number, value);
        }
    }
    for (const auto& [number, line] : numbered) {
        stored.lines << line;
        stored.numbers << number;
    }
    return stored;
}

bool write(const QString& iniFile, const Stored& stored, QString* error) {
    QStringList earlier;
    const QString section = Key::UseBridges.section();
    for (const auto& [key, value] : Profile::readSection(iniFile, section)) {
        // Every existing line key is passed on as earlier, so keys beyond the new count go.
        if (lineNumber(key))
            earlier << key;
    }
    QList<Profile::Entry> entries{
        {Key::UseBridges.name(), stored.useBridges ? QStringLiteral("1") : QStringLiteral("0")}};
    // Renumbered from 1: lines read from Bridge2 and Bridge7 are written as Bridge1 and Bridge2.
    for (qsizetype i = 0; i < stored.lines.size(); ++i)
        entries.append({Key::Bridge.name() + QString::number(i + 1), stored.lines[i]});
    return Profile::writeStrings(iniFile, section, entries, error, earlier);
}

} // namespace BridgeSettings
