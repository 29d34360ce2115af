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

// Reads the lines, numbered from 1; blank lines count but are skipped. False with *error naming the
// first bad line ("Bridge line 3 cannot be used: ...") when a line cannot be read or its
// transport's program is missing; *badLine (when given) is then its index.
bool ParseBridgeList(const QStringList& lines, const ProgramFinder& find, BridgeList* list, QString* error,
                     qsizetype* badLine = nullptr);
