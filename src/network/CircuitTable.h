#pragma once

#include "ControlLine.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Each site's circuit, kept from Tor's CIRC, STREAM and STREAM_BW events. A stream's site is the
// SOCKS user name Brknhttp gave Tor for it (the registrable domain it isolates by); streams without
// one are Tor's own (directory fetches, tests of the network) and are no site. A site has a row while
// it has an open stream or an open circuit; the row shows the circuit its latest stream went over,
// and counts the bytes of all the site's streams. (Not from CIRC_BW: Tor sends one at every change
// of a circuit's congestion window, thousands a megabyte.)
class CircuitTable {
public:
    struct Relay {
        QByteArray fingerprint;
        QString nickname;
        QString address; // empty until known
        QString country; // two letters as Tor gives them ("??" where it does not know); empty until known
    };
    struct Row {
        QString site;
        QByteArray circuit; // empty while the site's streams wait for one
        bool built = false;
        QList<Relay> path; // guard to exit
        QDateTime created; // UTC
        int openStreams = 0;
        // Bytes of the site's streams since the table began.
        quint64 down = 0;
        quint64 up = 0;
    };

    // A CIRC event, or a line of GETINFO circuit-status with "CIRC" put before it. now stands in for
    // the creation time when the line gives none.
    void circuit(const ControlLine& line, const QDateTime& now);
    void stream(const ControlLine& line);
    void streamBandwidth(const ControlLine& line);
    void setAddress(const QByteArray& fingerprint, const QString& address);
    void setCountry(const QString& address, const QString& country);

    // Sorted by site.
    QList<Row> rows() const;

private:
    struct Circuit {
        QList<QByteArray> path;
        bool built = false;
        QDateTime created;
        QString site;
    };
    struct Stream {
        QString site;
        bool open = true;
    };
    struct Site {
        QByteArray circuit;
        quint64 down = 0;
        quint64 up = 0;
    };

    Relay relay(const QByteArray& fingerprint) const;

    QMap<QByteArray, Circuit> m_circuits;
    QMap<QByteArray, Stream> m_streams;
    // Closed streams are kept a while: Tor may count their last bytes after it said they closed.
    QList<QByteArray> m_closedStreams;
    QMap<QString, Site> m_sites;
    QMap<QByteArray, QString> m_nicknames;
    QMap<QByteArray, QString> m_addresses;
    QMap<QString, QString> m_countries;
};
