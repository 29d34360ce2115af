// What bridges add to a Start: the reading of the section "Bridges" and the private torrc lines.
#include "BridgeCommand.h"
#include "ProxyScript.h"
#include "StartCommand.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A 40-character hex fingerprint that is written into bridge lines and expected unchanged in the
// torrc lines.
const QString Fp = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
// An obfs4 line with a certificate and an iat-mode; a fragment of the certificate is searched for
// later to prove it stays out of the shown form.
const QString Obfs4 =
    QStringLiteral("obfs4 192.0.2.7:443 ") + Fp +
    " cert=ssH+9rP8dG2NLDN2XuFw63hIO/9MNNinLmxQDpVa+7kTOa9/m+tGWT1SmSYpQ9uTBGa6Hw iat-mode=0";
// A snowflake line with its options; it is only compared as text, never run.
const QString Snowflake = QStringLiteral("snowflake 192.0.2.3:80 2B280B23E1107BB62ABFC40DDCC8824814F80A72 "
                                         "fingerprint=2B280B23E1107BB62ABFC40DDCC8824814F80A72 "
                                         "url=https://snowflake-broker.example.net/ fronts=foursquare.com "
                                         "ice=stun:stun.example.org:3478 utls-imitate=hellorandomizedalpn");

// Program locator that finds every transport program under /usr/bin, which gives the
// ClientTransportPlugin lines a known path. The tests that pass an empty-returning lambda instead
// mark every program as missing.
QString inUsrBin(const QString& program) {
    return "/usr/bin/" + program;
}

// A manual parent proxy with a login. The password mixes a blank, #, %, / and a non-ASCII letter,
// so any quoting or escaping would show. An empty domain gives the Basic form and a domain gives
// the NTLM form.
StartCommand::Snapshot parentWithLogin(const QString& domain) {
    StartCommand::Snapshot s;
    s.noProxy = false;
    s.manualProxy = true;
    s.address = QStringLiteral("10.0.0.8");
    s.port = 3128;
    s.auth = true;
    s.username = QStringLiteral("alice");
    s.password = QStringLiteral("pa ss#%/\u00e9");
    s.domain = domain;
    return s;
}

// Resolves the parent proxy and then composes, the same two steps a Start takes. None of these
// snapshots uses a proxy script, so the script answer is never needed. 4242 is passed as the
// owning process and comes out at the end of torArgs.
StartCommand::Commands composeWith(const StartCommand::Snapshot& s,
                                   const std::optional<BridgeList>& bridges) {
    const auto notAsked = [](const QString&) { return ProxyScriptAnswer{}; };
    return StartCommand::compose(s, QStringLiteral("/w/cache"), StartCommand::resolveParent(s, notAsked),
                                 4242, bridges);
}

// Reads the lines with transports allowed. A rejected line is only warned about and the list is
// returned anyway, so the failure shows up at the test's own comparison.
BridgeList listOf(const QStringList& lines) {
    BridgeList list;
    QString error;
    if (!ReadBridges(true, lines, inUsrBin, &list, &error))
        qWarning("%s", qPrintable(error));
    return list;
}

} // namespace

class BridgeCommandTest : public QObject {
    Q_OBJECT

private slots:
    // m_dir lives as long as the test object, so each test deletes the ini to start from no file.
    void init() {
        QVERIFY(m_dir.isValid());
        m_ini = m_dir.filePath("Brackenfold.ini");
        QFile::remove(m_ini);
    }

    // Whenever UseBridges is not on, whether because there is no file, no Bridges section, or the
    // value 0, read succeeds and empties the optional without checking any bridge line.
    void bridgesOffGiveNothing_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("no section") << QByteArray("[Configuration]\nbNoProxy=1\n");
        QTest::newRow("off, with lines, even bad ones")
            << QByteArray("[Bridges]\nUseBridges=0\nBridge1=not a bridge\n");
    }

    void bridgesOffGiveNothing() {
        QFETCH(QByteArray, file);
        if (!file.isEmpty())
            QVERIFY(TestFiles::write(m_ini, file));
        // Starts filled so that the reset to empty can be seen.
        std::optional<BridgeList> bridges = BridgeList{};
        QString error;
        QVERIFY(BridgeCommand::read(m_ini, inUsrBin, &bridges, &error));
        QVERIFY(!bridges);
    }

    void obfs4AndPlainBridges() {
        // Three forms: obfs4, a plain address with fingerprint, and a line that already begins
        // with the word Bridge. The third comes out with that word once, not twice.
        QVERIFY(TestFiles::write(m_ini, "[Bridges]\nUseBridges=1\nBridge1=" + Obfs4.toUtf8() +
                                            "\nBridge2=192.0.2.9:9001 " + Fp.toUtf8() + "\nBridge3=Bridge " +
                                            Obfs4.toUtf8().replace("192.0.2.7", "192.0.2.8") + "\n"));
        std::optional<BridgeList> bridges;
        QString error;
        QVERIFY2(BridgeCommand::read(m_ini, inUsrBin, &bridges, &error), qPrintable(error));
        QVERIFY(bridges);
        QVERIFY(BridgeCommand::usesTransports(*bridges));
        // The order is UseBridges, the bridge lines in file order, one ClientTransportPlugin per
        // transport used, then GeoIPExcludeUnknown 0.
        QCOMPARE(
            BridgeCommand::torrcLines(*bridges),
            (QStringList{"UseBridges 1", "Bridge " + Obfs4, "Bridge 192.0.2.9:9001 " + Fp,
                         "Bridge " + QString(Obfs4).replace("192.0.2.7", "192.0.2.8"),
                         "ClientTransportPlugin obfs4 exec /usr/bin/obfs4proxy", "GeoIPExcludeUnknown 0"}));
    }

    void snowflakeIsComposedWithItsOwnProgram() {
        // Snowflake needs its broker and helpers outside, so only its configuration is proven here.
        QVERIFY(TestFiles::write(m_ini, "[Bridges]\nUseBridges=1\nBridge1=" + Snowflake.toUtf8() +
                                            "\nBridge2=" + Obfs4.toUtf8() + "\n"));
        std::optional<BridgeList> bridges;
        QString error;
        QVERIFY2(BridgeCommand::read(m_ini, inUsrBin, &bridges, &error), qPrintable(error));
        // Plugin lines follow the order in which transports first appear, snowflake before obfs4,
        // each with its own program.
        QCOMPARE(
            BridgeCommand::torrcLines(*bridges),
            (QStringList{"UseBridges 1", "Bridge " + Snowflake, "Bridge " + Obfs4,
                         "ClientTransportPlugin snowflake exec /usr/bin/snowflake-client",
                         "ClientTransportPlugin obfs4 exec /usr/bin/obfs4proxy", "GeoIPExcludeUnknown 0"}));
    }

    void plainBridgesNeedNoTransport() {
        QVERIFY(TestFiles::write(m_ini, "[Bridges]\nUseBridges=1\nBridge1=192.0.2.9:9001\n"));
        std::optional<BridgeList> bridges;
        QString error;
        // Every program is missing, yet plain lines pass because they need none, and no plugin
        // line is written.
        QVERIFY(BridgeCommand::read(
            m_ini, [](const QString&) { return QString(); }, &bridges, &error));
        QVERIFY(!BridgeCommand::usesTransports(*bridges));
        QCOMPARE(BridgeCommand::torrcLines(*bridges),
                 (QStringList{"UseBridges 1", "Bridge 192.0.2.9:9001", "GeoIPExcludeUnknown 0"}));
    }

    // Each failure quotes the number in the key's name together with the dialog's wording. Values
    // that are empty or only blanks count as no line at all.
    void unusableLinesStopStartWithTheDialogsWords_data() {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QString>("error");
        QTest::newRow("bad port")
            << QByteArray("Bridge1=192.0.2.9:9001\nBridge2=192.0.2.9:0\n")
            << "Bridge line 2 cannot be used: the port of \"192.0.2.9:0\" must be a number from 1 to 65535.";
        // A file edited by hand may skip numbers: the message names the key, not the position.
        QTest::newRow("gap in the numbers")
            << QByteArray("Bridge10=192.0.2.9:0\nBridge2=192.0.2.9:9001\n")
            << "Bridge line 10 cannot be used: the port of \"192.0.2.9:0\" must be a number from 1 to 65535.";
        // The empty text from the locator is what marks obfs4proxy as not installed.
        QTest::newRow("program missing")
            << ("Bridge1=" + Obfs4.toUtf8() + "\n")
            << "Bridge line 1 cannot be used: the obfs4 transport needs the program "
               "obfs4proxy, which is not installed.";
        QTest::newRow("no lines")
            << QByteArray()
            << "Use bridges is on, but there is no bridge line. Please enter one under Options, "
               "Bridges..., or clear Use bridges.";
        QTest::newRow("only empty lines")
            << QByteArray("Bridge1=\nBridge2=  \n")
            << "Use bridges is on, but there is no bridge line. Please enter one under "
               "Options, Bridges..., or clear Use bridges.";
    }

    void unusableLinesStopStartWithTheDialogsWords() {
        QFETCH(QByteArray, section);
        QVERIFY(TestFiles::write(m_ini, "[Bridges]\nUseBridges=1\n" + section));
        // Starts filled, so the test can see read() reset it on failure.
        std::optional<BridgeList> bridges = BridgeList{};
        QString error;
        QVERIFY(!BridgeCommand::read(
            m_ini, [](const QString&) { return QString(); }, &bridges, &error));
        QVERIFY(!bridges);
        // QTEST compares error with the row's error column.
        QTEST(error, "error");
    }

    // Bridge lines go only into torConfig, never into the argument list: torArgs holds neither the
    // word Bridge nor the address.
    void bridgeLinesAreNoCommandLineWords() {
        StartCommand::Snapshot s;
        const StartCommand::Commands c = composeWith(s, listOf({Obfs4, "192.0.2.9:9001"}));
        QVERIFY(!c.torArgs.contains("Bridge"));
        QVERIFY(!c.torArgs.contains("192.0.2.9"));
        // The last arguments point Tor at /dev/fd/3 for its defaults and name 4242 as the owning
        // process.
        QVERIFY(c.torArgs.endsWith("--defaults-torrc /dev/fd/3 __OwningControllerProcess 4242"));
        QCOMPARE(c.torConfig, (QStringList{"UseBridges 1", "Bridge " + Obfs4, "Bridge 192.0.2.9:9001",
                                           "ClientTransportPlugin obfs4 exec /usr/bin/obfs4proxy",
                                           "GeoIPExcludeUnknown 0"}));
        // The log pane names the bridges without the certificate that opens them to anyone.
        QCOMPARE(c.torConfigShown.value(1), "Bridge obfs4 192.0.2.7:443 " + Fp + " cert=... iat-mode=...");
        // No part of the certificate is left anywhere in the shown form.
        QVERIFY(!c.torConfigShown.join(u' ').contains("ssH+9rP8"));
        QVERIFY(!c.useNtlm);
    }

    void basicLoginForATransportGoesThroughBrknntlm() {
        const StartCommand::Commands c = composeWith(parentWithLogin(QString()), listOf({Obfs4}));
        // Tor, and so the transport through TOR_PT_PROXY, gets Brknntlm without a login.
        QVERIFY(c.torArgs.contains("--HTTPProxy 127.0.0.1:4114 --HTTPSProxy 127.0.0.1:4114"));
        QVERIFY(!c.torArgs.contains("10.0.0.8"));
        QVERIFY(!c.torConfig.join(u'\n').contains("Authenticator"));
        QVERIFY(!c.torConfig.join(u'\n').contains("pa ss"));
        QVERIFY(c.useNtlm);
        // -b marks the Basic login and -d "" the empty domain. -p - keeps the password out of the
        // arguments; it travels as ntlmPassword instead, and ntlmShown masks it. The double blank
        // belongs to the expected text.
        QCOMPARE(c.ntlmArgs, QString("-b -d \"\" -l 4114  -p - -u alice 10.0.0.8:3128"));
        QCOMPARE(c.ntlmShown, QString("-b -d \"\" -l 4114  -p ******** -u alice 10.0.0.8:3128"));
        QCOMPARE(c.ntlmPassword, QString("pa ss#%/\u00e9"));
    }

    void basicLoginForPlainBridgesStaysWithTor() {
        // Tor itself connects to a bridge without a transport, and sends its Basic login itself.
        const StartCommand::Commands c = composeWith(parentWithLogin(QString()), listOf({"192.0.2.9:9001"}));
        // Without a transport, Tor goes to the parent proxy itself and quotes the login in
        // HTTPSProxyAuthenticator, special characters unchanged.
        QVERIFY(!c.useNtlm);
        QVERIFY(c.torArgs.contains("--HTTPSProxy 10.0.0.8:3128 "));
        QVERIFY(c.torConfig.contains("HTTPSProxyAuthenticator \"alice:pa ss#%/\u00e9\""));
        QVERIFY(c.torConfig.contains("Bridge 192.0.2.9:9001"));
    }

    void domainLoginWithBridgesIsTheUsualNtlmProxy() {
        const StartCommand::Commands c = composeWith(parentWithLogin("CORP"), listOf({Obfs4}));
        QVERIFY(c.useNtlm);
        // With a domain, -b is gone and -d names CORP; the rest matches the Basic case.
        QCOMPARE(c.ntlmArgs, QString("-d CORP -l 4114  -p - -u alice 10.0.0.8:3128"));
        QVERIFY(c.torArgs.contains("--HTTPProxy 127.0.0.1:4114 --HTTPSProxy 127.0.0.1:4114"));
        QVERIFY(c.torConfig.contains("Bridge " + Obfs4));
    }

private:
    // One folder for the whole test object; init() deletes the ini inside it.
    QTemporaryDir m_dir;
    QString m_ini;
};

QTEST_MAIN(BridgeCommandTest)
#include "BridgeCommandTest.moc"
