#pragma once

#include "BridgeLine.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// The bridges of one Start or one press of OK: every line read, and the program of each transport
// in use. The bridge box and the settings file are read by the same rules and give the same
// message for the same bad line.
struct BridgeList {
    QList<BridgeLine> lines;
    QList<std::pair<QString, QString>> programs; // transport, program path; in order of first use
};

// The absolute path of an installed program, or empty. The real one looks on PATH, then in /usr/bin.
using ProgramFinder = std::function<QString(const QString& program)>;
QString FindTransportProgram(const QString& program);

// The one message for bridges on with no line, in the dialog and at Start.
inline const QString NoBridgeLine =
    QStringLiteral("Use bridges is on, but there is no bridge line. "
                   "Please enter one under Options, Bridges..., or clear Use bridges.");

// Reads the bridges of the dialog's box or of the settings file. Every line is read, bridges on or
// off, so a line that cannot be used is never stored; blank lines are skipped. The transports'
// programs are looked up only with bridges on (Start runs none otherwise, so a missing one must not
// stop the lines being kept for later); list->programs stays empty with bridges off. False with
// *error naming the first bad line ("Bridge line 3 cannot be used: ...") and *badLine (when given)
// its index, or with NoBridgeLine and *badLine -1 when bridges are on and no line is left. A line is
// named by numbers[index] when numbers are given (the key numbers of a hand-edited file, which may
// have gaps), else by its position from 1; blank lines count.
bool ReadBridges(bool useBridges, const QStringList& lines, const ProgramFinder& find, BridgeList* list,
                 QString* error, qsizetype* badLine = nullptr, const QList<int>& numbers = {});
