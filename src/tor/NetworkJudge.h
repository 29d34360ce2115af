#pragma once

#include "ControlLine.h"
#include "ControlReplyReader.h"

#include <QByteArray>
#include <QHash>

#include <optional>

// Whether Tor can reach the network, judged from its control events. Tor says so itself
// (NETWORK_LIVENESS, STATUS_CLIENT CIRCUIT_[NOT_]ESTABLISHED), but only when circuits time out while
// nothing arrives: when the only way out (a parent proxy, the network) is gone, every connection to
// a relay fails at once and Tor says nothing. So the relay connections (ORCONN) are counted too:
// none open and the last attempt failed means Tor has no connection to the network and is retrying.
// A connection closed normally (an idle Tor lets them go) is not a failure.
class NetworkJudge {
public:
    // The relay connections open when the events began: GETINFO orconn-status's answer.
    void seed(const ControlReply& orconnStatus);
    // Reads one event; the new judgement (true: up) when it changed.
    std::optional<bool> read(const ControlLine& event);
    bool isUp() const { return !m_torSaysDown && !m_unreachable; }

private:
    void readRelayConnection(const QByteArray& target, const QByteArray& status, const QByteArray& reason);

    // Open relay connections, counted by relay.
    QHash<QByteArray, int> m_open;
    bool m_torSaysDown = false;
    bool m_unreachable = false;
};
