/*
 * Turns the lines of the bridge box or the settings file into a BridgeList and finds the program
 * each transport needs. ReadBridges parses each non-blank line with ParseBridgeLine and, with
 * bridges on, asks the given finder once per transport. It fills the caller's list only after
 * every line passes. FindTransportProgram is the finder used outside tests.
 */
#include "BridgeList.h"

#include "ExecutableSearch.h"

#include <QRegularExpression>

QString FindTransportProgram(const QString& program) {
    // Tor splits its ClientTransportPlugin line at blanks and reads quotes in it, so a folder whose
    // name holds either cannot be named there.
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9/._+-]*$"));
    // Folders that do not match are dropped rather than quoted, including relative ones and an
    // empty PATH entry; /usr/bin is added last.
    QStringList folders;
    for (const QString& folder : pathFolders()) {
        if (plain.match(folder).hasMatch())
            folders << folder;
    }
    folders << QStringLiteral("/usr/bin");
    return findExecutable(program, folders);
}

bool ReadBridges(bool useBridges, const QStringList& lines, const ProgramFinder& find, BridgeList* list,
                 QString* error, qsizetype* badLine, const QList<int>& numbers) {
    // Built apart from *list, so a failure leaves the caller's list untouched.
    BridgeList parsed;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        const auto refuse = [&](const QString& why) {
            const qsizetype number = i < numbers.size() ? numbers[i] : i + 1;
            *error = QStringLiteral("Bridge line %1 cannot be used: %2.").arg(number).arg(why);
            if (badLine)
                *badLine = i;
            return false;
        };
        BridgeLine line;
        QString why;
        if (!ParseBridgeLine(lines[i], &line, &why))
            return refuse(why);
        const bool lookUp = useBridges && !line.transport.isEmpty() &&
                            std::none_of(parsed.programs.begin(), parsed.programs.end(),
                                         [&](const auto& p) { return p.first == line.transport; });
        if (lookUp) {
            const QString program = TransportProgram(line.transport);
            const QString path = find(program);
            if (path.isEmpty())
                return refuse(QStringLiteral("the %1 transport needs the program %2, which is not installed")
                                  .arg(line.transport, program));
            parsed.programs.append({line.transport, path});
        }
        parsed.lines << line;
    }
    if (useBridges && parsed.lines.isEmpty()) {
        *error = NoBridgeLine;
        if (badLine)
            *badLine = -1;
        return false;
    }
    *list = parsed;
    return true;
}
