/*
 * Checks the pure rules behind the dialogs without opening a window: how a text field is trimmed,
 * how the port field becomes a number or is refused, and that the country table keeps its order
 * and codes. Each slot calls a rule directly and compares its result with a fixed value. portField
 * takes its cases row by row from portField_data.
 */
#include "CountryTable.h"
#include "ProxyRules.h"

#include <QSet>
#include <QTest>

// QFETCH and addColumn need std::optional<int> registered as a metatype. An empty optional in a
// row means the field is refused.
Q_DECLARE_METATYPE(std::optional<int>)

class DialogRulesTest : public QObject {
    Q_OBJECT

private slots:
    // Only the two ends are cut, and only codes 0 to 32: " \t\x01 abc \r\n" gives "abc", while the
    // inner blank of "a b" stays.
    void trimRemovesCodesUpTo32Only() {
        QCOMPARE(TrimField(" \t\x01 abc \r\n"), QString("abc"));
        QCOMPARE(TrimField("a b"), QString("a b"));
        QCOMPARE(TrimField("  "), QString());
        // A no-break space is not a blank of the stored form.
        QCOMPARE(TrimField(QString(QChar(0xA0)) + "x"), QString(QChar(0xA0)) + "x");
    }

    void portField_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<std::optional<int>>("port");
        // An empty field stands for port 0, not for a refusal.
        QTest::newRow("empty") << "" << std::optional<int>(0);
        QTest::newRow("plain") << "8080" << std::optional<int>(8080);
        QTest::newRow("leading zero") << "08080" << std::optional<int>(8080);
        QTest::newRow("blanks around") << " 3128 " << std::optional<int>(3128);
        QTest::newRow("largest") << "65535" << std::optional<int>(65535);
        QTest::newRow("one above") << "65536" << std::optional<int>();
        QTest::newRow("beyond 32 bits") << "99999999999" << std::optional<int>();
        QTest::newRow("negative") << "-1" << std::optional<int>();
        QTest::newRow("letters") << "80a" << std::optional<int>();
        // Only ASCII digits count as digits.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("٨٠") << std::optional<int>();
    }

    void portField() {
        QFETCH(QString, field);
        QFETCH(std::optional<int>, port);
        QCOMPARE(PortFromField(field), port);
    }

    void countryTableIsSortedByNameWithUniqueCodes() {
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

// No application object is created, since none of these checks touches a widget.
QTEST_APPLESS_MAIN(DialogRulesTest)
#include "DialogRulesTest.moc"
