/*
 * Turns the stored bridge settings into a BridgeList, and that list into the torrc lines that make
 * Tor use the bridges and their transport programs.
 */
#include "BridgeCommand.h"

#include "BridgeSettings.h"

namespace BridgeCommand {

bool read(const QString& iniFile, const ProgramFinder& find, std::optional<BridgeList>* bridges,
          QString* error) {
    // The output is reset first, so a false return or switched-off bridges leave no list, which
    // means no bridge lines.
    bridges->reset();
    const BridgeSettings::Stored stored = BridgeSettings::read(iniFile);
    if (!stored.useBridges)
        return true;
    BridgeList list;
    if (!ReadBridges(true, stored.lines, find, &list, error, nullptr, stored.numbers))
        return false;
    *bridges = list;
    return true;
}

QStringList torrcLines(const BridgeList& bridges) {
    QStringList lines{QStringLiteral("UseBridges 1")};
    for (const BridgeLine& line : bridges.lines)
        lines << QStringLiteral("Bridge ") + line.text();
    for (const auto& [transport, program] : bridges.programs)
        lines << QStringLiteral("ClientTransportPlugin %1 exec %2").arg(transport, program);
    lines << QStringLiteral("GeoIPExcludeUnknown 0");
    return lines;
}

QStringList torrcLinesShown(const BridgeList& bridges) {
    BridgeList shown = bridges;
    for (BridgeLine& line : shown.lines) {
        for (QString& argument : line.arguments)
            argument = argument.left(argument.indexOf(u'=') + 1) + QStringLiteral("...");
    }
    return torrcLines(shown);
}

bool usesTransports(const BridgeList& bridges) {
    return !bridges.programs.isEmpty();
}

} // namespace BridgeCommand
