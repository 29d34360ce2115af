/*
 * Checks that splitCommandLine turns one line of bytes into a list of words. A data function
 * supplies one row per quoting or backslash rule, each with the line and its expected
 * QList<QByteArray>, and the test slot compares them. A last test splits a full launch line, like
 * the ones the process tests start, word for word.
 */
#include "CommandLine.h"

#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void splitsLikeTheMicrosoftRuntime_data();
    void splitsLikeTheMicrosoftRuntime();
    void childCommandLinesArriveAsTheirWords();
};

using Args = QList<QByteArray>;

void TestCommandLine::splitsLikeTheMicrosoftRuntime_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Args>("args");

    QTest::newRow("program only") << QByteArray("tor") << Args{"tor"};
    // An empty line still gives one word, the empty program name, rather than an empty list.
    QTest::newRow("empty") << QByteArray("") << Args{""};
    QTest::newRow("blanks and tabs separate, runs of them once")
        << QByteArray("a  b\t\tc \t d") << Args{"a", "b", "c", "d"};
    QTest::newRow("trailing blank adds nothing") << QByteArray("tor -f dummy ") << Args{"tor", "-f", "dummy"};
    // Only blank and tab separate words; the newline and carriage return stay inside the second
    // word.
    QTest::newRow("other control characters are part of a word")
        << QByteArray("a b\nc\rd") << Args{"a", "b\nc\rd"};
    QTest::newRow("quotes group and vanish") << QByteArray("tor --DataDirectory \"/home/a b/cache\" x")
                                             << Args{"tor", "--DataDirectory", "/home/a b/cache", "x"};
    QTest::newRow("quotes in the middle of a word")
        << QByteArray("p proxyAddress=\"127.0.0.1\" diskCacheRoot=\"\"")
        << Args{"p", "proxyAddress=127.0.0.1", "diskCacheRoot="};
    QTest::newRow("an empty pair is an empty argument") << QByteArray("p \"\" x") << Args{"p", "", "x"};
    // Inside quotes, a doubled quote yields one literal quote and quoting continues, so the group
    // ends only at the quote after c.
    QTest::newRow("doubled quote inside quotes is one quote")
        << QByteArray("p \"a\"\"b c\" d") << Args{"p", "a\"b c", "d"};
    // Outside quotes, the first quote opens and the second closes, leaving ab.
    QTest::newRow("doubled quote outside quotes opens and closes")
        << QByteArray("p a\"\"b") << Args{"p", "ab"};
    QTest::newRow("quoted list with braces") << QByteArray("tor ExcludeNodes \"{cn},{hk},{mo}\" ")
                                             << Args{"tor", "ExcludeNodes", "{cn},{hk},{mo}"};
    QTest::newRow("unclosed quote runs to the end") << QByteArray("p \"a b") << Args{"p", "a b"};
    // Neither backslash run is followed by a quote, so every backslash is kept as it is.
    QTest::newRow("backslashes not before a quote are literal")
        << QByteArray("p C:\\dir\\ a\\\\b") << Args{"p", "C:\\dir\\", "a\\\\b"};
    // The bytes are two backslashes then a quote: the pair halves to one backslash and the quote
    // starts a group, giving a\b c.
    QTest::newRow("even backslashes before a quote halve, quote groups")
        << QByteArray("p a\\\\\"b c\"") << Args{"p", "a\\b c"};
    // Three backslashes then a quote give one backslash and a literal quote; no group opens, so
    // the blank still splits.
    QTest::newRow("odd backslashes before a quote halve, quote is literal")
        << QByteArray("p a\\\\\\\"b c") << Args{"p", "a\\\"b", "c"};
    QTest::newRow("one backslash escapes a quote") << QByteArray("p \\\"x\\\"") << Args{"p", "\"x\""};
    QTest::newRow("quoted path ending in a backslash")
        << QByteArray("p \"C:\\dir\\\\\" next") << Args{"p", "C:\\dir\\", "next"};
    QTest::newRow("program name: quotes toggle, backslashes literal")
        << QByteArray("\"C:\\a b\\prog\\\" x") << Args{"C:\\a b\\prog\\", "x"};
    QTest::newRow("program name ends at the first blank outside quotes")
        << QByteArray("pro\"g ra\"m arg") << Args{"prog ram", "arg"};
    // The array is built with an explicit length of 7, so the zero byte is really in it;
    // everything from it on is dropped.
    QTest::newRow("text ends at a zero byte") << QByteArray("a b\0c d", 7) << Args{"a", "b"};
    // Bytes above 127 are copied unchanged, with no decoding.
    QTest::newRow("bytes above 127 pass through")
        << QByteArray("p \xc3\xa9t\xc3\xa9") << Args{"p", "\xc3\xa9t\xc3\xa9"};
}

void TestCommandLine::splitsLikeTheMicrosoftRuntime() {
    QFETCH(QByteArray, line);
    QFETCH(Args, args);
    QCOMPARE(splitCommandLine(line), args);
}

// The ExitNodes value traces as: quote opens after the comma, the doubled quote inside gives one
// quote, and the last quote closes, giving {FR},{a "b}.
void TestCommandLine::childCommandLinesArriveAsTheirWords() {
    const QByteArray tor =
        "tor -f dummy --AvoidDiskWrites 1 --DataDirectory \"/home/u s/.config/Orlenmoor/Brackenfold/cache\" "
        "--SocksListenAddress 127.0.0.1 GeoIPFile geoip ExcludeNodes \"{cn},{hk},{mo}\" "
        "StrictExitNodes 1 ExitNodes {FR},\"{a \"\"b}\" --HTTPProxy 127.0.0.1:4114 --HTTPSProxy "
        "127.0.0.1:4114";
    QCOMPARE(splitCommandLine(tor), (Args{"tor",
                                          "-f",
                                          "dummy",
                                          "--AvoidDiskWrites",
                                          "1",
                                          "--DataDirectory",
                                          "/home/u s/.config/Orlenmoor/Brackenfold/cache",
                                          "--SocksListenAddress",
                                          "127.0.0.1",
                                          "GeoIPFile",
                                          "geoip",
                                          "ExcludeNodes",
                                          "{cn},{hk},{mo}",
                                          "StrictExitNodes",
                                          "1",
                                          "ExitNodes",
                                          "{FR},{a \"b}",
                                          "--HTTPProxy",
                                          "127.0.0.1:4114",
                                          "--HTTPSProxy",
                                          "127.0.0.1:4114"}));
}

// No application object is needed, since splitCommandLine is called directly.
QTEST_APPLESS_MAIN(TestCommandLine)
#include "CommandLineTest.moc"
