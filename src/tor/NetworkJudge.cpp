/*
 * Keeps the state behind isUp: Tor's own verdict, a flag for relay connections that all failed,
 * and a count of open connections per relay. seed fills the counts once from the orconn-status
 * answer. read then takes each event and reports the judgement only when it flips.
 */
#include "NetworkJudge.h"

void NetworkJudge::seed(const ControlReply& orconnStatus) {
    static const QByteArray key = "orconn-status=";
    for (const ControlReply::Line& line : orconnStatus.lines) {
        if (!line.text.startsWith(key))
            continue;
        // One connection fits on the line; more come as data, one per line.
        const QByteArray entries = line.data ? *line.data : line.text.mid(key.size());
        // Each entry reads "target STATUS". Only CONNECTED entries count, so a relay listed twice
        // as connected counts 2.
        for (const QByteArray& entry : entries.split('\n')) {
            const QList<QByteArray> words = entry.trimmed().split(' ');
            if (words.size() >= 2 && words[1] == "CONNECTED")
                ++m_open[words[0]];
        }
    }
}

std::optional<bool> NetworkJudge::read(const ControlLine& event) {
    const bool before = isUp();
    const QList<QByteArray>& w = event.words;
    const QByteArray kind = w.value(0);
    if (kind == "NETWORK_LIVENESS" && w.size() > 1) {
        // Any word other than UP counts as down. UP also clears the unreachable flag.
        m_torSaysDown = w[1] != "UP";
        if (!m_torSaysDown)
            m_unreachable = false;
    } else if (kind == "STATUS_CLIENT" && w.size() > 2) {
        // 650 STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED
        if (w[2] == "CIRCUIT_ESTABLISHED")
            m_torSaysDown = m_unreachable = false;
        else if (w[2] == "CIRCUIT_NOT_ESTABLISHED")
            m_torSaysDown = true;
    } else if (kind == "ORCONN" && w.size() > 2) {
        readRelayConnection(w[1], w[2], event.values.value("REASON"));
    }
    // Example: with both flags set, CIRCUIT_ESTABLISHED clears them, isUp goes from false to true,
    // and true is returned.
    if (isUp() == before)
        return std::nullopt;
    return isUp();
}

void NetworkJudge::readRelayConnection(const QByteArray& target, const QByteArray& status,
                                       const QByteArray& reason) {
    // Tor may hold two connections to one relay for a while. FAILED ends a connection that never
    // opened, CLOSED one that did.
    if (status == "CONNECTED") {
        ++m_open[target];
        m_unreachable = false;
        return;
    }
    // A CLOSED for a relay that was never counted changes nothing. A count that reaches zero
    // removes its entry, so an empty hash means no connection is open.
    if (status == "CLOSED" && m_open.contains(target) && --m_open[target] == 0)
        m_open.remove(target);
    // With relay A open, FAILED for B changes nothing. After A closes with REASON=DONE, the next
    // FAILED sets unreachable.
    const bool failure = status == "FAILED" || (status == "CLOSED" && !reason.isEmpty() && reason != "DONE");
    if (failure && m_open.isEmpty())
        m_unreachable = true;
}
