/*
 * Evaluates the PAC helper functions that PacFunctions installs into a QJSEngine, one JavaScript
 * expression per data row, and compares both the result's JavaScript type and its value with the
 * row. A new engine and helper set is built for every row around a clock that always returns the
 * same moment. Because that moment falls on different weekdays, days and hours locally and in GMT,
 * each "GMT" argument visibly changes the answer. shellExpressionMatches is also checked directly
 * against equivalent regular expressions. Two tests step outside the fixed clock: realClock uses
 * the real time, and lookupsEndAtDeadline uses an expired name-lookup deadline.
 */
#include "PacFunctions.h"

#include <QJSEngine>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

// The helpers are checked against the examples of the classic PAC documentation, at a fixed time:
// Wednesday 1 January 2025, 01:30:15 local time two hours east of Greenwich, which is still
// Tuesday 31 December 2024, 23:30:15 in GMT, so every "GMT" variant differs from the local one.
class PacFunctionsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void hostNames_data();
    void hostNames();
    void addresses_data();
    void addresses();
    void shellExpressions_data();
    void shellExpressions();
    void shellExpressionsAgreeWithRegularExpressions();
    void weekdays_data();
    void weekdays();
    void dates_data();
    void dates();
    void times_data();
    void times();
    void realClock();
    void lookupsEndAtDeadline();

private:
    static void addColumns();
    void check();

    // Created in init and dropped in cleanup, so globals a script leaves behind never reach the
    // next row.
    std::unique_ptr<QJSEngine> m_engine;
    std::unique_ptr<PacFunctions> m_helpers;
};

void PacFunctionsTest::init() {
    // The offset zone puts local time two hours ahead of GMT; the lambda hands the helpers this
    // same moment on every call.
    const QDateTime fixed(QDate(2025, 1, 1), QTime(1, 30, 15), QTimeZone(2 * 3600));
    m_engine = std::make_unique<QJSEngine>();
    m_helpers = std::make_unique<PacFunctions>([fixed] { return fixed; });
    // A failed install fails the row here, before its expression is evaluated.
    QVERIFY(m_helpers->install(*m_engine));
}

void PacFunctionsTest::cleanup() {
    m_engine.reset();
    m_helpers.reset();
}

// Shared table layout: expected is a QVariant so one column can hold null, a bool, a number or a
// string.
void PacFunctionsTest::addColumns() {
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QVariant>("expected");
}

// A script error fails first, with its message. The JavaScript type is then checked before the
// value: a null QVariant demands JavaScript null, a bool demands a boolean, a double a number, and
// anything else a string. This stops, for example, the string "true" or the number 0 from passing
// as a boolean.
void PacFunctionsTest::check() {
    QFETCH(QString, expression);
    QFETCH(QVariant, expected);
    const QJSValue value = m_engine->evaluate(expression);
    QVERIFY2(!value.isError(), qPrintable(value.toString()));
    if (expected.isNull()) {
        QVERIFY2(value.isNull(), qPrintable(value.toString()));
    } else if (expected.typeId() == QMetaType::Bool) {
        QVERIFY2(value.isBool(), qPrintable(value.toString()));
        QCOMPARE(value.toBool(), expected.toBool());
    } else if (expected.typeId() == QMetaType::Double) {
        QVERIFY2(value.isNumber(), qPrintable(value.toString()));
        QCOMPARE(value.toNumber(), expected.toDouble());
    } else {
        QVERIFY2(value.isString(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), expected.toString());
    }
}

void PacFunctionsTest::hostNames_data() {
    addColumns();
    QTest::newRow("plain") << "isPlainHostName('www')" << QVariant(true);
    QTest::newRow("qualified not plain") << "isPlainHostName('www.netscape.com')" << QVariant(false);
    // "::1" has no dot yet is not plain, so the check is more than a search for dots.
    QTest::newRow("IPv6 literal not plain") << "isPlainHostName('::1')" << QVariant(false);

    QTest::newRow("in domain") << "dnsDomainIs('www.netscape.com', '.netscape.com')" << QVariant(true);
    QTest::newRow("plain name not in domain") << "dnsDomainIs('www', '.netscape.com')" << QVariant(false);
    QTest::newRow("other domain") << "dnsDomainIs('www.mcom.com', '.netscape.com')" << QVariant(false);
    // A domain longer than the host cannot be its suffix.
    QTest::newRow("domain longer than host") << "dnsDomainIs('com', '.netscape.com')" << QVariant(false);

    QTest::newRow("exact") << "localHostOrDomainIs('www.netscape.com', 'www.netscape.com')" << QVariant(true);
    // An unqualified host matches when it equals the pattern's first label; a partly qualified
    // host must equal the whole pattern, as the last row of this group shows.
    QTest::newRow("unqualified match") << "localHostOrDomainIs('www', 'www.netscape.com')" << QVariant(true);
    QTest::newRow("domain mismatch") << "localHostOrDomainIs('www.mcom.com', 'www.netscape.com')"
                                     << QVariant(false);
    QTest::newRow("host mismatch") << "localHostOrDomainIs('home.netscape.com', 'www.netscape.com')"
                                   << QVariant(false);
    QTest::newRow("partial qualification")
        << "localHostOrDomainIs('www.netscape', 'www.netscape.com')" << QVariant(false);

    QTest::newRow("levels plain") << "dnsDomainLevels('www')" << QVariant(0.0);
    QTest::newRow("levels two") << "dnsDomainLevels('www.netscape.com')" << QVariant(2.0);
    QTest::newRow("levels empty") << "dnsDomainLevels('')" << QVariant(0.0);
}

void PacFunctionsTest::hostNames() {
    check();
}

void PacFunctionsTest::addresses_data() {
    addColumns();
    QTest::newRow("resolve literal") << "dnsResolve('127.0.0.1')" << QVariant("127.0.0.1");
    QTest::newRow("resolve localhost") << "dnsResolve('localhost')" << QVariant("127.0.0.1");
    // dnsResolve answers only with an IPv4 address; when there is none it returns JavaScript null,
    // which check demands for a null QVariant.
    QTest::newRow("resolve IPv6 literal gives no IPv4")
        << "dnsResolve('::1')" << QVariant::fromValue(nullptr);
    QTest::newRow("resolve empty") << "dnsResolve('')" << QVariant::fromValue(nullptr);
    QTest::newRow("resolvable localhost") << "isResolvable('localhost')" << QVariant(true);
    QTest::newRow("resolvable empty") << "isResolvable('')" << QVariant(false);
    // Checked by shape only, since the machine's own address varies.
    QTest::newRow("my address is IPv4")
        << "/^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(myIpAddress())" << QVariant(true);

    QTest::newRow("convert") << "convert_addr('104.16.41.2')" << QVariant(1745889538.0);
    // The four octets form one unsigned 32-bit number with the first octet highest, so all ones
    // gives 4294967295, which is 2^32 − 1, and not −1.
    QTest::newRow("convert all ones unsigned") << "convert_addr('255.255.255.255')" << QVariant(4294967295.0);

    QTest::newRow("exact host mask") << "isInNet('198.95.249.79', '198.95.249.79', '255.255.255.255')"
                                     << QVariant(true);
    QTest::newRow("exact host mask other")
        << "isInNet('198.95.249.78', '198.95.249.79', '255.255.255.255')" << QVariant(false);
    QTest::newRow("class B") << "isInNet('198.95.6.8', '198.95.0.0', '255.255.0.0')" << QVariant(true);
    QTest::newRow("class B other") << "isInNet('198.96.6.8', '198.95.0.0', '255.255.0.0')" << QVariant(false);
    QTest::newRow("odd mask in") << "isInNet('10.0.0.130', '10.0.0.128', '255.255.255.192')"
                                 << QVariant(true);
    QTest::newRow("odd mask out") << "isInNet('10.0.0.200', '10.0.0.128', '255.255.255.192')"
                                  << QVariant(false);
    // A zero mask clears every bit, so any host matches.
    QTest::newRow("empty mask matches all") << "isInNet('10.1.2.3', '0.0.0.0', '0.0.0.0')" << QVariant(true);
    // A host name is resolved before masking.
    QTest::newRow("name resolved") << "isInNet('localhost', '127.0.0.0', '255.0.0.0')" << QVariant(true);
    QTest::newRow("name resolved other net")
        << "isInNet('localhost', '10.0.0.0', '255.0.0.0')" << QVariant(false);
    // A malformed mask or pattern yields false, not a script error.
    QTest::newRow("malformed mask") << "isInNet('10.1.2.3', '10.0.0.0', '255.0.0')" << QVariant(false);
    QTest::newRow("malformed pattern") << "isInNet('10.1.2.3', '10.0.0.300', '255.0.0.0')" << QVariant(false);
}

void PacFunctionsTest::addresses() {
    check();
}

void PacFunctionsTest::shellExpressions_data() {
    addColumns();
    QTest::newRow("doc example") << "shExpMatch('http://home.netscape.com/people/ari/index.html', '*/ari/*')"
                                 << QVariant(true);
    QTest::newRow("doc counterexample")
        << "shExpMatch('http://home.netscape.com/people/montulli/index.html', '*/ari/*')" << QVariant(false);
    QTest::newRow("subdomain") << "shExpMatch('www.example.com', '*.example.com')" << QVariant(true);
    // "*" matches any run of characters, even none, but the literal dot that follows it must still
    // be present.
    QTest::newRow("star needs the dot") << "shExpMatch('example.com', '*.example.com')" << QVariant(false);
    // The pattern has to cover the whole text, not just a prefix or a substring.
    QTest::newRow("whole text") << "shExpMatch('www.example.com.evil', '*.example.com')" << QVariant(false);
    QTest::newRow("question mark one") << "shExpMatch('a.b', 'a?b')" << QVariant(true);
    QTest::newRow("question mark not none") << "shExpMatch('ab', 'a?b')" << QVariant(false);
    QTest::newRow("dot is literal") << "shExpMatch('axb', 'a.b')" << QVariant(false);
    // Only "*" and "?" are special; regular expression metacharacters and the backslash match
    // themselves.
    QTest::newRow("regex characters literal")
        << "shExpMatch('a+(b)[c]{1}$^|', 'a+(b)[c]{1}$^|')" << QVariant(true);
    QTest::newRow("plus not repetition") << "shExpMatch('aab', 'a+b')" << QVariant(false);
    QTest::newRow("backslash literal") << "shExpMatch('a\\\\b', 'a\\\\b')" << QVariant(true);
    QTest::newRow("case matters") << "shExpMatch('ABC', 'abc')" << QVariant(false);
    QTest::newRow("star matches empty") << "shExpMatch('', '*')" << QVariant(true);
    // "*" also crosses a newline, unlike ".*" in a default regular expression.
    QTest::newRow("star across lines") << "shExpMatch('a\\nb', 'a*b')" << QVariant(true);
    // A backtracking regular expression takes very long on this text and pattern (see
    // ProxyScriptLimitsTest), so this row finishes in reasonable time only if the matcher avoids
    // that backtracking.
    QTest::newRow("many stars, long text, match")
        << "shExpMatch(Array(3001).join('a') + 'b', '*a*a*a*a*a*a*a*a*b')" << QVariant(true);
}

void PacFunctionsTest::shellExpressions() {
    check();
}

// Every pattern of up to four characters from "a", "b", "*" and "?" against every text of up to four
// from "a" and "b" matches as the same pattern written as a regular expression.
void PacFunctionsTest::shellExpressionsAgreeWithRegularExpressions() {
    // Builds every word over the alphabet up to the given length, breadth first. Each word shorter
    // than the limit appends its one-letter extensions to the list while the list is being walked.
    // An index loop is used because a range-for would be invalidated by those appends. From "ab"
    // and 4 this gives 1 + 2 + 4 + 8 + 16 = 31 words.
    const auto words = [](const QString& alphabet, int longest) {
        QStringList all{QString()};
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].size() < longest) {
                for (const QChar c : alphabet)
                    all << all[i] + c;
            }
        }
        return all;
    };
    const QStringList texts = words(QStringLiteral("ab"), 4);
    // There are 1 + 4 + 16 + 64 + 256 = 341 patterns over "ab*?", each tried against all 31 texts.
    for (const QString& pattern : words(QStringLiteral("ab*?"), 4)) {
        QString source = pattern;
        // "*" becomes ".*" and "?" becomes "."; the letters need no escaping. anchoredPattern then
        // forces a whole-text match, as shExpMatch requires.
        source.replace(u'*', QStringLiteral(".*")).replace(u'?', u'.');
        const QRegularExpression expression(QRegularExpression::anchoredPattern(source));
        for (const QString& text : texts)
            QVERIFY2(shellExpressionMatches(text, pattern) == expression.match(text).hasMatch(),
                     qPrintable(text + u' ' + pattern));
    }
}

void PacFunctionsTest::weekdays_data() {
    addColumns();
    // Locally the clock reads Wednesday and in GMT Tuesday, so adding "GMT" flips these rows; day
    // names match in any case.
    QTest::newRow("today") << "weekdayRange('WED')" << QVariant(true);
    QTest::newRow("today lower case") << "weekdayRange('wed')" << QVariant(true);
    QTest::newRow("today in GMT is Tuesday") << "weekdayRange('WED', 'GMT')" << QVariant(false);
    QTest::newRow("Tuesday in GMT") << "weekdayRange('TUE', 'GMT')" << QVariant(true);
    QTest::newRow("working week") << "weekdayRange('MON', 'FRI')" << QVariant(true);
    QTest::newRow("week end") << "weekdayRange('SAT', 'SUN')" << QVariant(false);
    QTest::newRow("ends today") << "weekdayRange('SUN', 'WED')" << QVariant(true);
    // A range whose start comes after its end wraps over the end of the week. THU to TUE covers
    // Thursday through Tuesday and leaves out only Wednesday, so it fails locally but holds in
    // GMT.
    QTest::newRow("wraps past today") << "weekdayRange('THU', 'TUE')" << QVariant(false);
    QTest::newRow("wraps to Tuesday in GMT") << "weekdayRange('THU', 'TUE', 'GMT')" << QVariant(true);
    QTest::newRow("wraps to today") << "weekdayRange('FRI', 'WED')" << QVariant(true);
    // An unknown name, no argument or three day names all give false, not an error.
    QTest::newRow("unknown day") << "weekdayRange('XYZ')" << QVariant(false);
    QTest::newRow("no day") << "weekdayRange()" << QVariant(false);
    QTest::newRow("too many") << "weekdayRange('MON', 'TUE', 'WED')" << QVariant(false);
}

void PacFunctionsTest::weekdays() {
    check();
}

void PacFunctionsTest::dates_data() {
    addColumns();
    // A small number such as 1 or 31 is read as a day and a four-digit one as a year; a numeric
    // string counts like the number.
    QTest::newRow("day") << "dateRange(1)" << QVariant(true);
    QTest::newRow("day as text") << "dateRange('1')" << QVariant(true);
    QTest::newRow("other day") << "dateRange(31)" << QVariant(false);
    // In GMT the clock's day is 31, its month DEC and its year the one before the local year,
    // which is what the GMT rows test.
    QTest::newRow("day in GMT") << "dateRange(31, 'GMT')" << QVariant(true);
    QTest::newRow("month") << "dateRange('JAN')" << QVariant(true);
    QTest::newRow("month in GMT") << "dateRange('DEC', 'GMT')" << QVariant(true);
    QTest::newRow("year") << "dateRange(2025)" << QVariant(true);
    QTest::newRow("last year") << "dateRange(2024)" << QVariant(false);
    QTest::newRow("year in GMT") << "dateRange(2024, 'GMT')" << QVariant(true);
    QTest::newRow("days") << "dateRange(1, 15)" << QVariant(true);
    QTest::newRow("later days") << "dateRange(2, 15)" << QVariant(false);
    // Day and month ranges wrap like weekdays: 25 to 5 covers the 25th through the month's end and
    // then the 1st through the 5th, which includes the local day 1.
    QTest::newRow("days wrapping the month") << "dateRange(25, 5)" << QVariant(true);
    QTest::newRow("months wrapping the year") << "dateRange('DEC', 'FEB')" << QVariant(true);
    QTest::newRow("other months") << "dateRange('FEB', 'NOV')" << QVariant(false);
    QTest::newRow("years") << "dateRange(1995, 2030)" << QVariant(true);
    QTest::newRow("day and month") << "dateRange(1, 'JAN', 31, 'JAN')" << QVariant(true);
    QTest::newRow("day and month later") << "dateRange(2, 'JAN', 31, 'DEC')" << QVariant(false);
    QTest::newRow("day and month wrapping") << "dateRange(24, 'DEC', 2, 'JAN')" << QVariant(true);
    QTest::newRow("month and year") << "dateRange('DEC', 2024, 'JAN', 2025)" << QVariant(true);
    QTest::newRow("month and year in GMT") << "dateRange('DEC', 2024, 'JAN', 2025, 'GMT')" << QVariant(true);
    QTest::newRow("month and year later") << "dateRange('FEB', 2025, 'DEC', 2025)" << QVariant(false);
    // Year bounds do not wrap, so a start after the end matches nothing.
    QTest::newRow("years do not wrap") << "dateRange('DEC', 2025, 'JAN', 2025)" << QVariant(false);
    QTest::newRow("full dates") << "dateRange(1, 'JAN', 2025, 31, 'DEC', 2025)" << QVariant(true);
    QTest::newRow("full dates before") << "dateRange(31, 'DEC', 2024, 31, 'DEC', 2024)" << QVariant(false);
    QTest::newRow("full dates in GMT")
        << "dateRange(31, 'DEC', 2024, 31, 'DEC', 2024, 'GMT')" << QVariant(true);
    // Both bounds must name the same fields. Mismatched bounds, a day and year without a month, an
    // odd count, day 0, an unknown month or no arguments all give false.
    QTest::newRow("bounds of different kinds") << "dateRange(1, 'JAN')" << QVariant(false);
    QTest::newRow("day and year without month") << "dateRange(1, 2025, 2, 2025)" << QVariant(false);
    QTest::newRow("odd count") << "dateRange(1, 2, 3)" << QVariant(false);
    QTest::newRow("day zero") << "dateRange(0)" << QVariant(false);
    QTest::newRow("unknown month") << "dateRange('FOO')" << QVariant(false);
    QTest::newRow("nothing") << "dateRange()" << QVariant(false);
}

void PacFunctionsTest::dates() {
    check();
}

void PacFunctionsTest::times_data() {
    addColumns();
    // The clock reads 01:30:15 locally and 23:30:15 in GMT.
    QTest::newRow("hour") << "timeRange(1)" << QVariant(true);
    QTest::newRow("hour as text") << "timeRange('1')" << QVariant(true);
    QTest::newRow("other hour") << "timeRange(23)" << QVariant(false);
    QTest::newRow("hour in GMT") << "timeRange(23, 'GMT')" << QVariant(true);
    QTest::newRow("hours") << "timeRange(0, 5)" << QVariant(true);
    // An end given in hours includes that whole hour, so timeRange(0, 1) covers 01:30.
    // timeRange(0, 0) stops before hour 1 and does not.
    QTest::newRow("end hour counts whole") << "timeRange(0, 1)" << QVariant(true);
    QTest::newRow("later hours") << "timeRange(2, 3)" << QVariant(false);
    QTest::newRow("earlier hour") << "timeRange(0, 0)" << QVariant(false);
    // Ranges wrap past midnight: 22 to 2 covers hour 1, but 22 to 0 stops before it. In GMT, hour
    // 23 lies inside 22 to 0.
    QTest::newRow("night wraps") << "timeRange(22, 2)" << QVariant(true);
    QTest::newRow("night wraps, not yet") << "timeRange(22, 0)" << QVariant(false);
    QTest::newRow("night in GMT") << "timeRange(22, 0, 'GMT')" << QVariant(true);
    // With minutes, the end minute is whole as well: 01:30:15 lies inside minute 1:30, so an end
    // at 1:30 holds and an end at 1:29 does not.
    QTest::newRow("minutes, end minute counts") << "timeRange(1, 0, 1, 30)" << QVariant(true);
    QTest::newRow("minutes from now") << "timeRange(1, 30, 2, 0)" << QVariant(true);
    QTest::newRow("minutes before") << "timeRange(1, 0, 1, 29)" << QVariant(false);
    QTest::newRow("minutes after") << "timeRange(1, 31, 2, 0)" << QVariant(false);
    // With seconds the bounds are exact, and a range that starts and ends on 01:30:15 still
    // matches it.
    QTest::newRow("seconds") << "timeRange(1, 30, 15, 1, 30, 15)" << QVariant(true);
    QTest::newRow("seconds before") << "timeRange(1, 30, 0, 1, 30, 14)" << QVariant(false);
    QTest::newRow("seconds after") << "timeRange(1, 30, 16, 2, 0, 0)" << QVariant(false);
    QTest::newRow("seconds in GMT") << "timeRange(23, 30, 0, 23, 31, 0, 'GMT')" << QVariant(true);
    // Three values, non-numeric text, a negative hour or no argument all give false.
    QTest::newRow("three values") << "timeRange(1, 2, 3)" << QVariant(false);
    QTest::newRow("not a number") << "timeRange('x')" << QVariant(false);
    QTest::newRow("negative") << "timeRange(-1, 2)" << QVariant(false);
    QTest::newRow("nothing") << "timeRange()" << QVariant(false);
}

void PacFunctionsTest::times() {
    check();
}

// Without a clock of their own the helpers read the real time: whole ranges always hold.
void PacFunctionsTest::realClock() {
    // Local objects built with no clock, so the helpers read the real time rather than the
    // fixture's fixed moment.
    QJSEngine engine;
    PacFunctions helpers;
    QVERIFY(helpers.install(engine));
    // Whole-week, whole-month and whole-day ranges hold at any moment, and a full year long past
    // never does, so the result is known without fixing the clock. The last clause checks that
    // alert is installed as a function.
    const QJSValue value = engine.evaluate(QStringLiteral(
        "weekdayRange('SUN', 'SAT') && dateRange(1, 31) && timeRange(0, 23) && !dateRange(1, 'JAN', 1971, "
        "31, 'DEC', 1971, 'GMT') && typeof alert === 'function'"));
    QVERIFY2(value.isBool() && value.toBool(), qPrintable(value.toString()));
}

// Past the script's deadline names are no longer looked up; literal addresses need no lookup.
void PacFunctionsTest::lookupsEndAtDeadline() {
    // A zero deadline has already expired when the expression runs.
    m_helpers->setResolveDeadline(QDeadlineTimer(0));
    const QJSValue value =
        m_engine->evaluate(QStringLiteral("dnsResolve('localhost') === null && !isResolvable('localhost') && "
                                          "dnsResolve('10.1.2.3') === '10.1.2.3'"
                                          " && isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')"));
    QVERIFY2(value.isBool() && value.toBool(), qPrintable(value.toString()));
}

QTEST_GUILESS_MAIN(PacFunctionsTest)
#include "PacFunctionsTest.moc"
