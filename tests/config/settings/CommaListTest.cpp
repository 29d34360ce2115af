#include "CommaList.h"

#include <QTest>

class CommaListTest : public QObject {
    Q_OBJECT

private slots:
    void split_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("only blanks") << " \t\r\n " << QStringList{};
        QTest::newRow("one") << "US" << QStringList{"US"};
        QTest::newRow("two") << "FR,DE" << QStringList{"FR", "DE"};
        QTest::newRow("blank after comma, lower case") << "de, us" << QStringList{"de", "us"};
        QTest::newRow("blanks and controls around") << "\t de \x01,\n us \r\n" << QStringList{"de", "us"};
        QTest::newRow("blank inside ends the item") << "United States" << QStringList{"United", "States"};
        QTest::newRow("blank before comma") << "a ,b" << QStringList{"a", "b"};
        QTest::newRow("leading comma") << ",a" << QStringList{"", "a"};
        QTest::newRow("two commas in a row") << "a,,b" << QStringList{"a", "", "b"};
        QTest::newRow("trailing comma") << "a," << QStringList{"a", ""};
        QTest::newRow("trailing comma and blank") << "a, " << QStringList{"a"};
        QTest::newRow("comma alone") << "," << QStringList{"", ""};
        QTest::newRow("repeats kept") << "US,XX,US" << QStringList{"US", "XX", "US"};
        QTest::newRow("quoted with blank and comma") << "\"a b,c\",d" << QStringList{"a b,c", "d"};
        QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\"" << QStringList{"say \"hi\""};
        QTest::newRow("empty quotes") << "\"\",x" << QStringList{"", "x"};
        QTest::newRow("text right after closing quote") << "\"a\"b,c" << QStringList{"a", "b", "c"};
        QTest::newRow("quote inside unquoted item") << "a\"b,c" << QStringList{"a\"b", "c"};
        QTest::newRow("unclosed quote runs to the end") << "x,\"a, b" << QStringList{"x", "a, b"};
        QTest::newRow("nul ends the text") << QString("a,b") + QChar(0) + ",c" << QStringList{"a", "b"};
        QTest::newRow("non-ascii is item text") << QString::fromUtf8("é,ü") << QStringList{"é", "ü"};
    }

    void split() {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QCOMPARE(SplitCommaList(text), items);
    }

    void join_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("codes") << QStringList{"CH", "GB"} << "CH,GB";
        QTest::newRow("braced codes") << QStringList{"{FR}", "{DE}"} << "{FR},{DE}";
        QTest::newRow("blank") << QStringList{"a b", "c"} << "\"a b\",c";
        QTest::newRow("control character") << QStringList{"a\tb"} << "\"a\tb\"";
        QTest::newRow("comma") << QStringList{"a,b"} << "\"a,b\"";
        QTest::newRow("quote doubled") << QStringList{"a\"b"} << "\"a\"\"b\"";
        QTest::newRow("empty among others") << QStringList{"a", "", "b"} << "a,,b";
        QTest::newRow("single empty") << QStringList{""} << "\"\"";
    }

    void join() {
        QFETCH(QStringList, items);
        QFETCH(QString, text);
        QCOMPARE(JoinCommaList(items), text);
        QCOMPARE(SplitCommaList(text), items);
    }
};

QTEST_APPLESS_MAIN(CommaListTest)
#include "CommaListTest.moc"
