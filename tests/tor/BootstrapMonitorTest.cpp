/*
 * Checks the Bootstrap helpers that read the chunks of Tor's log output. readChunk turns one chunk
 * into a Reading: connected when a line tells that the bootstrap is done, and otherwise status and
 * progress. Those two come only from the chunk's first line, and only when that line is complete,
 * tagged [notice] and starting with 'Bootstrapped'. firstLine, statusText and percentOf are the
 * steps of that first-line reading, tested on their own. LastWarning collects lines across feeds
 * to name the warning that ended Tor.
 */
#include "BootstrapMonitor.h"

#include <QTest>

using Bootstrap::Reading;

// A line as Tor writes it: the 20-character time stamp, then the text.
static QString line(const QString& text, const QString& end = QStringLiteral("\n")) {
    // The stamp is exactly 20 characters, 'Dec 09 10:00:00.123 ' with its trailing blank, the
    // width firstLine cuts off; end lets a case use CR LF instead of a line feed.
    return QStringLiteral("Dec 09 10:00:00.123 ") + text + end;
}

class TestBootstrapMonitor : public QObject {
    Q_OBJECT

private slots:
    void progressFromTheFirstLine_data();
    void progressFromTheFirstLine();
    void success_data();
    void success();
    void chunksThatOnlyGoToTheLog_data();
    void chunksThatOnlyGoToTheLog();
    void firstLineCut();
    void percentage_data();
    void percentage();
    void theWarningThatEndedTor();
};

// Each row expects the status text of the first line, without its severity tag or a trailing
// carriage return, and the percentage read from that line.
void TestBootstrapMonitor::progressFromTheFirstLine_data() {
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("progress");

    QTest::newRow("0.4.x start") << line(QStringLiteral("[notice] Bootstrapped 0% (starting): Starting"))
                                 << QStringLiteral("Bootstrapped 0% (starting): Starting") << 0;
    QTest::newRow("one digit") << line(QStringLiteral(
                                      "[notice] Bootstrapped 5% (conn): Connecting to a relay"))
                               << QStringLiteral("Bootstrapped 5% (conn): Connecting to a relay") << 5;
    QTest::newRow("two digits")
        << line(QStringLiteral(
               "[notice] Bootstrapped 45% (requesting_descriptors): Asking for relay descriptors"))
        << QStringLiteral("Bootstrapped 45% (requesting_descriptors): Asking for relay descriptors") << 45;
    // The line ends in CR LF: the status must come without the '\r', and a status with no
    // parenthesized step name still gives 80.
    QTest::newRow("old format, CR LF: the carriage return is dropped")
        << line(QStringLiteral("[notice] Bootstrapped 80%: Connecting to the Tor network."),
                QStringLiteral("\r\n"))
        << QStringLiteral("Bootstrapped 80%: Connecting to the Tor network.") << 80;
    // Two complete lines: only the first sets status and progress, so 10 wins over the later 14.
    QTest::newRow("later lines are only logged")
        << line(QStringLiteral("[notice] Bootstrapped 10% (conn_done): Connected to a relay")) +
               line(QStringLiteral("[notice] Bootstrapped 14% (handshake): Handshaking with a relay"))
        << QStringLiteral("Bootstrapped 10% (conn_done): Connected to a relay") << 10;
    // The first line's line feed comes before the cut, so that line is complete; the unfinished
    // second line is ignored.
    QTest::newRow("a line split at the chunk's end still counts when its line feed came")
        << line(
               QStringLiteral("[notice] Bootstrapped 50% (loading_descriptors): Loading relay descriptors")) +
               QStringLiteral("Dec 09 10:00:01.000 [notice] Bootstr")
        << QStringLiteral("Bootstrapped 50% (loading_descriptors): Loading relay descriptors") << 50;
}

void TestBootstrapMonitor::progressFromTheFirstLine() {
    QFETCH(QString, chunk);
    QFETCH(QString, status);
    QFETCH(int, progress);
    const Reading reading = Bootstrap::readChunk(chunk);
    QVERIFY(!reading.connected);
    QCOMPARE(reading.status, std::optional<QString>(status));
    QCOMPARE(reading.progress, std::optional<int>(progress));
}

// Each row must read as connected, and a connected reading carries neither status nor progress,
// even when the first line is itself a bootstrap line.
void TestBootstrapMonitor::success_data() {
    QTest::addColumn<QString>("chunk");

    QTest::newRow("0.4.x done line first") << line(QStringLiteral("[notice] Bootstrapped 100% (done): Done"));
    QTest::newRow("0.4.x done line after others")
        << line(QStringLiteral("[notice] Bootstrapped 95% (circuit_create): Establishing a Tor circuit")) +
               line(QStringLiteral("[notice] Bootstrapped 100% (done): Done"));
    // The 100% done line has no line feed yet and still counts, unlike the progress rows, which
    // need a complete first line.
    QTest::newRow("0.4.x done line without its line feed yet")
        << line(QStringLiteral("[notice] Bootstrapped 90% (ap_handshake_done): Handshake finished")) +
               QStringLiteral("Dec 09 10:00:01.000 [notice] Bootstrapped 100% (done)");
    QTest::newRow("old done message in a later line")
        << line(QStringLiteral("[notice] Bootstrapped 85%: Finishing handshake with first hop.")) +
               line(QStringLiteral("[notice] Bootstrapped 100%: Done."), QStringLiteral("\r\n"));
    // The circuit message counts at any position, even in a chunk with no time stamp and no line
    // feed.
    QTest::newRow("old circuit message anywhere") << QStringLiteral(
        "xx Tor has successfully opened a circuit. Looks like client functionality is working.");
    // A [notice] first line at 100% counts whatever text follows the percentage.
    QTest::newRow("first line at 100% with another description")
        << line(QStringLiteral("[notice] Bootstrapped 100%: Something else"));
}

void TestBootstrapMonitor::success() {
    QFETCH(QString, chunk);
    const Reading reading = Bootstrap::readChunk(chunk);
    QVERIFY(reading.connected);
    QVERIFY(!reading.status);
    QVERIFY(!reading.progress);
}

// None of these rows may give a status, a progress or connected.
void TestBootstrapMonitor::chunksThatOnlyGoToTheLog_data() {
    QTest::addColumn<QString>("chunk");

    QTest::newRow("empty") << QString();
    QTest::newRow("no line feed") << QStringLiteral(
        "Dec 09 10:00:00.123 [notice] Bootstrapped 5% (conn): Connecting");
    // The first line is empty, so the bootstrap line after it is never read.
    QTest::newRow("empty first line")
        << QStringLiteral("\n") + line(QStringLiteral("[notice] Bootstrapped 5% (conn): x"));
    // A first line of exactly 20 characters leaves nothing once the stamp is cut.
    QTest::newRow("first line no longer than the time stamp")
        << QStringLiteral("Dec 09 10:00:00.123 \n") +
               line(QStringLiteral("[notice] Bootstrapped 5% (conn): x"));
    QTest::newRow("bootstrap line not first")
        << line(QStringLiteral("[notice] Tor 0.4.9.11 running on Linux")) +
               line(QStringLiteral("[notice] Bootstrapped 0% (starting): Starting"));
    QTest::newRow("other severity") << line(QStringLiteral("[warn] Bootstrapped 5% (conn): x"));
    QTest::newRow("wrong case") << line(QStringLiteral("[notice] bootstrapped 5% (conn): x"));
    QTest::newRow("startup failure of the runner") << QStringLiteral("Tor startup failed !");
    // The severity must be [notice]: a [warn] line counts neither as progress nor, at 100%, as
    // done.
    QTest::newRow("100% not preceded by the notice tag")
        << line(QStringLiteral("[warn] Bootstrapped 100% (done): Done"));
}

void TestBootstrapMonitor::chunksThatOnlyGoToTheLog() {
    QFETCH(QString, chunk);
    const Reading reading = Bootstrap::readChunk(chunk);
    QVERIFY(!reading.connected);
    QVERIFY(!reading.status);
    QVERIFY(!reading.progress);
}

// firstLine drops the first 20 characters and returns the text up to the first line feed, keeping
// a '\r'. 21 characters then '\n' leave '1', 20 leave an empty string, and text with no line feed
// also gives empty. statusText then removes the '[notice] ' tag and a trailing '\r'.
void TestBootstrapMonitor::firstLineCut() {
    QCOMPARE(Bootstrap::firstLine(line(QStringLiteral("[notice] x"))), QStringLiteral("[notice] x"));
    QCOMPARE(Bootstrap::firstLine(line(QStringLiteral("[notice] x"), QStringLiteral("\r\n"))),
             QStringLiteral("[notice] x\r"));
    QCOMPARE(Bootstrap::firstLine(QStringLiteral("123456789012345678901\n")), QStringLiteral("1"));
    QCOMPARE(Bootstrap::firstLine(QStringLiteral("12345678901234567890\n")), QString());
    QCOMPARE(Bootstrap::firstLine(QStringLiteral("short")), QString());
    QCOMPARE(Bootstrap::statusText(QStringLiteral("[notice] Bootstrapped 5% (conn): Connecting to a relay")),
             QStringLiteral("Bootstrapped 5% (conn): Connecting to a relay"));
    QCOMPARE(Bootstrap::statusText(QStringLiteral("[notice] Bootstrapped 5%: a\r")),
             QStringLiteral("Bootstrapped 5%: a"));
}

// percentOf reads the two characters right before the first '%'. When that '%' is missing or sits
// at index 0 or 1, it reads the first two characters instead. They must be two digits, or a blank
// then a digit.
void TestBootstrapMonitor::percentage_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<int>>("percent");

    QTest::newRow("blank and digit") << QStringLiteral("[notice] Bootstrapped 5% (conn)")
                                     << std::optional<int>(5);
    QTest::newRow("two digits") << QStringLiteral("[notice] Bootstrapped 45% (x)") << std::optional<int>(45);
    // 'x 100% y' gives the two characters '00', hence 0, not 100.
    QTest::newRow("only the two characters in front count")
        << QStringLiteral("x 100% y") << std::optional<int>(0);
    QTest::newRow("first percent sign counts") << QStringLiteral("a 7% b 99%") << std::optional<int>(7);
    // '%' at index 1: the first two characters are '4%', not a number, so there is no value; '%12'
    // likewise reads '%1'.
    QTest::newRow("percent too early: the first two characters")
        << QStringLiteral("4%2") << std::optional<int>();
    QTest::newRow("percent at the start: the first two characters")
        << QStringLiteral("%12") << std::optional<int>();
    // No '%' at all: the first two characters '12' give 12.
    QTest::newRow("no percent: the first two characters") << QStringLiteral("12 x") << std::optional<int>(12);
    QTest::newRow("not a number") << QStringLiteral("[notice] Bootstrapped x%") << std::optional<int>();
    // '-5', two blanks and '5 ' are refused; only ' 5' or two digits pass.
    QTest::newRow("sign is not a number") << QStringLiteral("a -5%") << std::optional<int>();
    QTest::newRow("two blanks") << QStringLiteral("a  %") << std::optional<int>();
    QTest::newRow("digit then blank") << QStringLiteral("a 5 %") << std::optional<int>();
}

void TestBootstrapMonitor::percentage() {
    QFETCH(QString, line);
    QFETCH(std::optional<int>, percent);
    QCOMPARE(Bootstrap::percentOf(line), percent);
}

// LastWarning takes text in pieces and joins a line cut between feeds before judging it. The bind
// warning replaces the earlier root warning and wins over the later config summary and [err]
// lines. It comes back without its time stamp or CR LF.
void TestBootstrapMonitor::theWarningThatEndedTor() {
    // Port 9050 taken, as Tor 0.4.9 tells it, with a line split between two reads.
    Bootstrap::LastWarning taken;
    taken.feed(u"Dec 10 11:00:00.000 [warn] You are running Tor as root. You don't need to.\n"
               "Dec 10 11:00:00.001 [notice] Bootstrapped 0% (starting): Starting\n"
               "Dec 10 11:00:00.002 [warn] Could not bind to 127.0.0.1:9050: Address alr");
    taken.feed(u"eady in use. Is Tor already running?\r\n"
               "Dec 10 11:00:00.003 [notice] Closing partially-constructed listeners\n"
               "Dec 10 11:00:00.004 [warn] Failed to parse/validate config: Failed to bind one of the "
               "listener ports.\n"
               "Dec 10 11:00:00.005 [err] Reading config failed--see warnings above.\n");
    QCOMPARE(taken.line(),
             QStringLiteral(
                 "[warn] Could not bind to 127.0.0.1:9050: Address already in use. Is Tor already running?"));

    // A bad option: the summary is all there is.
    Bootstrap::LastWarning option;
    option.feed(
        u"Dec 10 11:00:00.000 [warn] Failed to parse/validate config: Unknown option 'Foo'.  Failing.\n"
        "Dec 10 11:00:00.001 [err] Reading config failed--see warnings above.\n");
    // With no more specific warning before it, the config summary itself is the answer, and the
    // [err] line after it is still passed over.
    QCOMPARE(option.line(),
             QStringLiteral("[warn] Failed to parse/validate config: Unknown option 'Foo'.  Failing."));

    // Warnings the bootstrap went past did not end Tor; a later one did.
    Bootstrap::LastWarning later;
    later.feed(u"Dec 10 11:00:00.000 [warn] The HTTPProxy option is deprecated\n"
               "Dec 10 11:00:01.000 [notice] Bootstrapped 100% (done): Done\n");
    // A warning followed by the 100% line gives an empty result.
    QCOMPARE(later.line(), QString());
    later.feed(u"Dec 10 11:05:00.000 [err] Something broke\n");
    // After the bootstrap, a new [err] line is taken up.
    QCOMPARE(later.line(), QStringLiteral("[err] Something broke"));
    // The severity must be Tor's own, right after the time stamp, not words inside a message.
    later.feed(u"Dec 10 11:05:01.000 [notice] a relay said \"[warn] nonsense\" to us\n");
    // A [notice] line quoting '[warn]' does not replace it; only the tag right after the stamp
    // counts.
    QCOMPARE(later.line(), QStringLiteral("[err] Something broke"));
}

QTEST_APPLESS_MAIN(TestBootstrapMonitor)
#include "BootstrapMonitorTest.moc"
