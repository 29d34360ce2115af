/*
 * Turns Tor control events and GETINFO replies into the Network window's state. handleEvent() and
 * handleInfo() route traffic to the TrafficHistory, circuit and stream lines to the CircuitTable,
 * and bootstrap status to the Tor state. takeLookups() names the ns/id/ and ip-to-country/ keys
 * that would fill in relay addresses and countries. lookupFailed() holds a refused key back for
 * RetryAfter seconds before takeLookups() offers it again.
 */
#include "NetworkModel.h"

#include <QLocale>
#include <QRegularExpression>

const QList<QByteArray> NetworkModel::Events = {"BW", "CIRC", "STREAM", "STREAM_BW"};
const QByteArray NetworkModel::StateKeys =
    "version status/bootstrap-phase traffic/read traffic/written circuit-status";

void NetworkModel::handleEvent(const ControlLine& event, const QDateTime& now) {
    // value() gives an empty kind for a line with no words, which matches no branch.
    const QByteArray kind = event.words.value(0);
    if (kind == "BW" && event.words.size() >= 3) {
        bool readOk = false;
        bool writtenOk = false;
        // BW gives bytes read, then bytes written; they become the sample's down and up.
        const quint64 read = event.words[1].toULongLong(&readOk);
        const quint64 written = event.words[2].toULongLong(&writtenOk);
        if (readOk && writtenOk)
            m_traffic.add({read, written});
    } else if (kind == "CIRC") {
        m_circuits.circuit(event, now);
    } else if (kind == "STREAM") {
        m_circuits.stream(event);
    } else if (kind == "STREAM_BW") {
        m_circuits.streamBandwidth(event);
    } else if (kind == "STATUS_CLIENT" && event.words.value(2) == "BOOTSTRAP") {
        bootstrapLine(event);
    }
}

void NetworkModel::handleInfo(const ControlReply& reply, const QDateTime& now) {
    if (!reply.isOk())
        return;
    std::optional<quint64> read;
    std::optional<quint64> written;
    for (const ControlReply::Line& l : reply.lines) {
        // Lines without '=' carry no key and are skipped.
        const qsizetype equals = l.text.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = l.text.left(equals);
        // A multi-line value comes in the line's data; otherwise the value is the text after '='.
        const QByteArray value = l.data ? *l.data : l.text.mid(equals + 1);
        bool ok = false;
        if (key == "version") {
            // "0.4.7.13" or "0.4.7.13 (git-...)": the release is enough.
            m_tor.version = QString::fromLatin1(value.split(' ').first());
        } else if (key == "status/bootstrap-phase") {
            // The value reads like a STATUS_CLIENT event's arguments, so putting that word in
            // front lets bootstrapLine() parse it the same way.
            if (const auto phase = ControlLine::parse("STATUS_CLIENT " + value))
                bootstrapLine(*phase);
        } else if (key == "traffic/read") {
            if (const quint64 n = value.toULongLong(&ok); ok)
                read = n;
        } else if (key == "traffic/written") {
            if (const quint64 n = value.toULongLong(&ok); ok)
                written = n;
        } else if (key == "circuit-status") {
            // Each line of circuit-status is handled as a CIRC event of its own.
            for (const QByteArray& circuit : value.split('\n'))
                if (const auto parsed = ControlLine::parse("CIRC " + circuit.trimmed()))
                    m_circuits.circuit(*parsed, now);
        } else if (key.startsWith("ns/id/")) {
            // The router status entry: "r nickname identity digest date time IP ORPort DirPort".
            for (const QByteArray& entry : value.split('\n')) {
                const QList<QByteArray> words = entry.trimmed().split(' ');
                if (words.size() >= 7 && words[0] == "r")
                    m_circuits.setAddress(key.mid(6), QString::fromLatin1(words[6]));
            }
        } else if (key.startsWith("ip-to-country/")) {
            // mid(14) drops "ip-to-country/" to leave the address.
            m_circuits.setCountry(QString::fromLatin1(key.mid(14)), QString::fromLatin1(value));
        }
    }
    // The totals are set only when one reply gives both, so read and written come from the same
    // moment.
    if (read && written)
        m_traffic.setTotals({*read, *written});
}

void NetworkModel::lookupFailed(const QByteArray& key, const QDateTime& now) {
    // A key that failed at 12:00:00 may be asked again from 12:00:30.
    m_retryAt.insert(key, now.addSecs(RetryAfter));
}

QList<QByteArray> NetworkModel::takeLookups(const QDateTime& now) {
    for (auto retry = m_retryAt.begin(); retry != m_retryAt.end();) {
        // While the retry time is still ahead, the key stays in m_asked, so it is not asked again
        // early.
        if (retry.value() > now) {
            ++retry;
            continue;
        }
        // Forgetting the key lets ask() below offer it once more.
        m_asked.remove(retry.key());
        retry = m_retryAt.erase(retry);
    }
    // What Tor gives is checked before it goes back to Tor in a command.
    static const QRegularExpression fingerprint(QStringLiteral("^[0-9A-F]{40}$"));
    // Only dotted IPv4 addresses are asked for a country.
    static const QRegularExpression address(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    QList<QByteArray> keys;
    // m_asked holds every key offered so far, so each key comes out once until it fails.
    const auto ask = [&](const QByteArray& key) {
        if (!m_asked.contains(key)) {
            m_asked.insert(key);
            keys.append(key);
        }
    };
    for (const CircuitTable::Row& row : m_circuits.rows()) {
        for (const CircuitTable::Relay& relay : row.path) {
            // A relay without an address asks for it first; its country is asked on a later call,
            // once the address is known.
            if (relay.address.isEmpty() &&
                fingerprint.match(QString::fromLatin1(relay.fingerprint)).hasMatch())
                ask("ns/id/" + relay.fingerprint);
            else if (relay.country.isEmpty() && address.match(relay.address).hasMatch())
                ask("ip-to-country/" + relay.address.toLatin1());
        }
    }
    return keys;
}

// Assigning a fresh model also forgets what was asked and when to retry.
void NetworkModel::clear() {
    *this = NetworkModel();
}

void NetworkModel::bootstrapLine(const ControlLine& line) {
    bool ok = false;
    // A line without a numeric PROGRESS changes nothing; the summary may be empty.
    const int progress = line.values.value("PROGRESS").toInt(&ok);
    if (!ok)
        return;
    m_tor.bootstrap = progress;
    m_tor.bootstrapSummary = QString::fromUtf8(line.values.value("SUMMARY"));
}

QString NetworkModel::countryName(const QString& code) {
    const QLocale::Territory territory = QLocale::codeToTerritory(code.toUpper());
    return territory == QLocale::AnyTerritory ? QString() : QLocale::territoryToString(territory);
}
