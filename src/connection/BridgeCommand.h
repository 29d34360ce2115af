#pragma once

#include "BridgeList.h"

#include <QString>
#include <QStringList>

#include <optional>

// What bridges add to a Start. Bridge lines hold blanks, so they never go on Tor's command line:
// they are private torrc lines, as are the transport programs Tor is to run.
namespace BridgeCommand {

// Start's reading of the section "Bridges": nothing when bridges are off. With bridges on, the
// lines and the programs of their transports; false with *error naming the line by the number of
// its key (the same words as the dialog's) when a line cannot be used or there is none.
bool read(const QString& iniFile, const ProgramFinder& find, std::optional<BridgeList>* bridges,
          QString* error);

// "UseBridges 1", one "Bridge ..." per line, one "ClientTransportPlugin NAME exec PROGRAM" per
// transport in use, and "GeoIPExcludeUnknown 0". The last one keeps a bridge whose address has no
// known country usable: with a country in ExcludeNodes, Tor would otherwise count an unknown
// country as excluded and drop such a bridge without a word.
QStringList torrcLines(const BridgeList& bridges);

// The same lines as the log pane shows them: a bridge's key=value arguments (its obfs4 certificate,
// for one, which lets anyone use it) as "key=...".
QStringList torrcLinesShown(const BridgeList& bridges);

// Whether a transport program makes the connections to the bridges. Tor hands such a program the
// parent proxy as a URI (TOR_PT_PROXY) with the login unescaped in it, which the programs cannot
// read for many passwords (a blank, '#', '/', '%', any non-ASCII letter); the login then goes
// through the local login proxy instead.
bool usesTransports(const BridgeList& bridges);

} // namespace BridgeCommand
