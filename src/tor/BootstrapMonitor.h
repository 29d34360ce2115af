#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// Reading Tor's console output: how far its bootstrap has come and whether the connection is up.
// Tor writes one message per line: a 20-character time stamp ("Dec 09 10:00:00.123 "), the severity
// in square brackets, a blank and the message, then a line feed.
namespace Bootstrap {

// Written to the log pane in front of every chunk of Tor's output.
inline const QString Separator = QStringLiteral("--------------------------------------");

// What one chunk of output means for the window.
struct Reading {
    bool connected = false;
    std::optional<QString> status; // the new status line
    std::optional<int> progress;   // the new progress bar position
};

// The connection is up when the chunk holds "Tor has successfully opened a circuit.",
// "Bootstrapped 100%: Done." (older Tor) or, in any of its lines, "[notice] Bootstrapped 100%"
// (Tor 0.4.x: "Bootstrapped 100% (done): Done"). Otherwise only the chunk's first line counts: a
// "[notice] Bootstrapped" line gives the status text and the percentage.
Reading readChunk(const QString& chunk);

// The chunk's first line without its 20-character time stamp and without the line feed; empty when
// the chunk has no line feed or its first line is not longer than the time stamp. A carriage return
// before the line feed stays.
QString firstLine(const QString& chunk);

// The status text of a bootstrap line: from the message on (after "[notice] "), without the line end.
QString statusText(const QString& line);

// The percentage: the whole number in the two characters in front of the first "%" (" 5" or "45";
// the line's first two characters when the "%" comes earlier). Nothing when they are no number.
std::optional<int> percentOf(const QString& line);

// Finds, in Tor's output, the warning that tells the user why Tor exited: "[warn] ..." or "[err] ..."
// without the time stamp. Warnings Tor wrote before its bootstrap moved on (running as root,
// deprecated options) did not stop it and are forgotten. Tor's closing summaries ("Reading config
// failed--see warnings above", "Failed to parse/validate config: ...") give way to the warning they
// sum up. Lines may be split between chunks.
class LastWarning {
public:
    void feed(QStringView text);
    QString line() const;

private:
    void takeLine(QStringView line);

    QString m_partial;
    QStringList m_lines; // the recent warnings, oldest first
};

} // namespace Bootstrap
