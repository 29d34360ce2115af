/*
 * Checks the functions that turn a settings Snapshot into the text commands for tor and for the
 * Brknntlm helper. resolveParent picks the parent proxy: none, manual, or whatever a script lookup
 * callback fills in. compose then builds a Commands value from the snapshot, a data folder and
 * that parent, giving torArgs, useNtlm and ntlmArgs. The tests also cover SplitCommaList for the
 * country list, connectTimeoutMs, dataFolder and readSnapshot against a real INI file. Expected
 * texts are compared whole, including trailing blanks.
 */
#include "CommaList.h"
#include "StartCommand.h"
#include "AppDataFolder.h"
#include "CommandLine.h"
#include "Password.h"
#include "Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace StartCommand;

// The worked examples were written for a Windows work folder; here the same lines must come out
// with this machine's work folder in its place.
static QString thisMachinesCache()
{
    const auto appData = applicationDataFolder();
    // When applicationDataFolder gives no value, "/nonexistent" takes its place, so the expected
    // lines can still be built.
    return appData.value_or(QStringLiteral("/nonexistent")) + QStringLiteral("/Orlenmoor/Brackenfold/cache");
}

// Only the mode flags, address and port are set. Everything else keeps the Snapshot defaults.
static Snapshot manual(const QString& address, int port)
{
    Snapshot s;
    s.noProxy = false;
    s.manualProxy = true;
    s.address = address;
    s.port = port;
    return s;
}

static Commands composeFor(const Snapshot& s, const QString& cache = QStringLiteral("/w/cache"))
{
    // The lookup writes nothing, so a snapshot in script mode resolves to an empty address and
    // port.
    return compose(s, cache, resolveParent(s, [](const QString&, QString&, QString&) {}));
}

class StartCommandTest : public QObject {
    Q_OBJECT

private slots:
    void workedExamplesByteForByte();
    void fixedTexts();
    void parentProxyTable_data();
    void parentProxyTable();
    void parentProxyModes();
    void exitCountries_data();
    void exitCountries();
    void commaList_data();
    void commaList();
    void connectTimeout();
    void snapshotFromTheSettingsFile();
    void oddPasswordIsRefused();
};

void StartCommandTest::workedExamplesByteForByte()
{
    const QString cache = thisMachinesCache();
    // Every torArgs begins with this text. The data folder is quoted and the text ends with a
    // blank, so later pieces follow straight on.
    const QString base =
        QStringLiteral("-f dummy --AvoidDiskWrites 1 --DataDirectory \"") + cache +
        QStringLiteral("\" --SocksListenAddress 127.0.0.1 GeoIPFile geoip ExcludeNodes \"{cn},{hk},{mo}\" ");

    // No settings file: no parent proxy, random exit countries.
    Commands c = composeFor(Snapshot{}, cache);
    QCOMPARE(QStringLiteral("tor ") + c.torArgs, QStringLiteral("tor ") + base);
    QVERIFY(!c.useNtlm);
    QCOMPARE(c.ntlmArgs, QString());

    Snapshot s = manual(QStringLiteral("192.168.0.1"), 8080);
    s.random = false;
    s.country = QStringLiteral("FR,DE");
    c = composeFor(s, cache);
    // "FR,DE" becomes {FR},{DE}. The parent proxy comes after the exit nodes, each option ending
    // in a blank.
    QCOMPARE(c.torArgs, base + QStringLiteral("StrictExitNodes 1 ExitNodes {FR},{DE} "
                                              "--HTTPProxy 192.168.0.1:8080 --HTTPSProxy 192.168.0.1:8080 "));

    s.auth = true;
    s.username = QStringLiteral("joe");
    s.password = QStringLiteral("secret");
    s.domain = QStringLiteral("CORP");
    c = composeFor(s, cache);
    QCOMPARE(c.torArgs, base + QStringLiteral("StrictExitNodes 1 ExitNodes {FR},{DE} "
                                              "--HTTPProxy 127.0.0.1:4114 --HTTPSProxy 127.0.0.1:4114"));
    QVERIFY(c.useNtlm);
    QCOMPARE(QStringLiteral("Brknntlm ") + c.ntlmArgs,
             QStringLiteral("Brknntlm -d CORP -l 4114  -p secret -u joe 192.168.0.1:8080"));

    // As Tor receives it: the data folder and the excluded nodes as single words, without quotes.
    const QList<QByteArray> argv = splitCommandLine(QStringLiteral("tor ").toUtf8() + base.toUtf8());
    QCOMPARE(argv.size(), 13);
    QCOMPARE(argv[6], cache.toUtf8());
    QCOMPARE(argv[12], QByteArray("{cn},{hk},{mo}"));
}

void StartCommandTest::fixedTexts()
{
    // The two fixed pieces around the data folder: 46 and 79 characters.
    const QString t = composeFor(Snapshot{}, QStringLiteral("|")).torArgs;
    QCOMPARE(t.indexOf(u'|'), 46);
    QCOMPARE(t.size() - 47, 79);
    QVERIFY(t.endsWith(u' '));

    const QString h = httpProxyOptions();
    QCOMPARE(h.size(), 472);
    // The 472 characters hold 21 items separated by single blanks, and the first item is "--".
    const QStringList items = h.split(u' ');
    QCOMPARE(items.size(), 21);
    QCOMPARE(items[0], QStringLiteral("--"));
    QCOMPARE(items[1], QStringLiteral("proxyAddress=\"127.0.0.1\""));
    QCOMPARE(items[2], QStringLiteral("proxyPort=6006"));
    QCOMPARE(items[7], QStringLiteral("socksParentProxy=\"localhost:9050\""));
    QCOMPARE(items[14], QStringLiteral("censoredHeaders=from,accept-language,x-pad,link"));
    QCOMPARE(items[20], QStringLiteral("tunnelAllowedPorts=1-65535"));
    // As Brknhttp receives them: the quotes are gone, the empty values stay empty.
    const QList<QByteArray> argv = splitCommandLine("Brknhttp " + h.toUtf8());
    // Adding the program name makes 22 words, so each argv index is one more than its item index.
    QCOMPARE(argv.size(), 22);
    QCOMPARE(argv[2], QByteArray("proxyAddress=127.0.0.1"));
    QCOMPARE(argv[8], QByteArray("socksParentProxy=localhost:9050"));
    QCOMPARE(argv[11], QByteArray("diskCacheRoot="));
}

void StartCommandTest::parentProxyTable_data()
{
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("ntlm");

    QTest::newRow("no login") << false << QString()
                              << QStringLiteral("--HTTPProxy 10.0.0.1:3128 --HTTPSProxy 10.0.0.1:3128 ")
                              << QString();
    // A stored domain only counts when auth is on.
    QTest::newRow("no login, a domain stored is ignored")
        << false << QStringLiteral("CORP")
        << QStringLiteral("--HTTPProxy 10.0.0.1:3128 --HTTPSProxy 10.0.0.1:3128 ") << QString();
    // A basic login adds an Authenticator option after each proxy option. An NTLM login (the
    // domain row) sends tor to the local port instead.
    QTest::newRow("basic login") << true << QString()
                                 << QStringLiteral(
                                        "--HTTPProxy 10.0.0.1:3128 --HTTPProxyAuthenticator a b:p w "
                                        "--HTTPSProxy 10.0.0.1:3128 --HTTPSProxyAuthenticator a b:p w ")
                                 << QString();
    QTest::newRow("domain login") << true << QStringLiteral("MY DOM")
                                  << QStringLiteral("--HTTPProxy 127.0.0.1:4114 --HTTPSProxy 127.0.0.1:4114")
                                  << QStringLiteral("-d MY DOM -l 4114  -p p w -u a b 10.0.0.1:3128");
}

void StartCommandTest::parentProxyTable()
{
    QFETCH(bool, auth);
    QFETCH(QString, domain);
    QFETCH(QString, tail);
    QFETCH(QString, ntlm);

    // User name and password with blanks go in unquoted, as they are.
    Snapshot s = manual(QStringLiteral("10.0.0.1"), 3128);
    s.auth = auth;
    s.domain = domain;
    s.username = QStringLiteral("a b");
    s.password = QStringLiteral("p w");
    const Commands c = composeFor(s);
    // The base comes from an empty snapshot, so only the proxy tail can differ.
    const QString base = composeFor(Snapshot{}).torArgs;
    QCOMPARE(c.torArgs, base + tail);
    QCOMPARE(c.ntlmArgs, ntlm);
    // useNtlm must be true exactly when NTLM arguments are expected.
    QCOMPARE(c.useNtlm, !ntlm.isEmpty());
}

void StartCommandTest::parentProxyModes()
{
    // Any call of this lookup fails the test, which proves the script was not consulted.
    const auto noLookup = [](const QString&, QString&, QString&) { QFAIL("the script was asked"); };
    const QString base = composeFor(Snapshot{}).torArgs;

    // No parent proxy wins over a manual one set by hand beside it.
    Snapshot s = manual(QStringLiteral("10.0.0.1"), 3128);
    s.noProxy = true;
    QCOMPARE(resolveParent(s, noLookup).address, QString());
    // With noProxy set, the manual address is ignored and torArgs equals the base.
    QCOMPARE(compose(s, QStringLiteral("/w/cache"), resolveParent(s, noLookup)).torArgs, base);

    // Manual without a port: the port is "0".
    s = manual(QStringLiteral("proxy.lan"), 0);
    const ParentProxy p = resolveParent(s, noLookup);
    QCOMPARE(p.address, QStringLiteral("proxy.lan"));
    QCOMPARE(p.port, QStringLiteral("0"));
    // The port is written as decimal text as it stands. Zero and negative values are not refused.
    s.port = -5;
    QCOMPARE(resolveParent(s, noLookup).port, QStringLiteral("-5"));

    // No mode at all: empty address and port.
    s = Snapshot{};
    // Snapshot{} alone adds no proxy piece, as the base shows. Clearing noProxy with no other mode
    // set gives the empty pair "--HTTPProxy :".
    s.noProxy = false;
    QCOMPARE(compose(s, QStringLiteral("/w/cache"), resolveParent(s, noLookup)).torArgs,
             base + QStringLiteral("--HTTPProxy : --HTTPSProxy : "));

    // Script mode: the lookup gets the URL and fills in what it found, or nothing.
    s.scriptMode = true;
    s.scriptUrl = QStringLiteral("http://127.0.0.1/proxy.pac");
    QString asked;
    // The lookup receives the script URL and hands back address and port through its reference
    // parameters.
    const ParentProxy found = resolveParent(s, [&](const QString& url, QString& address, QString& port) {
        asked = url;
        address = QStringLiteral("10.0.0.1");
        port = QStringLiteral("8080");
    });
    QCOMPARE(asked, s.scriptUrl);
    QCOMPARE(compose(s, QStringLiteral("/w/cache"), found).torArgs,
             base + QStringLiteral("--HTTPProxy 10.0.0.1:8080 --HTTPSProxy 10.0.0.1:8080 "));
    // A lookup that finds nothing gives the same empty pair as having no mode at all.
    const ParentProxy direct = resolveParent(s, [](const QString&, QString&, QString&) {});
    QCOMPARE(compose(s, QStringLiteral("/w/cache"), direct).torArgs,
             base + QStringLiteral("--HTTPProxy : --HTTPSProxy : "));

    // Manual wins over the script when both are set.
    s.manualProxy = true;
    s.address = QStringLiteral("m");
    s.port = 1;
    // The manual address is used and noLookup is never called.
    QCOMPARE(resolveParent(s, noLookup).address, QStringLiteral("m"));
}

void StartCommandTest::exitCountries_data()
{
    QTest::addColumn<bool>("random");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("piece");

    QTest::newRow("default country") << false << QStringLiteral("US")
                                     << QStringLiteral("StrictExitNodes 1 ExitNodes {US} ");
    QTest::newRow("random: the list is not used") << true << QStringLiteral("FR,DE") << QString();
    QTest::newRow("empty value: no piece") << false << QString() << QString();
    QTest::newRow("only blanks: no piece") << false << QStringLiteral("  ") << QString();
    // ",FR," splits into three items, the outer two empty, and each item is still wrapped as {}.
    QTest::newRow("empty items stay")
        << false << QStringLiteral(",FR,") << QStringLiteral("StrictExitNodes 1 ExitNodes {},{FR},{} ");
    // An item containing a blank or a quote is wrapped in quotes, and its inner quotes stay
    // doubled.
    QTest::newRow("items with blanks and quotes are quoted")
        << false << QStringLiteral("\"a b\",\"x\"\"y\",DE")
        << QStringLiteral("StrictExitNodes 1 ExitNodes \"{a b}\",\"{x\"\"y}\",{DE} ");
    QTest::newRow("a quoted comma") << false << QStringLiteral("\"F,R\"")
                                    << QStringLiteral("StrictExitNodes 1 ExitNodes \"{F,R}\" ");
}

void StartCommandTest::exitCountries()
{
    QFETCH(bool, random);
    QFETCH(QString, country);
    QFETCH(QString, piece);
    Snapshot s;
    s.random = random;
    s.country = country;
    // An empty piece means nothing at all follows the base.
    QCOMPARE(composeFor(s).torArgs, composeFor(Snapshot{}).torArgs + piece);
}

void StartCommandTest::commaList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("two") << QStringLiteral("FR,DE") << QStringList{"FR", "DE"};
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("blanks around") << QStringLiteral("  FR ,\tDE  ") << QStringList{"FR", "DE"};
    // A blank or control character inside an unquoted item splits it in two, while blanks around
    // an item are dropped.
    QTest::newRow("blank inside ends an item") << QStringLiteral("F R,DE") << QStringList{"F", "R", "DE"};
    QTest::newRow("control character inside ends an item")
        << QStringLiteral("F\x01R") << QStringList{"F", "R"};
    QTest::newRow("leading comma") << QStringLiteral(",FR") << QStringList{"", "FR"};
    QTest::newRow("trailing comma") << QStringLiteral("FR,") << QStringList{"FR", ""};
    QTest::newRow("two commas") << QStringLiteral("FR,,DE") << QStringList{"FR", "", "DE"};
    QTest::newRow("comma alone") << QStringLiteral(",") << QStringList{"", ""};
    // After the last comma, blanks alone give no item, unlike "FR," with nothing after it.
    QTest::newRow("trailing comma and blank") << QStringLiteral("FR, ") << QStringList{"FR"};
    QTest::newRow("quoted with blank and comma")
        << QStringLiteral("\"a b,c\",DE") << QStringList{"a b,c", "DE"};
    QTest::newRow("doubled quote") << QStringLiteral("\"a\"\"b\"") << QStringList{"a\"b"};
    QTest::newRow("empty quotes") << QStringLiteral("\"\",X") << QStringList{"", "X"};
    QTest::newRow("text after a closing quote starts an item")
        << QStringLiteral("\"ab\"cd,E") << QStringList{"ab", "cd", "E"};
    QTest::newRow("unclosed quote runs to the end") << QStringLiteral("X,\"a, b") << QStringList{"X", "a, b"};
    QTest::newRow("quote inside an item is a letter") << QStringLiteral("a\"b,c") << QStringList{"a\"b", "c"};
    // A zero character ends the text, so ",DE" is never read.
    QTest::newRow("ends at a zero") << QStringLiteral("FR") + QChar(u'\0') + QStringLiteral(",DE")
                                    << QStringList{"FR"};
}

void StartCommandTest::commaList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(SplitCommaList(text), items);
}

void StartCommandTest::connectTimeout()
{
    QCOMPARE(connectTimeoutMs(300), 300000);
    QCOMPARE(connectTimeoutMs(1), 1000);
    QCOMPARE(connectTimeoutMs(0), 0);
    // 2147483 × 1000 = 2147483000 still fits an int (largest 2147483647). 2147484 would overflow,
    // so the default 300000 is used instead, as it is for any negative value.
    QCOMPARE(connectTimeoutMs(2147483), 2147483000);
    QCOMPARE(connectTimeoutMs(2147484), 300000);
    QCOMPARE(connectTimeoutMs(-1), 300000);
    QCOMPARE(connectTimeoutMs(std::numeric_limits<int>::min()), 300000);
    // dataFolder adds "/cache" to the folder it is given.
    QCOMPARE(dataFolder(QStringLiteral("/home/u/.config/Orlenmoor/Brackenfold")),
             QStringLiteral("/home/u/.config/Orlenmoor/Brackenfold/cache"));
}

void StartCommandTest::snapshotFromTheSettingsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("Brackenfold.ini"));

    Snapshot s;
    QString error;
    // A missing file reads as the defaults, succeeds and is not created.
    QVERIFY(readSnapshot(Settings(ini), &s, &error));
    QCOMPARE(s.address, QString());
    QCOMPARE(s.port, 0);
    QVERIFY(s.noProxy && !s.manualProxy && !s.scriptMode && !s.auth);
    QCOMPARE(s.timeOut, 300);
    QVERIFY(s.random);
    QCOMPARE(s.country, QStringLiteral("US"));
    QVERIFY(!QFile::exists(ini));

    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Configuration]\nAddress=192.168.0.1\nPort=8080\nScriptURL=file:///p.pac\nUsername=joe\n"
               "Password=" +
               EncodePassword(QStringLiteral("abc")).toLatin1() +
               "\nDomain=CORP\nbNoProxy=0\nbManualProxy=2\nbScriptURL=1\nbAuth=1\nTimeOut=0x3C\n"
               "Random=0\nCountry=\n");
    file.close();
    // The same snapshot is read again, so every field checked below must be overwritten by the
    // second read.
    QVERIFY(readSnapshot(Settings(ini), &s, &error));
    QCOMPARE(s.address, QStringLiteral("192.168.0.1"));
    QCOMPARE(s.port, 8080);
    QCOMPARE(s.scriptUrl, QStringLiteral("file:///p.pac"));
    QCOMPARE(s.username, QStringLiteral("joe"));
    QCOMPARE(s.password, QStringLiteral("abc"));
    QCOMPARE(s.domain, QStringLiteral("CORP"));
    QVERIFY(!s.noProxy && s.manualProxy && s.scriptMode && s.auth);
    QCOMPARE(s.timeOut, 60);
    QVERIFY(!s.random);
    QCOMPARE(s.country, QString());
}

void StartCommandTest::oddPasswordIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("Brackenfold.ini"));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Configuration]\nPassword=gbg\n");
    file.close();
    Snapshot s;
    QString error;
    // A stored password readSnapshot cannot accept makes the read fail, with an error text naming
    // the password.
    QVERIFY(!readSnapshot(Settings(ini), &s, &error));
    QVERIFY(error.contains(QStringLiteral("password")));
}

QTEST_APPLESS_MAIN(StartCommandTest)
#include "StartCommandTest.moc"
