/*
 * Tests the helpers behind the proxy settings dialog: trimming and one-line checks of text fields,
 * reading and showing ports, which controls each proxy rule enables, and the country table. Each
 * data-driven slot pairs a _data function that adds named rows with a slot that QTest runs once
 * per row. std::optional<int> and ProxyRule are declared as metatypes so they can serve as
 * columns.
 */
#include "CountryTable.h"
#include "ProxyRules.h"

#include <QSet>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(ProxyRule)

class DialogRulesTest : public QObject {
    Q_OBJECT

private slots:
    // Only characters with codes up to 32 are stripped, including tabs, CR, LF and \x01, and only
    // from the two ends. A field of nothing but blanks becomes empty.
    void trimRemovesCodesUpTo32Only()
    {
        QCOMPARE(TrimField(" \t\x01 abc \r\n"), QString("abc"));
        QCOMPARE(TrimField("a b"), QString("a b"));
        QCOMPARE(TrimField("  "), QString());
        // A no-break space is not a blank of the stored form.
        QCOMPARE(TrimField(QString(QChar(0xA0)) + "x"), QString(QChar(0xA0)) + "x");
    }

    // Blanks and tabs are allowed, but CR, LF and NUL anywhere refuse the text. The empty string
    // fits.
    void oneLineFields()
    {
        QVERIFY(FitsOneLine(""));
        QVERIFY(FitsOneLine("proxy.example:8080 \t x"));
        QVERIFY(!FitsOneLine("a\nb"));
        QVERIFY(!FitsOneLine("a\rb"));
        QVERIFY(!FitsOneLine(QString("a") + QChar(0) + "b"));
    }

    // An empty or all-blank field means port 0, not an error; an empty optional marks a refused
    // field. Only ASCII decimal digits with optional blanks around them are read. Hex, signs,
    // inner blanks and non-ASCII digits are refused, and so is anything above 65535, including
    // values too large for 32 bits.
    void portField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<std::optional<int>>("port");
        QTest::newRow("empty") << "" << std::optional<int>(0);
        QTest::newRow("blanks only") << "  " << std::optional<int>(0);
        QTest::newRow("plain") << "8080" << std::optional<int>(8080);
        QTest::newRow("leading zero") << "08080" << std::optional<int>(8080);
        QTest::newRow("blanks around") << " 3128 " << std::optional<int>(3128);
        QTest::newRow("zero") << "0" << std::optional<int>(0);
        QTest::newRow("largest") << "65535" << std::optional<int>(65535);
        QTest::newRow("one above") << "65536" << std::optional<int>();
        QTest::newRow("five nines") << "99999" << std::optional<int>();
        QTest::newRow("beyond 32 bits") << "99999999999" << std::optional<int>();
        QTest::newRow("negative") << "-1" << std::optional<int>();
        QTest::newRow("letters") << "80a" << std::optional<int>();
        QTest::newRow("blank inside") << "80 80" << std::optional<int>();
        QTest::newRow("hex") << "0x50" << std::optional<int>();
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("٨٠") << std::optional<int>();
    }

    void portField()
    {
        QFETCH(QString, field);
        QFETCH(std::optional<int>, port);
        QCOMPARE(PortFromField(field), port);
    }

    // 0 shows as an empty field, which reads back as 0. Any other value is printed as it is,
    // negatives included.
    void portShownEmptyForZero()
    {
        QCOMPARE(PortToField(0), QString());
        QCOMPARE(PortToField(8080), QString("8080"));
        QCOMPARE(PortToField(-5), QString("-5"));
    }

    // expected holds one character per ProxyEnabling field: 1 enabled, 0 disabled, - an empty
    // optional that leaves the control alone. NoProxy turns everything off. Otherwise the
    // credentials follow the auth tick, while the box stays enabled whatever the tick.
    void enablingRules_data()
    {
        QTest::addColumn<ProxyRule>("rule");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<QString>("expected"); // address, script URL, box, credentials; '-' unchanged
        QTest::newRow("no proxy, ticked") << ProxyRule::NoProxy << true << "0000";
        QTest::newRow("no proxy, unticked") << ProxyRule::NoProxy << false << "0000";
        QTest::newRow("manual, ticked") << ProxyRule::ManualProxy << true << "1011";
        QTest::newRow("manual, unticked") << ProxyRule::ManualProxy << false << "1010";
        QTest::newRow("script, ticked") << ProxyRule::AutoScript << true << "0111";
        QTest::newRow("script, unticked") << ProxyRule::AutoScript << false << "0110";
        QTest::newRow("auth, ticked") << ProxyRule::Auth << true << "---1";
        QTest::newRow("auth, unticked") << ProxyRule::Auth << false << "---0";
    }

    void enablingRules()
    {
        QFETCH(ProxyRule, rule);
        QFETCH(bool, auth);
        QFETCH(QString, expected);
        const ProxyEnabling e = EnablingFor(rule, auth);
        // Turns each optional into one character, so all four fields are compared in a single
        // QCOMPARE.
        const auto show = [](std::optional<bool> on) { return QChar(on ? (*on ? u'1' : u'0') : u'-'); };
        const QString actual = QString(show(e.address)) + show(e.scriptUrl) + show(e.auth) + show(e.credentials);
        QCOMPARE(actual, expected);
    }

    // previous starts empty, which sorts before any name, so the first row passes. The fixed
    // indexes pin a few rows. GB at 29, between Switzerland and United States, must carry a name
    // that sorts between them.
    void countryTableIsSortedByNameWithUniqueCodes()
    {
        QCOMPARE(CountryTable.size(), std::size_t(31));
        QSet<QString> codes;
        QString previous;
        for (const Country& row : CountryTable) {
            const QString code = QString::fromUtf16(row.code);
            const QString name = QString::fromUtf16(row.name);
            QCOMPARE(code.size(), 2);
            QCOMPARE(code, code.toUpper());
            QVERIFY2(!codes.contains(code), qPrintable(code));
            codes << code;
            // The exit country dialog relies on the table being in the order its sorted list shows.
            QVERIFY2(previous.compare(name, Qt::CaseInsensitive) < 0, qPrintable(name));
            previous = name;
        }
        QCOMPARE(QString::fromUtf16(CountryTable[9].code), QString("DE"));
        QCOMPARE(QString::fromUtf16(CountryTable[28].name), QString("Switzerland"));
        QCOMPARE(QString::fromUtf16(CountryTable[29].code), QString("GB"));
        QCOMPARE(QString::fromUtf16(CountryTable[30].name), QString("United States"));
    }
};

// The tests run without an application object.
QTEST_APPLESS_MAIN(DialogRulesTest)
#include "DialogRulesTest.moc"
