// Tor's bridge and transport warnings in plain words, from lines as Tor 0.4.9 writes them.
#include "TorWarnings.h"

#include <QTest>

// Data-driven QtTest cases: each _data slot adds columns and named rows, and the slot of the same
// name without _data runs once per row, fetching the row's values.
class TorWarningsTest : public QObject {
    Q_OBJECT

private slots:
    void warningsInPlainWords_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("words");
        // Most rows put this time stamp in front of Tor's line, so the expected words show that
        // the stamp never reaches the sentence; the "without time stamp" row covers a bare line.
        const QString at = "Dec 10 11:53:56.000 ";

        // The expected sentence keeps only the program's file name, not its folder, and carries
        // the status code into the parentheses.
        QTest::newRow("transport program exits")
            << at + "[warn] Managed proxy \"/usr/bin/obfs4proxy\" having PID 11542 terminated with status "
                    "code 1"
            << "The bridge transport program obfs4proxy stopped (status 1).";
        // A program name of "N/A" is expected to give the nameless wording rather than the name.
        QTest::newRow("program of unknown name exits")
            << at + "[warn] Managed proxy \"N/A\" having PID 15405 terminated with status code 1"
            << "A bridge transport program stopped (status 1).";
        QTest::newRow("transport program dies")
            << at + "[warn] Managed proxy at '/usr/bin/obfs4proxy' died in state Accepting methods"
            << "The bridge transport program obfs4proxy stopped.";
        // A missing executable and a launch failure are expected to give the same sentence.
        QTest::newRow("program missing") << at + "[warn] Could not launch managed proxy executable at "
                                                 "'/opt/pt/obfs4proxy' ('No such file or directory')."
                                         << "The bridge transport program obfs4proxy could not be started.";
        QTest::newRow("launch failed")
            << at + "[warn] Managed proxy at '/opt/pt/obfs4proxy' failed at launch."
            << "The bridge transport program obfs4proxy could not be started.";
        // Tor's parenthesised reason is expected to pass through unchanged.
        QTest::newRow("transport refuses the parent proxy")
            << at + "[warn] Managed proxy failed to configure the pluggable transport's outgoing proxy. "
                    "(proxy is not supported)"
            << "The bridge transport cannot use the parent proxy (proxy is not supported).";
        QTest::newRow("configuration protocol")
            << at + "[warn] Managed proxy at '/usr/bin/snowflake-client' failed the configuration protocol "
                    "and will be destroyed."
            << "The bridge transport program snowflake-client failed to set up.";
        QTest::newRow("transport not running")
            << at + "[warn] Can't use bridge at [scrubbed]: there is no configured transport called "
                    "\"snowflake\"."
            << "A bridge is not used: its snowflake transport is not running.";
        // A scrubbed address gives "A bridge"; the next row shows that a visible address is named
        // in the sentence instead.
        QTest::newRow("excluded, address scrubbed")
            << at + "[warn] Not using bridge at [scrubbed]: it is in ExcludeNodes."
            << "A bridge is not used: it lies in an excluded country (cn, hk, mo).";
        QTest::newRow("excluded, address shown")
            << at + "[warn] Not using bridge at 192.0.2.7: it is in ExcludeNodes."
            << "Bridge 192.0.2.7 is not used: it lies in an excluded country (cn, hk, mo).";
        // The address comes from the "with" part and the reason from the quoted text; the RSA_ID
        // in between is not expected in the sentence.
        QTest::newRow("transport cannot reach the bridge")
            << at + "[warn] Proxy Client: unable to connect OR connection (handshaking (proxy)) with "
                    "127.0.0.1:1 "
                    "ID=<none> RSA_ID=0123456789ABCDEF0123456789ABCDEF01234567 (\"general SOCKS server "
                    "failure\")"
            << "The transport cannot reach bridge 127.0.0.1:1 (general SOCKS server failure).";
        // The bridge is taken from the "at" address at the end and the reason from the text before
        // the first semicolon.
        QTest::newRow("bridge refuses") << at + "[warn] Problem bootstrapping. Stuck at 5% (conn): "
                                                "Connecting to a relay. (Connection refused; "
                                                "CONNECTREFUSED; count 1; recommendation warn; host "
                                                "0123456789ABCDEF0123456789ABCDEF01234567 at 127.0.0.1:1)"
                                        << "Bridge 127.0.0.1:1 cannot be reached: Connection refused.";
        QTest::newRow("parent proxy down") << at + "[warn] The connection to the HTTP proxy server at "
                                                   "127.0.0.1:3199 just failed. Make sure that the "
                                                   "proxy server is up and running."
                                           << "The parent proxy 127.0.0.1:3199 cannot be reached.";
        // Neither the status code nor Tor's reason appear in the expected sentence.
        QTest::newRow("login refused") << at + "[warn] The https proxy sent back an unexpected status code "
                                               "407 (\"Proxy Authentication Required\"). Closing."
                                       << "The parent proxy refused the login.";
        QTest::newRow("without time stamp")
            << "[warn] Not using bridge at [scrubbed]: it is in ExcludeNodes."
            << "A bridge is not used: it lies in an excluded country (cn, hk, mo).";
    }

    void warningsInPlainWords() {
        QFETCH(QString, line);
        // value_or turns an empty result into "(nothing)", so a line that yields no words fails
        // the row with a readable actual value.
        QTEST(TorWarnings::plainWords(line).value_or("(nothing)"), "words");
    }

    void otherLinesHaveNoWords_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("progress")
            << "Dec 10 11:55:01.000 [notice] Bootstrapped 1% (conn_pt): Connecting to pluggable transport";
        QTest::newRow("other warning")
            << "Dec 10 11:53:56.000 [warn] You are running Tor as root. You don't need to.";
        // Same words as a translated warning but at notice level: the level, not only the text,
        // decides whether there are plain words.
        QTest::newRow("notice with the same words")
            << "Dec 10 11:53:56.000 [notice] Not using bridge at [scrubbed]: it is in ExcludeNodes.";
        // A "Stuck" line without the "host ... at" part is expected to yield nothing.
        QTest::newRow("stuck without a host")
            << "Dec 10 11:55:21.000 [warn] Problem bootstrapping. Stuck at 10% (conn_done): Connected to a "
               "relay. (DONE; DONE; count 1)";
        // Empty input yields an empty result.
        QTest::newRow("empty") << "";
    }

    // Each row passes only if plainWords gives an empty optional for that line.
    void otherLinesHaveNoWords() {
        QFETCH(QString, line);
        QVERIFY(!TorWarnings::plainWords(line));
    }

    // The chunk mixes "\n" and "\r\n" line ends; its second warning would also translate, so the
    // expected result shows that the first matching line wins.
    void firstWarningOfAChunkCounts() {
        const QString chunk = "Dec 10 11:55:29.000 [notice] Bootstrapped 0% (starting): Starting\n"
                              "Dec 10 11:55:29.000 [warn] Managed proxy failed to configure the pluggable "
                              "transport's outgoing proxy. (proxy is not supported)\r\n"
                              "Dec 10 11:55:29.000 [warn] Managed proxy at '/usr/bin/snowflake-client' "
                              "failed the configuration protocol and will be destroyed.\n";
        QCOMPARE(TorWarnings::firstInChunk(chunk).value_or("(nothing)"),
                 QString("The bridge transport cannot use the parent proxy (proxy is not supported)."));
        // A chunk without any warning line gives an empty result.
        QVERIFY(!TorWarnings::firstInChunk(
            "Dec 10 11:55:29.000 [notice] Bootstrapped 0% (starting): Starting\n"));
    }

    // Plain words only for an attempt with bridges; Tor's own message otherwise.
    void whatAnAttemptShows() {
        const QString bridge = "[warn] Not using bridge at [scrubbed]: it is in ExcludeNodes.";
        const QString other = "[err] Could not bind to 127.0.0.1:9050: Address already in use.";
        QCOMPARE(TorWarnings::exitReason(bridge, true),
                 QString("A bridge is not used: it lies in an excluded country (cn, hk, mo)."));
        // Without bridges, Tor's own text comes back with the "[warn] " tag removed.
        QCOMPARE(TorWarnings::exitReason(bridge, false),
                 QString("Not using bridge at [scrubbed]: it is in ExcludeNodes."));
        // Even with bridges, a line that has no plain words falls back to Tor's text without its
        // "[err] " tag.
        QCOMPARE(TorWarnings::exitReason(other, true),
                 QString("Could not bind to 127.0.0.1:9050: Address already in use."));
        const QString chunk = "Dec 10 11:53:56.000 " + bridge + "\n";
        // statusOfChunk gives a result for this chunk only when bridges are in use.
        QVERIFY(TorWarnings::statusOfChunk(chunk, true));
        QVERIFY(!TorWarnings::statusOfChunk(chunk, false));
    }
};

// Generates main, which creates the application object and runs every private slot of
// TorWarningsTest in order.
QTEST_MAIN(TorWarningsTest)
#include "TorWarningsTest.moc"
