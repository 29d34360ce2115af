#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Tor's traffic as the graph draws it: one sample a second (a BW event: bytes read and written in
// that second), the last five minutes of them, and the totals since Tor started.
class TrafficHistory {
public:
    static constexpr qsizetype Seconds = 300;

    struct Sample {
        quint64 down = 0;
        quint64 up = 0;
    };

    void add(Sample second);
    // Tor's own totals at this moment (GETINFO traffic/read, traffic/written): the seconds added
    // before it are in them already, those added after it count on top.
    void setTotals(Sample sinceStart);

    // Oldest first; at most Seconds.
    const QList<Sample>& samples() const { return m_samples; }
    // The last second, or nothing yet.
    Sample current() const { return m_samples.isEmpty() ? Sample{} : m_samples.last(); }
    // Known once Tor has said its totals.
    bool hasTotals() const { return m_hasTotals; }
    Sample totals() const { return m_totals; }
    // The largest rate in either direction over the samples kept.
    quint64 peak() const;

    // "0 B", "512 B", "1.5 KiB", "50.0 MiB", "2.00 GiB": three figures at most past the first unit.
    static QString formatBytes(quint64 bytes);

private:
    QList<Sample> m_samples;
    Sample m_totals;
    bool m_hasTotals = false;
};
