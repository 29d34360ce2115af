/*
 * Tests StartCommand's steps without starting any program. resolveParent picks the parent proxy
 * from a Snapshot and calls the lookup it is given only in script mode. compose turns the
 * snapshot, a data folder, that parent and an owner pid into Tor's arguments, Brknntlm's arguments
 * and password, and Tor's private config lines, each with a shown form. readSnapshot fills a
 * Snapshot from the settings file. Most cases go through composeFor, which passes notAsked, so any
 * case that reaches the lookup prints a warning, and splitCommandLine shows the argv each composed
 * line becomes.
 */
#include "StartCommand.h"
#include "AppDataFolder.h"
#include "CommaList.h"
#include "CommandLine.h"
#include "Password.h"
#include "ProxyScript.h"
#include "Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace StartCommand;

// The worked examples were written for a Windows work folder; here the same lines must come out
// with this machine's work folder in its place.
static QString thisMachinesCache() {
    // When no application data folder is found, the path falls back to /nonexistent so the
    // comparison still has a path to compare.
    const auto appData = applicationDataFolder();
    return appData.value_or(QStringLiteral("/nonexistent")) + QStringLiteral("/Orlenmoor/Brackenfold/cache");
}

// Only the fields of a manual proxy are set; every other field keeps Snapshot's default.
static Snapshot manual(const QString& address, int port) {
    Snapshot s;
    s.noProxy = false;
    s.manualProxy = true;
    s.address = address;
    s.port = port;
    return s;
}

// What is appended after the items the settings give, for the owner pid the tests use.
static const QString Appended = QStringLiteral("--defaults-torrc /dev/fd/3 __OwningControllerProcess 4242");

// The port is text, as a script gives it, so an out-of-range port such as "99999" reaches
// resolveParent unchanged.
static ProxyScriptAnswer scriptChose(const QString& address, const QString& port) {
    ProxyScriptAnswer answer;
    answer.kind = ProxyScriptAnswer::Kind::Proxy;
    answer.address = address;
    answer.port = port;
    return answer;
}

// Passed wherever the script must not be consulted: a warning in the test output marks a case that
// consulted it anyway, and resolveParent then goes on with the empty answer.
static ProxyScriptAnswer notAsked(const QString&) {
    qWarning("the proxy script was asked");
    return {};
}

// 4242 is the owner pid that ends the Appended text. The default "/w/cache" is enough wherever
// only the part after the data folder is compared.
static Commands composeFor(const Snapshot& s, const QString& cache = QStringLiteral("/w/cache")) {
    return compose(s, cache, resolveParent(s, notAsked), 4242);
}

// Registering both types lets them serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(Snapshot)
Q_DECLARE_METATYPE(ProxyScriptAnswer)

class StartCommandTest : public QObject {
    Q_OBJECT

private slots:
    void workedExamplesByteForByte();
    void fixedTexts();
    void parentProxyTable_data();
    void parentProxyTable();
    void parentProxyModes();
    void unusableParentProxiesAreRefused_data();
    void unusableParentProxiesAreRefused();
    void torrcValuesAreQuoted();
    void controlSocketPlace();
    void exitCountries_data();
    void exitCountries();
    void exitCountriesThatAreNoCodesAreRefused();
    void settingsValuesAreOneArgumentEach();
    void commaList_data();
    void commaList();
    void connectTimeout();
    void snapshotFromTheSettingsFile();
    void oddPasswordIsRefused();
};

void StartCommandTest::workedExamplesByteForByte() {
    const QString cache = thisMachinesCache();
    const QString base =
        QStringLiteral("-f dummy --AvoidDiskWrites 1 --DataDirectory \"") + cache +
        QStringLiteral("\" --SocksListenAddress 127.0.0.1 GeoIPFile geoip ExcludeNodes \"{cn},{hk},{mo}\" ");

    // No settings file: no parent proxy, random exit countries.
    Commands c = composeFor(Snapshot{}, cache);
    // A default snapshot adds no parent proxy and no exit countries, so Tor gets only the fixed
    // items and the appended tail.
    QCOMPARE(QStringLiteral("tor ") + c.torArgs, QStringLiteral("tor ") + base + Appended);
    QVERIFY(!c.useNtlm);
    QCOMPARE(c.ntlmArgs, QString());
    QCOMPARE(c.torConfig, QStringList());

    Snapshot s = manual(QStringLiteral("192.168.0.1"), 8080);
    s.random = false;
    s.country = QStringLiteral("FR,DE");
    // A manual proxy without a login goes straight onto Tor's line as both the HTTP and the HTTPS
    // proxy, after the exit countries.
    c = composeFor(s, cache);
    QCOMPARE(c.torArgs, base +
                            QStringLiteral("StrictExitNodes 1 ExitNodes {FR},{DE} "
                                           "--HTTPProxy 192.168.0.1:8080 --HTTPSProxy 192.168.0.1:8080 ") +
                            Appended);

    s.auth = true;
    s.username = QStringLiteral("joe");
    s.password = QStringLiteral("secret");
    s.domain = QStringLiteral("CORP");
    c = composeFor(s, cache);
    QCOMPARE(c.torArgs, base +
                            QStringLiteral("StrictExitNodes 1 ExitNodes {FR},{DE} "
                                           "--HTTPProxy 127.0.0.1:4114 --HTTPSProxy 127.0.0.1:4114 ") +
                            Appended);
    QVERIFY(c.useNtlm);
    // The worked example's line, with the password read from standard input instead.
    QCOMPARE(QStringLiteral("Brknntlm ") + c.ntlmArgs,
             QStringLiteral("Brknntlm -d CORP -l 4114  -p - -u joe 192.168.0.1:8080"));
    // The doubled blank after 4114 is kept in both forms; when the line is split it adds no word,
    // as the ten expected words in settingsValuesAreOneArgumentEach show.
    QCOMPARE(QStringLiteral("Brknntlm ") + c.ntlmShown,
             QStringLiteral("Brknntlm -d CORP -l 4114  -p ******** -u joe 192.168.0.1:8080"));
    // The password travels apart from both lines, in ntlmPassword.
    QCOMPARE(c.ntlmPassword, QStringLiteral("secret"));

    // As Tor receives it: the data folder and the excluded nodes as single words, without quotes.
    const QList<QByteArray> argv =
        splitCommandLine(QStringLiteral("tor ").toUtf8() + base.toUtf8() + Appended.toUtf8());
    // 17 words: "tor", the 12 fixed items and the 4 of the tail. Index 6 is the value after
    // --DataDirectory and index 12 the value after ExcludeNodes.
    QCOMPARE(argv.size(), 17);
    QCOMPARE(argv[6], cache.toUtf8());
    QCOMPARE(argv[12], QByteArray("{cn},{hk},{mo}"));
    QCOMPARE(argv.mid(13),
             (QList<QByteArray>{"--defaults-torrc", "/dev/fd/3", "__OwningControllerProcess", "4242"}));
}

void StartCommandTest::fixedTexts() {
    // The two fixed pieces around the data folder: 46 and 79 characters.
    QString t = composeFor(Snapshot{}, QStringLiteral("|")).torArgs;
    QVERIFY(t.endsWith(Appended));
    t.chop(Appended.size());
    // The "|" given as the data folder marks where the folder goes: "-f dummy --AvoidDiskWrites 1
    // --DataDirectory" is 44 characters, and its blank and the opening quote make 46.
    QCOMPARE(t.indexOf(u'|'), 46);
    // 47 is the 46 characters before the folder plus the "|" itself; the 79 after it run from the
    // closing quote to the final blank.
    QCOMPARE(t.size() - 47, 79);
    QVERIFY(t.endsWith(u' '));

    const QString h = httpProxyOptions();
    const QStringList items = h.split(u' ');
    // Split at single blanks the options give 22 items; the first 21 joined back with blanks are
    // 472 characters.
    QCOMPARE(items.size(), 22);
    // The 21 fixed items as they always were, then per-site circuits at the end.
    QCOMPARE(items.mid(0, 21).join(u' ').size(), 472);
    QCOMPARE(items[21], QStringLiteral("socksIsolation=site"));
    QCOMPARE(items[0], QStringLiteral("--"));
    QCOMPARE(items[1], QStringLiteral("proxyAddress=\"127.0.0.1\""));
    QCOMPARE(items[2], QStringLiteral("proxyPort=6006"));
    QCOMPARE(items[7], QStringLiteral("socksParentProxy=\"localhost:9050\""));
    QCOMPARE(items[14], QStringLiteral("censoredHeaders=from,accept-language,x-pad,link"));
    QCOMPARE(items[20], QStringLiteral("tunnelAllowedPorts=1-65535"));
    // As Brknhttp receives them: the quotes are gone, the empty values stay empty.
    const QList<QByteArray> argv = splitCommandLine("Brknhttp " + h.toUtf8());
    // 23 words: the program name and the 22 items, so argv[i] is items[i-1] once its quotes are
    // removed.
    QCOMPARE(argv.size(), 23);
    QCOMPARE(argv[2], QByteArray("proxyAddress=127.0.0.1"));
    QCOMPARE(argv[8], QByteArray("socksParentProxy=localhost:9050"));
    QCOMPARE(argv[11], QByteArray("diskCacheRoot="));
}

void StartCommandTest::parentProxyTable_data() {
    QTest::addColumn<bool>("auth");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QStringList>("config");
    QTest::addColumn<QString>("ntlm");

    // Without a login, the manual proxy goes straight to Tor and there are no private lines and no
    // Brknntlm arguments.
    const QString direct = QStringLiteral("--HTTPProxy 10.0.0.1:3128 --HTTPSProxy 10.0.0.1:3128 ");
    QTest::newRow("no login") << false << QString() << direct << QStringList() << QString();
    QTest::newRow("no login, a domain stored is ignored")
        << false << QStringLiteral("CORP") << direct << QStringList() << QString();
    // The login goes to Tor's private lines, quoted so that blanks, quotes and '#' survive.
    QTest::newRow("basic login") << true << QString() << direct
                                 << QStringList{QStringLiteral("HTTPProxyAuthenticator \"a b:p w#\\\"\""),
                                                QStringLiteral("HTTPSProxyAuthenticator \"a b:p w#\\\"\"")}
                                 << QString();
    QTest::newRow("domain login") << true << QStringLiteral("MY DOM")
                                  << QStringLiteral("--HTTPProxy 127.0.0.1:4114 --HTTPSProxy 127.0.0.1:4114 ")
                                  << QStringList()
                                  << QStringLiteral("-d \"MY DOM\" -l 4114  -p - -u \"a b\" 10.0.0.1:3128");
}

void StartCommandTest::parentProxyTable() {
    QFETCH(bool, auth);
    QFETCH(QString, domain);
    QFETCH(QString, tail);
    QFETCH(QStringList, config);
    QFETCH(QString, ntlm);

    Snapshot s = manual(QStringLiteral("10.0.0.1"), 3128);
    s.auth = auth;
    s.domain = domain;
    s.username = QStringLiteral("a b");
    s.password = QStringLiteral("p w#\"");
    const Commands c = composeFor(s);
    // base is the default snapshot's Tor line without its tail, so tail holds exactly what the
    // parent proxy adds.
    QString base = composeFor(Snapshot{}).torArgs;
    base.chop(Appended.size());
    QCOMPARE(c.torArgs, base + tail + Appended);
    QCOMPARE(c.torConfig, config);
    QCOMPARE(c.ntlmArgs, ntlm);
    // useNtlm is set exactly when Brknntlm gets arguments.
    QCOMPARE(c.useNtlm, !ntlm.isEmpty());
    // Nothing that is shown or put on a command line holds the password.
    for (const QString& shown : QStringList{c.torArgs, c.ntlmArgs, c.ntlmShown} + c.torConfigShown)
        QVERIFY2(!shown.contains(QStringLiteral("p w")), qPrintable(shown));
    // The shown authenticator line keeps the user name and replaces the whole password, quote and
    // '#' included, with ********.
    if (!config.isEmpty())
        QCOMPARE(c.torConfigShown.value(0), QStringLiteral("HTTPProxyAuthenticator \"a b:********\""));
    // ntlmPassword is filled only for Brknntlm; a basic login carries the password in torConfig
    // instead.
    QCOMPARE(c.ntlmPassword, c.useNtlm ? s.password : QString());
}

void StartCommandTest::parentProxyModes() {
    QString base = composeFor(Snapshot{}).torArgs;
    base.chop(Appended.size());

    // No parent proxy wins over a manual one set by hand beside it.
    Snapshot s = manual(QStringLiteral("10.0.0.1"), 3128);
    s.noProxy = true;
    // noProxy wins although a manual address and port are set, and notAsked shows that no lookup
    // took place.
    QCOMPARE(resolveParent(s, notAsked).address, QString());
    QCOMPARE(composeFor(s).torArgs, base + Appended);

    // Script mode: the lookup gets the URL, and what it chose is Tor's parent proxy.
    s = Snapshot{};
    s.noProxy = false;
    s.scriptMode = true;
    s.scriptUrl = QStringLiteral("http://127.0.0.1/proxy.pac");
    QString asked;
    // The lambda records the URL it was given and answers with a proxy, as a script would.
    const ParentProxy found = resolveParent(s, [&](const QString& url) {
        asked = url;
        return scriptChose(QStringLiteral("10.0.0.1"), QStringLiteral("8080"));
    });
    QCOMPARE(asked, s.scriptUrl);
    QCOMPARE(found.problem, QString());
    // compose takes the parent that was found, so the script's choice reaches Tor's line as both
    // proxies.
    QCOMPARE(compose(s, QStringLiteral("/w/cache"), found, 4242).torArgs,
             base + QStringLiteral("--HTTPProxy 10.0.0.1:8080 --HTTPSProxy 10.0.0.1:8080 ") + Appended);

    // A script that chooses a direct connection: no parent proxy at all.
    const ParentProxy direct = resolveParent(s, [](const QString&) {
        ProxyScriptAnswer answer;
        answer.kind = ProxyScriptAnswer::Kind::Direct;
        return answer;
    });
    // A direct answer sets the direct flag and no problem, and the Tor line equals the default
    // one.
    QVERIFY(direct.direct);
    QCOMPARE(direct.problem, QString());
    QCOMPARE(compose(s, QStringLiteral("/w/cache"), direct, 4242).torArgs, base + Appended);

    // Manual wins over the script when both are set.
    s.manualProxy = true;
    s.address = QStringLiteral("m");
    s.port = 1;
    // notAsked also confirms that the script was not consulted when a manual proxy is set.
    QCOMPARE(resolveParent(s, notAsked).address, QStringLiteral("m"));
}

// Each row's problem is a piece that the full problem text must contain, so rows need not spell
// out whole messages.
void StartCommandTest::unusableParentProxiesAreRefused_data() {
    QTest::addColumn<Snapshot>("snapshot");
    QTest::addColumn<ProxyScriptAnswer>("answer");
    QTest::addColumn<QString>("problem");

    const ProxyScriptAnswer none;
    QTest::newRow("manual without an address")
        << manual(QString(), 3128) << none << QStringLiteral("no address is set");
    QTest::newRow("manual address of blanks")
        << manual(QStringLiteral("  "), 3128) << none << QStringLiteral("no address is set");
    // Ports 0, 70000 and -5 each give a message naming the number as it was set.
    QTest::newRow("manual without a port")
        << manual(QStringLiteral("proxy.lan"), 0) << none << QStringLiteral("port 0 is out of range");
    QTest::newRow("manual port too large")
        << manual(QStringLiteral("proxy.lan"), 70000) << none << QStringLiteral("port 70000 is out of range");
    QTest::newRow("manual negative port")
        << manual(QStringLiteral("proxy.lan"), -5) << none << QStringLiteral("port -5 is out of range");
    // A hand-edited address must not smuggle words of its own onto Tor's command line.
    QTest::newRow("address with a blank") << manual(QStringLiteral("1.2.3.4 --SocksPort 0"), 80) << none
                                          << QStringLiteral("is not a host name or address");
    // A quote and a leading '-' are refused just as a blank is.
    QTest::newRow("address with a quote")
        << manual(QStringLiteral("a\"b"), 80) << none << QStringLiteral("is not a host name or address");
    QTest::newRow("address like an option")
        << manual(QStringLiteral("-f"), 80) << none << QStringLiteral("is not a host name or address");

    // The script rows have noProxy off and scriptMode on; what the row's answer holds decides the
    // outcome.
    Snapshot script;
    script.noProxy = false;
    script.scriptMode = true;
    ProxyScriptAnswer failed;
    failed.error = QStringLiteral("The script at http://h/p.pac cannot be fetched: Connection refused");
    // A lookup error is passed on behind "Proxy script: ".
    QTest::newRow("script that cannot be had")
        << script << failed
        << QStringLiteral("Proxy script: The script at http://h/p.pac cannot be "
                          "fetched: Connection refused");
    // A port the script chose is checked like a manual one, and the message names the address and
    // port it chose.
    QTest::newRow("script chose a port out of range")
        << script << scriptChose(QStringLiteral("10.0.0.1"), QStringLiteral("99999"))
        << QStringLiteral("Proxy script: it chose 10.0.0.1:99999, but port 99999 is out of range");
    QTest::newRow("script chose an odd address")
        << script << scriptChose(QStringLiteral("a\"b"), QStringLiteral("80"))
        << QStringLiteral("is not a host name");

    Snapshot noMode;
    noMode.noProxy = false;
    // With noProxy off but neither mode set, there is nothing to use.
    QTest::newRow("neither manual nor script")
        << noMode << none << QStringLiteral("neither a manual proxy nor a proxy script");

    // A basic login joins user and password as "user:password" in one value, as the authenticator
    // rows of parentProxyTable show, so a colon in the user name is refused.
    Snapshot colon = manual(QStringLiteral("proxy.lan"), 3128);
    colon.auth = true;
    colon.username = QStringLiteral("a:b");
    QTest::newRow("basic login with a colon in the user name") << colon << none << QStringLiteral("colon");
    // With a domain the password goes to Brknntlm, and a NUL character in it is refused with
    // "cannot be sent".
    Snapshot zero = manual(QStringLiteral("proxy.lan"), 3128);
    zero.auth = true;
    zero.domain = QStringLiteral("CORP");
    zero.password = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    QTest::newRow("password with a zero character") << zero << none << QStringLiteral("cannot be sent");
}

void StartCommandTest::unusableParentProxiesAreRefused() {
    QFETCH(Snapshot, snapshot);
    QFETCH(ProxyScriptAnswer, answer);
    QFETCH(QString, problem);
    // The lambda hands the row's answer to whatever lookup resolveParent makes.
    const ParentProxy parent = resolveParent(snapshot, [&](const QString&) { return answer; });
    QVERIFY2(parent.problem.contains(problem), qPrintable(parent.problem));
}

void StartCommandTest::torrcValuesAreQuoted() {
    // Even a plain value is wrapped in double quotes.
    QCOMPARE(torrcQuoted(QStringLiteral("plain")), QStringLiteral("\"plain\""));
    QCOMPARE(torrcQuoted(QStringLiteral("a b#c")), QStringLiteral("\"a b#c\""));
    // A quote and a backslash each get a backslash in front.
    QCOMPARE(torrcQuoted(QStringLiteral("q\"b\\s")), QStringLiteral("\"q\\\"b\\\\s\""));
    // Newline, carriage return and tab become \n, \r and \t; other control characters, 0x7f
    // included, become \x and two lower-case hex digits.
    QCOMPARE(torrcQuoted(QStringLiteral("l\nr\rt\t") + QChar(1) + QChar(0x7f)),
             QStringLiteral("\"l\\nr\\rt\\t\\x01\\x7f\""));
    // Non-ASCII letters pass through unchanged.
    QCOMPARE(torrcQuoted(QStringLiteral("é€")), QStringLiteral("\"é€\""));
}

void StartCommandTest::controlSocketPlace() {
    // The runtime folder while the socket's path fits sun_path (107 bytes), then the data folder.
    const QString fits = u'/' + QString(107 - 13, u'r');
    // fits is "/" and 94 'r's, 95 characters, so with "/tor-control" (12) the socket path is 107
    // bytes; tooLong is one byte over and falls back to the data folder.
    const QString tooLong = fits + u'r';
    const QString data = QStringLiteral("/home/a b/.config/Orlenmoor/Brackenfold/cache");
    // In the same way, "/" and 60 é are 61 characters but 121 UTF-8 bytes, 133 with
    // "/tor-control", so that case also falls back.
    QCOMPARE(controlPlace(fits, data)->socket, fits + QStringLiteral("/tor-control"));
    const auto place = controlPlace(tooLong, data);
    QCOMPARE(place->socket, data + QStringLiteral("/tor-control"));
    // Every line that names a path quotes it, since the data folder holds a blank; the cookie file
    // sits beside the socket with ".cookie" added.
    QCOMPARE(
        controlConfig(*place),
        (QStringList{"ControlPort unix:\"/home/a b/.config/Orlenmoor/Brackenfold/cache/tor-control\"",
                     "CookieAuthentication 1",
                     "CookieAuthFile \"/home/a b/.config/Orlenmoor/Brackenfold/cache/tor-control.cookie\""}));
    // Bytes count, not characters; a '#' would end the torrc value; no folder at all.
    QCOMPARE(controlPlace(u'/' + QString(60, QChar(0xe9)), data)->socket,
             data + QStringLiteral("/tor-control"));
    QCOMPARE(controlPlace(QStringLiteral("/run/a#b"), data)->socket, data + QStringLiteral("/tor-control"));
    // When both folders are too long, or both are empty, there is no place at all.
    QVERIFY(!controlPlace(tooLong, tooLong));
    QVERIFY(!controlPlace(QString(), QString()));
}

void StartCommandTest::exitCountries_data() {
    QTest::addColumn<bool>("random");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("piece");

    // Each code goes in braces after "StrictExitNodes 1", and the piece ends in a blank like the
    // other items.
    QTest::newRow("default country") << false << QStringLiteral("US")
                                     << QStringLiteral("StrictExitNodes 1 ExitNodes {US} ");
    // With random set, the country list is ignored.
    QTest::newRow("random: the list is not used") << true << QStringLiteral("FR,DE") << QString();
    QTest::newRow("empty value: no piece") << false << QString() << QString();
    QTest::newRow("only blanks: no piece") << false << QStringLiteral("  ") << QString();
    // The blanks around items are trimmed and the quotes removed by the comma-list rules; case is
    // kept, so "fr" stays lower case.
    QTest::newRow("blanks around items") << false << QStringLiteral(" fr ,\"DE \"")
                                         << QStringLiteral("StrictExitNodes 1 ExitNodes {fr},{DE} ");
}

void StartCommandTest::exitCountries() {
    QFETCH(bool, random);
    QFETCH(QString, country);
    QFETCH(QString, piece);
    Snapshot s;
    s.random = random;
    s.country = country;
    QString base = composeFor(Snapshot{}).torArgs;
    base.chop(Appended.size());
    // None of these rows is refused.
    QCOMPARE(exitCountryProblem(s), QString());
    QCOMPARE(composeFor(s).torArgs, base + piece + Appended);
}

void StartCommandTest::exitCountriesThatAreNoCodesAreRefused() {
    // Only a hand-edited file holds these; none may reach Tor's command line.
    const QStringList hostile = {
        QStringLiteral("us,\"us}\\\"\" --ControlPort 127.0.0.1:9999 --ContactInfo x\\\"\"\""),
        QStringLiteral("USA"), QStringLiteral("F R"), QStringLiteral("\"{F,R}\""), QStringLiteral("d\u00e9")};
    // The first value tries to close the braces and quotes and bring options of its own; the
    // others are a three-letter code, a code with a blank inside, braces and a non-ASCII letter.
    for (const QString& country : hostile) {
        Snapshot s;
        s.random = false;
        s.country = country;
        const QString problem = exitCountryProblem(s);
        QVERIFY2(problem.startsWith(QStringLiteral("Exit countries: \"")) &&
                     problem.endsWith(
                         QStringLiteral("is not a two-letter country code. Please choose them again in "
                                        "Options, IP Address Countries.")),
                 qPrintable(problem));
        s.random = true; // a list that is not used stops nothing
        QCOMPARE(exitCountryProblem(s), QString());
    }
    // An empty item between two commas gets its own message, which quotes the whole list.
    Snapshot s;
    s.random = false;
    s.country = QStringLiteral("FR,,DE");
    QCOMPARE(exitCountryProblem(s),
             QStringLiteral("Exit countries: The list \"FR,,DE\" has an empty item. "
                            "Please choose them again in Options, IP Address Countries."));
}

void StartCommandTest::settingsValuesAreOneArgumentEach() {
    // Whatever a domain, a user name or the work folder holds, each reaches its program as exactly
    // the one argument it is, never as an option or several words.
    const QStringList hostile = {
        QStringLiteral("CORP -b"),     QStringLiteral("-b"),         QStringLiteral("a\"b"),
        QStringLiteral("a\\\"b -p x"), QStringLiteral("ends\\"),     QStringLiteral("ends\\\\"),
        QStringLiteral("two\nlines"),  QStringLiteral(" \t "),       QString(),
        QStringLiteral("\"\""),        QStringLiteral("x\" -u y \"")};
    for (const QString& value : hostile) {
        Snapshot s = manual(QStringLiteral("10.0.0.1"), 3128);
        s.auth = true;
        // An empty domain would make this a basic login with no Brknntlm line, so "D" takes its
        // place when the value is empty.
        s.domain = value.isEmpty() ? QStringLiteral("D") : value;
        s.username = value;
        const Commands c = compose(s, QStringLiteral("/w/") + value + QStringLiteral("/cache"),
                                   resolveParent(s, notAsked), 4242);
        // Whatever the value holds, the split line is exactly ten words with the value as one of
        // them, even when it is empty or blank.
        const QList<QByteArray> ntlm = splitCommandLine(("Brknntlm " + c.ntlmArgs).toUtf8());
        const QList<QByteArray> expected = {"Brknntlm", "-d", s.domain.toUtf8(), "-l",           "4114", "-p",
                                            "-",        "-u", value.toUtf8(),    "10.0.0.1:3128"};
        QCOMPARE(ntlm, expected);
        const QList<QByteArray> tor = splitCommandLine(("tor " + c.torArgs).toUtf8());
        // Word 6 is the data folder as one word and word 7 the next fixed option, so the folder
        // added no words of its own.
        QCOMPARE(tor.value(6), QByteArray("/w/" + value.toUtf8() + "/cache"));
        QCOMPARE(tor.value(7), QByteArray("--SocksListenAddress"));
        // Of these values, only "-b", "two\nlines" and " \t " start with '-' or hold a newline or
        // a tab, so only they get a problem from ntlmLoginProblem.
        QCOMPARE(ntlmLoginProblem(s, c).isEmpty(),
                 !value.startsWith(u'-') && !value.contains(u'\n') && !value.contains(u'\t'));
    }
}

// As the rows show, blanks and control characters end an item, a quote opens a quoted part in
// which a doubled quote stands for one quote, a quote inside an unquoted item is a plain letter,
// and a NUL ends the whole list.
void StartCommandTest::commaList_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("two") << QStringLiteral("FR,DE") << QStringList{"FR", "DE"};
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("blanks around") << QStringLiteral("  FR ,\tDE  ") << QStringList{"FR", "DE"};
    QTest::newRow("blank inside ends an item") << QStringLiteral("F R,DE") << QStringList{"F", "R", "DE"};
    QTest::newRow("control character inside ends an item")
        << QStringLiteral("F\x01R") << QStringList{"F", "R"};
    QTest::newRow("leading comma") << QStringLiteral(",FR") << QStringList{"", "FR"};
    QTest::newRow("trailing comma") << QStringLiteral("FR,") << QStringList{"FR", ""};
    QTest::newRow("two commas") << QStringLiteral("FR,,DE") << QStringList{"FR", "", "DE"};
    QTest::newRow("comma alone") << QStringLiteral(",") << QStringList{"", ""};
    // Unlike "FR,", a blank after the last comma leaves no empty item after "FR".
    QTest::newRow("trailing comma and blank") << QStringLiteral("FR, ") << QStringList{"FR"};
    QTest::newRow("quoted with blank and comma")
        << QStringLiteral("\"a b,c\",DE") << QStringList{"a b,c", "DE"};
    QTest::newRow("doubled quote") << QStringLiteral("\"a\"\"b\"") << QStringList{"a\"b"};
    QTest::newRow("empty quotes") << QStringLiteral("\"\",X") << QStringList{"", "X"};
    QTest::newRow("text after a closing quote starts an item")
        << QStringLiteral("\"ab\"cd,E") << QStringList{"ab", "cd", "E"};
    // An unclosed quote keeps commas and blanks up to the end of the text.
    QTest::newRow("unclosed quote runs to the end") << QStringLiteral("X,\"a, b") << QStringList{"X", "a, b"};
    QTest::newRow("quote inside an item is a letter") << QStringLiteral("a\"b,c") << QStringList{"a\"b", "c"};
    QTest::newRow("ends at a zero") << QStringLiteral("FR") + QChar(u'\0') + QStringLiteral(",DE")
                                    << QStringList{"FR"};
}

void StartCommandTest::commaList() {
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(SplitCommaList(text), items);
}

void StartCommandTest::connectTimeout() {
    // Seconds become milliseconds: 300 gives 300000.
    QCOMPARE(connectTimeoutMs(300), 300000);
    QCOMPARE(connectTimeoutMs(1), 1000);
    QCOMPARE(connectTimeoutMs(0), 0);
    // 2147483 s gives 2147483000 ms, which still fits an int (at most 2147483647); 2147484 would
    // give 2147484000, which does not, so it falls back to 300000 as negative values do, while 0
    // stays 0.
    QCOMPARE(connectTimeoutMs(2147483), 2147483000);
    QCOMPARE(connectTimeoutMs(2147484), 300000);
    QCOMPARE(connectTimeoutMs(-1), 300000);
    QCOMPARE(connectTimeoutMs(std::numeric_limits<int>::min()), 300000);
    // dataFolder adds "/cache" to the work folder.
    QCOMPARE(dataFolder(QStringLiteral("/home/u/.config/Orlenmoor/Brackenfold")),
             QStringLiteral("/home/u/.config/Orlenmoor/Brackenfold/cache"));
}

void StartCommandTest::snapshotFromTheSettingsFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("Brackenfold.ini"));

    Snapshot s;
    QString error;
    // A missing file reads as the defaults and succeeds: no proxy, a timeout of 300 s, random
    // exits and the country "US".
    QVERIFY(readSnapshot(Settings(ini), &s, &error));
    QCOMPARE(s.address, QString());
    QCOMPARE(s.port, 0);
    QVERIFY(s.noProxy && !s.manualProxy && !s.scriptMode && !s.auth);
    QCOMPARE(s.timeOut, 300);
    QVERIFY(s.random);
    QCOMPARE(s.country, QStringLiteral("US"));
    // Reading the settings does not create the file.
    QVERIFY(!QFile::exists(ini));

    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // bManualProxy=2 reads as set, TimeOut=0x3C reads as hex, giving 60, and an empty Country
    // stays empty instead of taking "US"; the password written through EncodePassword reads back
    // as "abc".
    file.write("[Configuration]\nAddress=192.168.0.1\nPort=8080\nScriptURL=file:///p.pac\nUsername=joe\n"
               "Password=" +
               EncodePassword(QStringLiteral("abc")).toLatin1() +
               "\nDomain=CORP\nbNoProxy=0\nbManualProxy=2\nbScriptURL=1\nbAuth=1\nTimeOut=0x3C\n"
               "Random=0\nCountry=\n");
    file.close();
    QVERIFY(readSnapshot(Settings(ini), &s, &error));
    QCOMPARE(s.address, QStringLiteral("192.168.0.1"));
    QCOMPARE(s.port, 8080);
    QCOMPARE(s.scriptUrl, QStringLiteral("file:///p.pac"));
    QCOMPARE(s.username, QStringLiteral("joe"));
    QCOMPARE(s.password, QStringLiteral("abc"));
    QCOMPARE(s.domain, QStringLiteral("CORP"));
    // noProxy off with both modes on is kept as written; parentProxyModes shows resolveParent
    // choosing between the two modes.
    QVERIFY(!s.noProxy && s.manualProxy && s.scriptMode && s.auth);
    QCOMPARE(s.timeOut, 60);
    QVERIFY(!s.random);
    QCOMPARE(s.country, QString());
}

void StartCommandTest::oddPasswordIsRefused() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("Brackenfold.ini"));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Configuration]\nPassword=gbg\n");
    file.close();
    Snapshot s;
    QString error;
    // A stored Password value that readSnapshot cannot use makes it return false, with an error
    // naming the password.
    QVERIFY(!readSnapshot(Settings(ini), &s, &error));
    QVERIFY(error.contains(QStringLiteral("password")));
}

// No application object is created, because nothing here needs an event loop.
QTEST_APPLESS_MAIN(StartCommandTest)
#include "StartCommandTest.moc"
