#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One reply of Tor's control protocol: a status code and its lines, in order. A line that began a
// data reply ("250+key=") carries the data that followed it, dot-unstuffed, without the final ".".
struct ControlReply {
    struct Line {
        QByteArray text;
        std::optional<QByteArray> data;
    };
    int status = 0;
    QList<Line> lines;

    // An asynchronous event (status 650), which may arrive between a command and its reply.
    bool isEvent() const { return status == 650; }
    bool isOk() const { return status == 250; }
    // The text of the first line ("NETWORK_LIVENESS UP", "OK").
    QByteArray firstText() const { return lines.isEmpty() ? QByteArray() : lines.first().text; }
};

// Frames replies out of the bytes read from a control connection: mid lines "250-...", data lines
// "250+..." followed by data ending in ".", and the final "250 ..." line, each ending in CRLF. The
// other side may be hostile: a line longer than MaxLineLength, a reply larger than MaxReplySize or
// anything that is not a reply line makes the reader fail for good, keeping nothing more.
class ControlReplyReader {
public:
    static constexpr qsizetype MaxLineLength = 16 * 1024;
    static constexpr qsizetype MaxReplySize = 256 * 1024;

    // Takes the bytes read; false once the stream has been found bad (error() says why).
    bool feed(const QByteArray& bytes);
    // The next complete reply, oldest first.
    std::optional<ControlReply> next();
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    bool takeLine(const QByteArray& line);
    bool fail(const QString& why);

    QByteArray m_buffer;
    ControlReply m_reply;
    qsizetype m_replySize = 0;
    // Inside a data reply: its lines are gathered here until the line ".".
    std::optional<QByteArray> m_data;
    QList<ControlReply> m_done;
    QString m_error;
};
