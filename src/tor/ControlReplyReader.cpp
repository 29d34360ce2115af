/*
 * Turns the raw bytes of a control connection into complete replies. feed appends to a buffer,
 * cuts it at each newline and passes each line to takeLine. takeLine adds the line to the reply
 * being built, gathers data-block lines, and queues the reply for next once its final line
 * arrives. Any fault goes through fail, which drops all partial state and keeps only the error, so
 * every later feed returns false.
 */
#include "ControlReplyReader.h"

bool ControlReplyReader::fail(const QString& why) {
    m_error = why;
    m_buffer.clear();
    m_reply = ControlReply();
    m_data.reset();
    return false;
}

bool ControlReplyReader::feed(const QByteArray& bytes) {
    if (failed())
        return false;
    m_buffer += bytes;
    qsizetype start = 0;
    // start marks the first byte not yet taken, so only the bytes after the last newline stay
    // buffered.
    for (qsizetype end; (end = m_buffer.indexOf('\n', start)) >= 0; start = end + 1) {
        if (end - start > MaxLineLength)
            return fail(QStringLiteral("Tor's control connection sent a line that is too long"));
        QByteArray line = m_buffer.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!takeLine(line))
            return false;
    }
    m_buffer.remove(0, start);
    // A partial line already over the limit fails now, without waiting for its newline.
    if (m_buffer.size() > MaxLineLength)
        return fail(QStringLiteral("Tor's control connection sent a line that is too long"));
    return true;
}

bool ControlReplyReader::takeLine(const QByteArray& line) {
    // Two bytes are counted for the line ending even when only LF came. The count resets only when
    // a reply's final line arrives, so it covers every line of one reply.
    m_replySize += line.size() + 2;
    if (m_replySize > MaxReplySize)
        return fail(QStringLiteral("Tor's control connection sent a reply that is too large"));
    if (m_data) {
        if (line == ".") {
            m_reply.lines.last().data = *m_data;
            m_data.reset();
        } else {
            // A data line that begins with a dot has had a second one put before it.
            *m_data += (line.startsWith("..") ? line.mid(1) : line) + '\n';
        }
        return true;
    }
    const auto digit = [&](int i) { return line.size() > i && line[i] >= '0' && line[i] <= '9'; };
    // A reply line needs a status from 100 to 999 and a fourth separator byte, as in "250 OK".
    if (line.size() < 4 || !digit(0) || !digit(1) || !digit(2) || line[0] == '0')
        return fail(QStringLiteral("Tor's control connection sent something that is no reply"));
    const int status = line.left(3).toInt();
    if (!m_reply.lines.isEmpty() && status != m_reply.status)
        return fail(QStringLiteral("Tor's control connection mixed two replies"));
    m_reply.status = status;
    // mid(4) drops the code and separator, so "250-version=x" stores "version=x".
    m_reply.lines.append({line.mid(4), std::nullopt});
    switch (line[3]) {
    case '-':
        return true;
    case '+':
        m_data = QByteArray();
        return true;
    case ' ':
        // The reply moves to the queue and a fresh one starts, so the next line may bring a
        // different status.
        m_done.append(std::move(m_reply));
        m_reply = ControlReply();
        m_replySize = 0;
        return true;
    default:
        return fail(QStringLiteral("Tor's control connection sent something that is no reply"));
    }
}

std::optional<ControlReply> ControlReplyReader::next() {
    if (m_done.isEmpty())
        return std::nullopt;
    return m_done.takeFirst();
}
