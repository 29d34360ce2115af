/*
 * Runs hostile proxy scripts through ProxyScript, which evaluates each one in a child process
 * under a run-time limit and a memory limit. It checks the error text, the time taken, that the
 * caller's event loop kept turning, and that every child process seen during the run is gone
 * afterwards. It also checks three further behaviours. shExpMatch answers at once where a regular
 * expression backtracks. A supplied clock, with its zone, reaches the time functions inside the
 * child. PacEvaluation::decodeResult rejects corrupted replies.
 */
#include "PacEvaluation.h"
#include "ProxyScript.h"
#include "ScriptProcesses.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <unistd.h>

// Scripts that never end, or eat memory, end with an error within their limit while the caller's
// event loop keeps running, and leave no process behind.
class ProxyScriptLimitsTest : public QObject {
    Q_OBJECT
private slots:
    void hostileScriptsEnd_data();
    void hostileScriptsEnd();
    void shellExpressionOverLongTextAnswers();
    void clockReachesTheScript();
    void unreadableResultsAreRefused_data();
    void unreadableResultsAreRefused();
};

void ProxyScriptLimitsTest::hostileScriptsEnd_data() {
    QTest::addColumn<QString>("script");
    // limit is the run time in milliseconds, and reason is the text errorText must end with.
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("reason");

    // Backtracking in the regular expression engine, which the engine's interrupt does not reach.
    QTest::newRow("regular expression")
        << "function FindProxyForURL(u, h) {\n"
           "  var many = /^[\\s\\S]*a[\\s\\S]*a[\\s\\S]*a[\\s\\S]*a[\\s\\S]*a[\\s\\S]*a[\\s\\S]*b$/;\n"
           "  return many.test(Array(3001).join('a')) ? 'PROXY 10.0.0.1:1' : 'DIRECT';\n"
           "}\n"
        << 2000 << "ran longer than 2000 ms and was stopped.";
    QTest::newRow("endless loop") << "while (true) {}\n"
                                  << 2000 << "ran longer than 2000 ms and was stopped.";
    // Ended by the memory limit long before the time limit.
    QTest::newRow("memory") << "var a = [];\n"
                               "for (;;) a.push({ n: a.length, s: 'x' + a.length });\n"
                            << 30000 << "crashed or used more than its 256 MB of memory.";
}

void ProxyScriptLimitsTest::hostileScriptsEnd() {
    QFETCH(QString, script);
    QFETCH(int, limit);
    QFETCH(QString, reason);
#if defined(__SANITIZE_ADDRESS__)
    if (qstrcmp(QTest::currentDataTag(), "memory") == 0)
        QSKIP("No memory limit is set beside the address sanitizer's shadow memory.");
#endif
    // Only the run-time limit is changed; the memory limit named in the last row's reason keeps
    // its default.
    ProxyScriptLimits limits;
    limits.runMilliseconds = limit;
    ProxyScript lookup(limits);

    int ticks = 0;
    QList<pid_t> children;
    QTimer tick;
    // The timer can fire only if run() spins an event loop while it waits. Each tick records the
    // test process's current children, which is how the script's process is caught while it still
    // exists.
    connect(&tick, &QTimer::timeout, this, [&] {
        ++ticks;
        for (const pid_t pid : ScriptProcesses::childrenOf(::getpid())) {
            if (!children.contains(pid))
                children << pid;
        }
    });
    tick.start(20);
    QElapsedTimer clock;
    clock.start();
    // A failed run gives a value that tests false and leaves the reason in errorText; the host is
    // passed only because FindProxyForURL takes one.
    QVERIFY(!lookup.run(script, ProxyScriptDestination, QStringLiteral("www.torproject.org")));
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(lookup.errorText().endsWith(reason), qPrintable(lookup.errorText()));
    // The bound is the limit capped at 5000, plus 10000 of slack: 12000 ms for the 2000 ms rows
    // and 15000 ms for the memory row. Since 15000 ms is well under that row's 30000 ms limit, the
    // memory row passes only if the memory limit ends it.
    QVERIFY2(elapsed < std::min(limit, 5000) + 10000, qPrintable(QString::number(elapsed)));
    QVERIFY2(ticks > 0, "the caller's event loop did not run while the script did");
    // At least one child must have been seen; otherwise the loop below would check nothing.
    QVERIFY(!children.isEmpty());
    for (const pid_t pid : children)
        QVERIFY2(!ScriptProcesses::isRunning(pid), qPrintable(QString::number(pid)));
}

// The pattern that backtracked for over a minute as a regular expression answers at once.
void ProxyScriptLimitsTest::shellExpressionOverLongTextAnswers() {
    ProxyScript lookup;
    // Uses the same 3000-character text and eight-star pattern as the regular expression row, this
    // time through shExpMatch. The text has no "b", so nothing matches and the answer is DIRECT.
    const auto answer = lookup.run(
        QStringLiteral("function FindProxyForURL(u, h) {\n"
                       "  return shExpMatch(Array(3001).join('a'), '*a*a*a*a*a*a*a*a*b') ? 'PROXY 10.0.0.1:1'"
                       " : 'DIRECT';\n"
                       "}\n"),
        ProxyScriptDestination, QStringLiteral("www.torproject.org"));
    QVERIFY2(answer, qPrintable(lookup.errorText()));
    QCOMPARE(*answer, QStringLiteral("DIRECT"));
}

// The time functions see the lookup's clock, with its zone, though the script runs elsewhere.
void ProxyScriptLimitsTest::clockReachesTheScript() {
    // Wednesday 01:30 two hours east of Greenwich: still Tuesday 23:30 in GMT.
    const QDateTime fixed(QDate(2025, 1, 1), QTime(1, 30, 15), QTimeZone(2 * 3600));
    // Default limits, with a clock that returns the fixed moment; each of the five checks below is
    // true only under that moment and its two-hour zone.
    ProxyScript lookup({}, [fixed] { return fixed; });
    const auto answer = lookup.run(
        QStringLiteral("function FindProxyForURL(u, h) {\n"
                       "  return [weekdayRange('WED'), weekdayRange('TUE', 'GMT'), timeRange(1, 30, 1, 31),\n"
                       "          dateRange(2025), dateRange(2024, 'GMT')].join(' ');\n"
                       "}\n"),
        ProxyScriptDestination, QStringLiteral("www.torproject.org"));
    QVERIFY2(answer, qPrintable(lookup.errorText()));
    QCOMPARE(*answer, QStringLiteral("true true true true true"));
}

// What the script's process writes back is read only when it is exactly one well-formed frame.
void ProxyScriptLimitsTest::unreadableResultsAreRefused_data() {
    QTest::addColumn<QByteArray>("bytes");
    // A valid DIRECT frame; the first two rows corrupt it by dropping its last byte and by adding
    // one.
    const QByteArray answer = PacEvaluation::encodeResult({QStringLiteral("DIRECT"), {}});
    QTest::newRow("cut short") << answer.chopped(1);
    QTest::newRow("trailing bytes") << answer + 'x';
    QTest::newRow("unknown tag") << QByteArray("X\0\0\0\1a", 6);
    QTest::newRow("length past the end") << QByteArray("A\xff\xff\xff\xff"
                                                       "DIRECT",
                                                       11);
    QTest::newRow("not UTF-8") << QByteArray("A\0\0\0\2\xc3(", 7);
    // The encoded result already carries MaxResultBytes characters and gets as many bytes again
    // appended, so the input is far over the size limit.
    QTest::newRow("too long") << PacEvaluation::encodeResult(
                                     {QString(), QString(PacEvaluation::MaxResultBytes, u'e')})
                                     .append(QByteArray(PacEvaluation::MaxResultBytes, 'e'));
}

void ProxyScriptLimitsTest::unreadableResultsAreRefused() {
    QFETCH(QByteArray, bytes);
    QVERIFY(!PacEvaluation::decodeResult(bytes));

    // A well-formed frame must still decode in every row, so each refusal is shown to come from
    // the bad bytes and not from a decoder that refuses everything.
    const auto direct =
        PacEvaluation::decodeResult(PacEvaluation::encodeResult({QStringLiteral("DIRECT"), {}}));
    QVERIFY(direct && direct->answer == QStringLiteral("DIRECT"));
}

QTEST_GUILESS_MAIN(ProxyScriptLimitsTest)
#include "ProxyScriptLimitsTest.moc"
