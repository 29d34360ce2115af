// The Network window's model fed with Tor's control lines as they come off the wire: sites and their
// circuits from CIRC, STREAM and STREAM_BW, the relays' addresses and countries looked up once each,
// the traffic of the last five minutes with the totals since Start, and the state of Tor.
#include "NetworkModel.h"

#include <QTest>

namespace {

// Four fingerprints of forty hex digits, one per relay; the two exits differ only here, so a row's
// exit is told apart by the fingerprint of its last hop.
const QByteArray Guard = "1111111111111111111111111111111111111111";
const QByteArray Middle = "2222222222222222222222222222222222222222";
const QByteArray ExitA = "3333333333333333333333333333333333333333";
const QByteArray ExitB = "4444444444444444444444444444444444444444";
// One fixed time passed to every call that takes a time, so lookups and retries depend only on the
// seconds a test adds to it.
const QDateTime Now = QDateTime(QDate(2026, 12, 13), QTime(11, 30, 0), Qt::UTC);

// Three hops as "$fingerprint~nickname" joined by commas; the guard and middle never change, so
// circuits differ only in their exit.
QByteArray path(const QByteArray& exit, const QByteArray& exitNick) {
    return "$" + Guard + "~auth1,$" + Middle + "~auth2,$" + exit + "~" + exitNick;
}

// The site goes in SOCKS_USERNAME, which is what the model files the stream under, even when the
// target host is a subdomain of it; the source port is "40" followed by the id, so each stream has
// its own.
QByteArray stream(int id, const QByteArray& status, int circuit, const QByteArray& target,
                  const QByteArray& site) {
    return "650 STREAM " + QByteArray::number(id) + " " + status + " " + QByteArray::number(circuit) + " " +
           target + " SOURCE_ADDR=127.0.0.1:40" + QByteArray::number(id) + " PURPOSE=USER SOCKS_USERNAME=\"" +
           site + "\" SOCKS_PASSWORD=\"a1b2\" CLIENT_PROTOCOL=SOCKS5 NYM_EPOCH=0 SESSION_GROUP=-5 " +
           "ISO_FIELDS=SOCKS_USERNAME,SOCKS_PASSWORD,CLIENTADDR,SESSION_GROUP,NYM_EPOCH\r\n";
}

// With an empty site no SOCKS fields are written, as for a circuit Tor built before any stream
// asked for it.
QByteArray built(int id, const QByteArray& exit, const QByteArray& exitNick, const QByteArray& site) {
    return "650 CIRC " + QByteArray::number(id) + " BUILT " + path(exit, exitNick) +
           " BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL TIME_CREATED=2026-12-13T11:28:15.403112" +
           (site.isEmpty() ? QByteArray() : " SOCKS_USERNAME=\"" + site + "\" SOCKS_PASSWORD=\"a1b2\"") +
           "\r\n";
}

// Every reply in wire, as the control connection frames them, fed to the model.
void feed(NetworkModel& model, const QByteArray& wire) {
    // QVERIFY inside this helper returns only from feed, but the failure is still recorded against
    // the calling test.
    ControlReplyReader reader;
    QVERIFY(reader.feed(wire));
    while (auto reply = reader.next()) {
        // Replies starting with 650 are events and go through ControlLine::parse; every other
        // reply (250 answers, 552 errors) goes whole to handleInfo.
        if (reply->isEvent()) {
            const auto line = ControlLine::parse(reply->firstText());
            QVERIFY(line);
            model.handleEvent(*line, Now);
        } else
            model.handleInfo(*reply, Now);
    }
}

} // namespace

// Each slot makes its own NetworkModel, so no state passes from one test to the next.
class NetworkModelTest : public QObject {
    Q_OBJECT

private slots:
    void eachSiteShowsTheCircuitOfItsLatestStream() {
        NetworkModel model;
        // Stream 20 starts on circuit 0 and only later names circuit 5. Stream 22 has no
        // SOCKS_USERNAME and a DIR_FETCH purpose, so it must not become a row.
        feed(model, built(5, ExitA, "exit1", {}) + stream(20, "NEW", 0, "a.example.com:8080", "example.com") +
                        stream(20, "SENTCONNECT", 5, "a.example.com:8080", "example.com") +
                        stream(20, "SUCCEEDED", 5, "127.0.0.1:8080", "example.com") +
                        built(5, ExitA, "exit1", "example.com") + built(6, ExitB, "exit2", {}) +
                        stream(21, "SENTCONNECT", 6, "example.org:8080", "example.org") +
                        // Tor's own streams are no site.
                        "650 STREAM 22 SUCCEEDED 7 127.0.0.1.$" + ExitB + ".exit:5101 PURPOSE=DIR_FETCH\r\n" +
                        "650 STREAM_BW 20 95 1048800 2026-12-13T11:28:16.000000\r\n"
                        "650 STREAM_BW 21 90 2000 2026-12-13T11:28:16.000000\r\n" +
                        stream(20, "CLOSED", 5, "127.0.0.1:8080", "example.com") +
                        // The last bytes of a stream may be told after it closed.
                        "650 STREAM_BW 20 0 200 2026-12-13T11:28:17.000000\r\n");
        QList<CircuitTable::Row> rows = model.circuits().rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].site, QString("example.com"));
        QCOMPARE(rows[0].circuit, QByteArray("5"));
        QVERIFY(rows[0].built);
        QCOMPARE(rows[0].openStreams, 0);
        // The down count is 1048800 + 200 = 1049000, so the read reported after CLOSED still
        // counts. The up count is 95, taken from the first number of STREAM_BW.
        QCOMPARE(rows[0].down, 1049000u);
        QCOMPARE(rows[0].up, 95u);
        // TIME_CREATED ends in .403112, and the row keeps only whole seconds.
        QCOMPARE(rows[0].created, QDateTime(QDate(2026, 12, 13), QTime(11, 28, 15), Qt::UTC));
        QCOMPARE(rows[0].path.size(), 3);
        QCOMPARE(rows[0].path[0].nickname, QString("auth1"));
        QCOMPARE(rows[0].path[2].fingerprint, ExitA);
        QCOMPARE(rows[1].site, QString("example.org"));
        QCOMPARE(rows[1].path.last().nickname, QString("exit2"));
        // Stream 21 never closed, so it is still open, while stream 20's CLOSED took example.com
        // down to zero open streams.
        QCOMPARE(rows[1].openStreams, 1);

        // New Identity: the site's next stream goes over a new circuit, which its row then shows; the
        // old circuit closing takes nothing with it. A site whose circuit closed and which has no open
        // stream has no row.
        feed(model, "650 CIRC 8 LAUNCHED BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL "
                    "TIME_CREATED=2026-12-13T11:29:59.1\r\n" +
                        stream(23, "SENTCONNECT", 8, "a.example.com:8080", "example.com") +
                        built(8, ExitB, "exit2", {}) + "650 CIRC 5 CLOSED " + path(ExitA, "exit1") +
                        " REASON=FINISHED\r\n" + stream(21, "CLOSED", 6, "example.org:8080", "example.org") +
                        "650 CIRC 6 CLOSED REASON=FINISHED\r\n");
        // example.com moves to circuit 8. example.org loses its row, because circuit 6 and its
        // only stream are both closed.
        rows = model.circuits().rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].circuit, QByteArray("8"));
        QCOMPARE(rows[0].path.last().fingerprint, ExitB);
        // The bytes belong to the site, not the circuit, so closing circuit 5 leaves 1049000 in
        // place.
        QCOMPARE(rows[0].down, 1049000u);
    }

    void relaysAreLookedUpOnceAndNamed() {
        NetworkModel model;
        // Circuit 9's hop is not hex, so it gives no lookup: only the three real relays are asked
        // for, each once.
        feed(model, built(5, ExitA, "exit1", "example.com") +
                        "650 CIRC 9 BUILT $NOTHEX~odd BUILD_FLAGS=x\r\n" +
                        stream(30, "SENTCONNECT", 9, "odd.example:80", "odd.example"));
        QCOMPARE(model.takeLookups(Now),
                 (QList<QByteArray>{"ns/id/" + Guard, "ns/id/" + Middle, "ns/id/" + ExitA}));
        QVERIFY(model.takeLookups(Now).isEmpty());

        // The r line of the ns/id answer gives ExitA's address. The 552 for Guard is an error
        // reply, which lookupFailed then marks for a later retry.
        feed(model, "250+ns/id/" + ExitA +
                        "=\r\nr exit1 MzMzMzMzMzMzMzMzMzMzMzMzMzM 3J5/DPiN4x8iDaG7j9rtFEzr/Lw "
                        "2026-12-13 11:00:00 198.51.100.7 9001 0\r\ns Exit Fast Running Valid\r\n"
                        "w Bandwidth=20\r\n.\r\n250 OK\r\n"
                        "552 Unrecognized key \"ns/id/" +
                        Guard + "\"\r\n");
        model.lookupFailed("ns/id/" + Guard, Now);
        // Once ExitA's address is known, its country is asked for next, and Guard is not asked for
        // again yet.
        QCOMPARE(model.takeLookups(Now), QList<QByteArray>{"ip-to-country/198.51.100.7"});
        feed(model, "250-ip-to-country/198.51.100.7=de\r\n250 OK\r\n");
        const CircuitTable::Relay exit = model.circuits().rows().first().path.last();
        QCOMPARE(exit.address, QString("198.51.100.7"));
        QCOMPARE(NetworkModel::countryName(exit.country), QString("Germany"));
        QVERIFY(model.circuits().rows().first().path.first().address.isEmpty());
        // Guard is not retried one second before RetryAfter, is retried at RetryAfter, and is not
        // asked for again at twice that.
        QVERIFY(model.takeLookups(Now.addSecs(NetworkModel::RetryAfter - 1)).isEmpty());
        // The relay Tor did not know is asked for again, once, a while later.
        QCOMPARE(model.takeLookups(Now.addSecs(NetworkModel::RetryAfter)),
                 QList<QByteArray>{"ns/id/" + Guard});
        QVERIFY(model.takeLookups(Now.addSecs(NetworkModel::RetryAfter * 2)).isEmpty());
        // Tor says "??" for an address it has no country for (every loopback relay).
        QVERIFY(NetworkModel::countryName("??").isEmpty());
    }

    void trafficKeepsFiveMinutesOnTopOfTorsTotals() {
        NetworkModel model;
        // This BW arrives before Tor's totals are known, and the totals below show it is not added
        // to them.
        feed(model, "650 BW 5000 700\r\n");
        feed(model, "250-traffic/read=1000000\r\n250-traffic/written=30000\r\n250 OK\r\n");
        QByteArray seconds;
        for (int i = 1; i <= 300; ++i)
            seconds += "650 BW " + QByteArray::number(i) + " 1\r\n";
        // Sums of 1..300 give 45150, so down is 1000000 + 45150 and up is 30000 + 300. The
        // malformed "1x" line changes nothing. The oldest sample kept is the 1, so the earlier
        // 5000 has dropped out of the window.
        feed(model, seconds + "650 BW 1x 5\r\n");
        const TrafficHistory& traffic = model.traffic();
        QCOMPARE(traffic.samples().size(), TrafficHistory::Seconds);
        QCOMPARE(traffic.samples().first().down, 1u);
        QCOMPARE(traffic.current().down, 300u);
        QCOMPARE(traffic.peak(), 300u);
        QCOMPARE(traffic.totals().down, 1000000u + 300 * 301 / 2);
        QCOMPARE(traffic.totals().up, 30300u);

        // The value is scaled by 1024 and shown with three significant digits: 1536 is 1.5 KiB,
        // shown as "1.50 KiB".
        QCOMPARE(TrafficHistory::formatBytes(0), QString("0 B"));
        QCOMPARE(TrafficHistory::formatBytes(1536), QString("1.50 KiB"));
        QCOMPARE(TrafficHistory::formatBytes(50u << 20), QString("50.0 MiB"));
        QCOMPARE(TrafficHistory::formatBytes(3ull << 40), QString("3.00 TiB"));
    }

    void torStateFromItsAnswerAndEvents() {
        NetworkModel model;
        // mid(9) strips "650 CIRC " and chopped(2) strips CRLF, giving the bare "4 BUILT ..." form
        // of a circuit-status data line. Circuit 3 has no site, so only circuit 4 gives a row.
        feed(model, "250-version=0.4.7.13\r\n"
                    "250-status/bootstrap-phase=NOTICE BOOTSTRAP PROGRESS=100 TAG=done SUMMARY=\"Done\"\r\n"
                    "250-traffic/read=10\r\n250-traffic/written=20\r\n"
                    "250+circuit-status=\r\n" +
                        built(4, ExitA, "exit1", "example.net").mid(9, -1).chopped(2) +
                        "\r\n3 LAUNCHED BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL "
                        "TIME_CREATED=2026-12-13T11:29:00.0\r\n"
                        ".\r\n250 OK\r\n");
        QCOMPARE(model.tor().version, QString("0.4.7.13"));
        QCOMPARE(model.tor().bootstrap, 100);
        QCOMPARE(model.tor().bootstrapSummary, QString("Done"));
        QCOMPARE(model.circuits().rows().size(), 1);
        QCOMPARE(model.circuits().rows().first().site, QString("example.net"));

        // A later event overrides the earlier answer even when it lowers the progress.
        feed(model, "650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=75 "
                    "TAG=enough_dirinfo SUMMARY=\"Loaded enough directory info to build circuits\"\r\n");
        QCOMPARE(model.tor().bootstrap, 75);
    }
};

// No QApplication is made: the model is tested without any widgets.
QTEST_APPLESS_MAIN(NetworkModelTest)
#include "NetworkModelTest.moc"
