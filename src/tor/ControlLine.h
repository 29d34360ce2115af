#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>

#include <optional>

// The words of one line of a control reply or event: plain words first ("NETWORK_LIVENESS", "UP"),
// then KEY=value pairs, whose value may be a quoted string ("COOKIEFILE=\"/run/...\"").
struct ControlLine {
    QList<QByteArray> words;
    QMap<QByteArray, QByteArray> values;

    // Nothing when a quoted string is not closed or holds an escape Tor never writes.
    static std::optional<ControlLine> parse(const QByteArray& text);
};

// The text of a quoted string that begins at text[*pos] (a '"'), with its escapes undone; *pos moves
// past the closing quote. Nothing when the string does not end or holds an unknown escape.
std::optional<QByteArray> readQuotedString(const QByteArray& text, qsizetype* pos);
