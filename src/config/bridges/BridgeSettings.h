#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The section "Bridges" of the settings file: UseBridges (0/1) and the lines Bridge1, Bridge2, ...
// (their rows in SettingsTable.h). It lives beside "Configuration" and a write touches no other
// section.
namespace BridgeSettings {

struct Stored {
    bool useBridges = false;
    QStringList lines;
    // The key number of each line read, so a message names the key the user sees; write ignores it.
    QList<int> numbers = {};
};

// A missing file, section or key reads as bridges off and no lines. The lines come in the order of
// their numbers, whatever their order in the file and whether some numbers are missing.
Stored read(const QString& iniFile);

// Writes UseBridges and the lines as Bridge1..N in one atomic replacement of the file, dropping
// the Bridge keys of an earlier, longer list. False with *error ("Unable to write to ...") when the
// file refuses; nothing is written then.
bool write(const QString& iniFile, const Stored& stored, QString* error);

} // namespace BridgeSettings
