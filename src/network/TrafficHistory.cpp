/*
 * Keeps up to Seconds per-second samples for the graph, plus totals that BW samples add to and
 * Tor's own totals replace.
 */
#include "TrafficHistory.h"

#include <algorithm>

void TrafficHistory::add(Sample second) {
    // At 300 samples the oldest goes, so the list covers the last five minutes.
    if (m_samples.size() == Seconds)
        m_samples.removeFirst();
    m_samples.append(second);
    m_totals.down += second.down;
    m_totals.up += second.up;
}

void TrafficHistory::setTotals(Sample sinceStart) {
    m_totals = sinceStart;
    m_hasTotals = true;
}

quint64 TrafficHistory::peak() const {
    quint64 peak = 0;
    for (const Sample& s : m_samples)
        peak = std::max({peak, s.down, s.up});
    return peak;
}

QString TrafficHistory::formatBytes(quint64 bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = bytes / 1024.0;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // For 1536 bytes the value is 1.5 KiB, under 10, so two decimals give "1.50 KiB".
    const int decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(units[unit]));
}
