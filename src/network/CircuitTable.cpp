/*
 * Keeps circuits, streams and per-site byte counts from Tor control lines and joins them into rows
 * for display. circuit() records each circuit's path, build state and creation time, and stores
 * the relay nicknames found in the path. stream() ties a stream to its site by SOCKS user name and
 * points the site at the circuit it used. streamBandwidth() adds a stream's bytes to its site.
 * setAddress() and setCountry() fill in what relay() reports for each hop, and rows() joins all of
 * it per site.
 */
#include "CircuitTable.h"

#include <algorithm>

namespace {

// How many closed streams stay in m_streams so late STREAM_BW lines still count; at the 65th close
// the oldest closed stream is dropped.
constexpr qsizetype ClosedStreamsKept = 64;

// A missing value, or one that does not parse, gives an invalid time and so falls back to now.
QDateTime createdAt(const QByteArray& value, const QDateTime& now) {
    // "2026-12-13T11:20:05.123456": the seconds are enough for an age.
    QDateTime created = QDateTime::fromString(QString::fromLatin1(value.left(19)), Qt::ISODate);
    if (!created.isValid())
        return now;
    // The string carries no zone, so it is taken as UTC.
    created.setTimeSpec(Qt::UTC);
    return created;
}

} // namespace

void CircuitTable::circuit(const ControlLine& line, const QDateTime& now) {
    // CIRC CircuitID CircStatus [Path] [KEY=VALUE...]
    if (line.words.size() < 3)
        return;
    const QByteArray& id = line.words[1];
    const QByteArray& status = line.words[2];
    if (status == "CLOSED" || status == "FAILED") {
        // take() removes the circuit before the loop, so it cannot be picked again; an unknown id
        // gives an empty site and the loop does not run. If a.org was on circuit 7 and circuit 9
        // is also a.org's, closing 7 moves a.org to 9; after the first match the check fails, so
        // the lowest such key wins.
        const QString site = m_circuits.take(id).site;
        // The site goes on with another open circuit of its own, if it has one.
        for (auto other = m_circuits.cbegin(); !site.isEmpty() && other != m_circuits.cend(); ++other)
            if (other->site == site && m_sites[site].circuit == id)
                m_sites[site].circuit = other.key();
        return;
    }
    Circuit& c = m_circuits[id];
    // The creation time is set once, from the first line seen for the circuit; later events keep
    // it.
    if (!c.created.isValid())
        c.created = createdAt(line.values.value("TIME_CREATED"), now);
    // Any status other than BUILT clears the flag.
    c.built = status == "BUILT";
    if (line.words.size() > 3) {
        // A line that gives a path replaces the old one; a line without one leaves it.
        c.path.clear();
        for (const QByteArray& hop : line.words[3].split(',')) {
            // $FINGERPRINT~nickname, or with '=' for a named relay, or the fingerprint alone.
            const qsizetype mark = std::max(hop.indexOf('~'), hop.indexOf('='));
            const QByteArray fingerprint = (mark < 0 ? hop : hop.left(mark)).mid(1);
            if (mark > 0)
                m_nicknames.insert(fingerprint, QString::fromLatin1(hop.mid(mark + 1)));
            c.path.append(fingerprint);
        }
    }
    if (line.values.contains("SOCKS_USERNAME")) {
        c.site = QString::fromUtf8(line.values.value("SOCKS_USERNAME"));
        Site& site = m_sites[c.site];
        // A site takes this circuit only while its own circuit is not a known one, so a circuit
        // set by a newer stream is kept.
        if (!m_circuits.contains(site.circuit))
            site.circuit = id;
    }
}

void CircuitTable::stream(const ControlLine& line) {
    // STREAM StreamID StreamStatus CircuitID Target [KEY=VALUE...]
    if (line.words.size() < 5)
        return;
    const QByteArray& id = line.words[1];
    const QByteArray& status = line.words[2];
    const QByteArray& circuit = line.words[3];
    const QString username = QString::fromUtf8(line.values.value("SOCKS_USERNAME"));
    // Streams that never had a user name are Tor's own and are dropped; a known stream is followed
    // even when a later line leaves the name out.
    if (username.isEmpty() && !m_streams.contains(id))
        return;
    Stream& s = m_streams[id];
    // The first user name seen stays the stream's site.
    if (s.site.isEmpty())
        s.site = username;
    Site& site = m_sites[s.site];
    // A CircuitID of "0" leaves the site's circuit as it was.
    if (circuit != "0")
        site.circuit = circuit;
    // The open flag makes a second CLOSED or FAILED for the same stream count once.
    if ((status == "CLOSED" || status == "FAILED") && s.open) {
        s.open = false;
        m_closedStreams.append(id);
        if (m_closedStreams.size() > ClosedStreamsKept)
            m_streams.remove(m_closedStreams.takeFirst());
    }
}

void CircuitTable::streamBandwidth(const ControlLine& line) {
    // STREAM_BW StreamID BytesWritten BytesRead Time
    if (line.words.size() < 4 || !m_streams.contains(line.words[1]))
        return;
    // Both counts must parse, or neither is added.
    bool writtenOk = false;
    bool readOk = false;
    const quint64 written = line.words[2].toULongLong(&writtenOk);
    const quint64 read = line.words[3].toULongLong(&readOk);
    if (!writtenOk || !readOk)
        return;
    // A closed stream still kept in m_streams adds its late bytes here too.
    Site& site = m_sites[m_streams[line.words[1]].site];
    site.up += written;
    site.down += read;
}

void CircuitTable::setAddress(const QByteArray& fingerprint, const QString& address) {
    m_addresses.insert(fingerprint, address);
}

void CircuitTable::setCountry(const QString& address, const QString& country) {
    m_countries.insert(address, country);
}

CircuitTable::Relay CircuitTable::relay(const QByteArray& fingerprint) const {
    const QString address = m_addresses.value(fingerprint);
    // The country is looked up by address, so an unknown address gives an empty country as well.
    return {fingerprint, m_nicknames.value(fingerprint), address, m_countries.value(address)};
}

QList<CircuitTable::Row> CircuitTable::rows() const {
    // Open streams are counted per site first, because a site's row shows that count even when it
    // has no circuit.
    QMap<QString, int> openStreams;
    for (const Stream& s : m_streams)
        if (s.open)
            ++openStreams[s.site];
    QList<Row> rows;
    // QMap iterates in key order, so the rows come out sorted by site.
    for (auto site = m_sites.cbegin(); site != m_sites.cend(); ++site) {
        const auto circuit = m_circuits.constFind(site->circuit);
        const int open = openStreams.value(site.key());
        // A site with neither a known circuit nor an open stream gets no row but keeps its byte
        // counts for later.
        if (circuit == m_circuits.cend() && open == 0)
            continue;
        Row row{site.key(), {}, false, {}, {}, open, site->down, site->up};
        if (circuit != m_circuits.cend()) {
            row.circuit = circuit.key();
            row.built = circuit->built;
            row.created = circuit->created;
            for (const QByteArray& fingerprint : circuit->path)
                row.path.append(relay(fingerprint));
        }
        rows.append(row);
    }
    return rows;
}
