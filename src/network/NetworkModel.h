#pragma once

#include "CircuitTable.h"
#include "ControlReplyReader.h"
#include "TrafficHistory.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// What the Network window shows, fed with Tor's control events and GETINFO answers: the traffic
// (BW), each site's circuit (CIRC, STREAM, STREAM_BW) with its relays' addresses and countries, and
// the state of Tor (version, bootstrap); whether the network is live is the connection's judgement,
// not read here a second time. It asks nothing itself: takeLookups() says which GETINFO keys would
// fill in what it lacks.
class NetworkModel {
public:
    // The events the model follows, beside those the control connection follows anyway.
    static const QList<QByteArray> Events;
    // The GETINFO keys that give the state and the circuits when watching begins.
    static const QByteArray StateKeys;

    struct TorState {
        QString version;
        int bootstrap = -1; // percent; -1 until known
        QString bootstrapSummary;
    };

    // now: when it came, for the age of a circuit Tor gives no creation time for.
    void handleEvent(const ControlLine& event, const QDateTime& now);
    // An answer to GETINFO; one Tor refused changes nothing.
    void handleInfo(const ControlReply& reply, const QDateTime& now);
    // Keys to ask GETINFO for, each one once: the address of each relay on a site's circuit
    // (ns/id/...) and the country of each address (ip-to-country/...). A key Tor refused is asked
    // again RetryAfter later (a relay Tor had no consensus entry for yet).
    QList<QByteArray> takeLookups(const QDateTime& now);
    void lookupFailed(const QByteArray& key, const QDateTime& now);
    static constexpr int RetryAfter = 30; // seconds
    void clear();

    const TrafficHistory& traffic() const { return m_traffic; }
    const CircuitTable& circuits() const { return m_circuits; }
    const TorState& tor() const { return m_tor; }

    // The country's name in English from Qt's locale data; empty for a code it does not know ("??").
    static QString countryName(const QString& code);

private:
    void bootstrapLine(const ControlLine& line);

    TrafficHistory m_traffic;
    CircuitTable m_circuits;
    TorState m_tor;
    QSet<QByteArray> m_asked;
    QMap<QByteArray, QDateTime> m_retryAt;
};
