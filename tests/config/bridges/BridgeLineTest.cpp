// Reading bridge lines as users paste them, the list with its line numbers and programs, and the
// [Bridges] section of the settings file.
#include "BridgeList.h"
#include "BridgeSettings.h"
#include "ProfileFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Forty upper-case hex digits, the form a fingerprint takes in canonical text. Obfs4 is a complete
// line already in canonical form, so it serves both as input and as expected output.
const QString Fp = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
const QString Cert = QStringLiteral("ssH+9rP8dG2NLDN2XuFw63hIO/9MNNinLmxQDpVa+7kTOa9/m+tGWT1SmSYpQ9uTBGa6Hw");
const QString Obfs4 = QStringLiteral("obfs4 192.0.2.7:443 ") + Fp + " cert=" + Cert + " iat-mode=0";

// Every program installed, in /usr/bin.
QString installed(const QString& program) {
    return "/usr/bin/" + program;
}

} // namespace

class BridgeLineTest : public QObject {
    Q_OBJECT

private slots:
    // An empty transport marks a plain bridge. The canonical text drops a leading Bridge word in
    // any case, reduces blanks, tabs and a trailing CR to single blanks, lower-cases the
    // transport, upper-cases the fingerprint and joins a fingerprint written in groups of four.
    void linesAsTheSitesGiveThem_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<QString>("canonical");

        QTest::newRow("obfs4") << Obfs4 << "obfs4"
                               << "192.0.2.7:443" << Fp << Obfs4;
        QTest::newRow("torrc form") << "Bridge " + Obfs4 << "obfs4"
                                    << "192.0.2.7:443" << Fp << Obfs4;
        QTest::newRow("torrc form, other case") << "bridge " + Obfs4 << "obfs4"
                                                << "192.0.2.7:443" << Fp << Obfs4;
        QTest::newRow("blanks, tabs and CR")
            << "  obfs4\t192.0.2.7:443   " + Fp + "  cert=" + Cert + "\tiat-mode=0 \r"
            << "obfs4"
            << "192.0.2.7:443" << Fp << Obfs4;
        QTest::newRow("transport in capitals")
            << "OBFS4 192.0.2.7:443 " + Fp + " cert=" + Cert + " iat-mode=0"
            << "obfs4"
            << "192.0.2.7:443" << Fp << Obfs4;
        QTest::newRow("fingerprint in lower case")
            << "obfs4 192.0.2.7:443 " + Fp.toLower() + " cert=" + Cert + " iat-mode=0"
            << "obfs4"
            << "192.0.2.7:443" << Fp << Obfs4;
        QTest::newRow("fingerprint in groups of four")
            << "192.0.2.9:9001 0123 4567 89AB CDEF 0123 4567 89AB CDEF 0123 4567"
            << ""
            << "192.0.2.9:9001" << Fp << "192.0.2.9:9001 " + Fp;
        QTest::newRow("plain with fingerprint") << "192.0.2.9:9001 " + Fp << ""
                                                << "192.0.2.9:9001" << Fp << "192.0.2.9:9001 " + Fp;
        QTest::newRow("plain without fingerprint") << "192.0.2.9:9001"
                                                   << ""
                                                   << "192.0.2.9:9001"
                                                   << ""
                                                   << "192.0.2.9:9001";
        QTest::newRow("IPv6") << "[2001:db8::7]:443 " + Fp << ""
                              << "[2001:db8::7]:443" << Fp << "[2001:db8::7]:443 " + Fp;
        const QString snowflake =
            "snowflake 192.0.2.3:80 2B280B23E1107BB62ABFC40DDCC8824814F80A72 "
            "fingerprint=2B280B23E1107BB62ABFC40DDCC8824814F80A72 "
            "url=https://snowflake-broker.example.net/ fronts=foursquare.com,github.githubassets.com "
            "ice=stun:stun.l.google.com:19302,stun:stun.antisip.com:3478 utls-imitate=hellorandomizedalpn";
        // Arguments of a snowflake line, URLs and comma lists included, come back exactly as
        // given.
        QTest::newRow("snowflake") << snowflake << "snowflake"
                                   << "192.0.2.3:80"
                                   << "2B280B23E1107BB62ABFC40DDCC8824814F80A72" << snowflake;
        const QString meek = "meek_lite 192.0.2.18:80 BE776A53492E1E044A26F17306E1BC46A55A1625 "
                             "url=https://meek.example.net/ front=ajax.example.com";
        // Obfs4 with " x=" and 421 letters is the longest argument text accepted;
        // pasteMistakesAreNamed refuses the same line with 422.
        const QString longest = Obfs4 + " x=" + QString(421, u'a');
        QTest::newRow("arguments as long as Tor takes") << longest << "obfs4"
                                                        << "192.0.2.7:443" << Fp << longest;
        // Only the canonical text must fit in one value of the settings file.
        QTest::newRow("blanks beyond what a value holds")
            << "Bridge " + Obfs4 + QString(2100, u' ') << "obfs4"
            << "192.0.2.7:443" << Fp << Obfs4;
        // A meek_lite line also passes through unchanged.
        QTest::newRow("meek_lite") << meek << "meek_lite"
                                   << "192.0.2.18:80"
                                   << "BE776A53492E1E044A26F17306E1BC46A55A1625" << meek;
    }

    // The canonical text must parse back to itself, so storing it and reading it again cannot
    // change a bridge.
    void linesAsTheSitesGiveThem() {
        QFETCH(QString, pasted);
        BridgeLine line;
        QString why;
        QVERIFY2(ParseBridgeLine(pasted, &line, &why), qPrintable(why));
        QTEST(line.transport, "transport");
        QTEST(line.address, "address");
        QTEST(line.fingerprint, "fingerprint");
        QTEST(line.text(), "canonical");
        // The canonical form reads back as itself.
        BridgeLine again;
        QVERIFY(ParseBridgeLine(line.text(), &again, &why));
        QCOMPARE(again.text(), line.text());
    }

    // Each row pairs a bad line with part of its expected message. The test only checks that the
    // message contains it, so the wording around it may change.
    void pasteMistakesAreNamed_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("why");

        QTest::newRow("no port") << "obfs4 192.0.2.7 " + Fp << "has no port";
        QTest::newRow("port zero") << "192.0.2.7:0"
                                   << "must be a number from 1 to 65535";
        QTest::newRow("port too large") << "192.0.2.7:65536"
                                        << "must be a number from 1 to 65535";
        QTest::newRow("port not a number") << "192.0.2.7:https"
                                           << "must be a number from 1 to 65535";
        QTest::newRow("octet too large") << "192.0.2.300:443"
                                         << "is not an IP address";
        QTest::newRow("three octets") << "192.0.2:443"
                                      << "is not an IP address";
        QTest::newRow("host name") << "bridge.example.net:443"
                                   << "is a host name";
        QTest::newRow("IPv6 without brackets") << "2001:db8::7:443"
                                               << "must stand in brackets";
        QTest::newRow("IPv6 bad") << "[2001:zz::7]:443"
                                  << "is not an IPv6 address";
        // A scoped address is refused even inside brackets.
        QTest::newRow("IPv6 with a scope") << "[fe80::1%eth0]:443"
                                           << "is not an IPv6 address";
        QTest::newRow("IPv6 without port") << "[2001:db8::7]"
                                           << "has no port";
        QTest::newRow("short fingerprint") << "192.0.2.9:9001 0123456789ABCDEF"
                                           << "the fingerprint must be 40 hex digits";
        QTest::newRow("fingerprint not hex")
            << "192.0.2.9:9001 " + QString(40, u'G') << "the fingerprint must be 40 hex digits";
        QTest::newRow("unknown transport") << "webtunnel 192.0.2.7:443 " + Fp + " url=https://x.example/"
                                           << "the transport \"webtunnel\" is unknown";
        QTest::newRow("transport only") << "obfs4"
                                        << "the address (IP:PORT) is missing";
        // A line of nothing but key=value arguments is taken as the tail of a line that was split
        // when pasted.
        QTest::newRow("second half of a broken line") << "iat-mode=0"
                                                      << "broken in two";
        // Arguments after an address with no transport name before it get their own message.
        QTest::newRow("arguments without transport")
            << "192.0.2.7:443 " + Fp + " cert=" + Cert + " iat-mode=0"
            << "is the transport's name missing";
        QTest::newRow("obfs4 cut short")
            << "obfs4 192.0.2.7:443 " + Fp + " cert=" + Cert.left(20) << "cut short";
        QTest::newRow("obfs4 bad iat-mode") << "obfs4 192.0.2.7:443 " + Fp + " cert=" + Cert + " iat-mode=7"
                                            << "iat-mode must be 0, 1 or 2";
        QTest::newRow("stray word") << "obfs4 192.0.2.7:443 " + Fp + " cert=" + Cert + " iat-mode=0 thanks"
                                    << "\"thanks\" is not a key=value argument";
        // A quote and a # are refused and named in the message.
        QTest::newRow("quote") << "\"" + Obfs4 + "\""
                               << "the character \"";
        QTest::newRow("comment sign") << Obfs4 + " #mine"
                                      << "the character #";
        // A non-ASCII character is named by its code point, here an en dash.
        QTest::newRow("non-ASCII") << QString("obfs4 192.0.2.7:443 ") + QChar(0x2013) << "U+2013";
        QTest::newRow("Bridge alone") << "Bridge"
                                      << "it holds no bridge";
        // Over 2047 characters the line is refused, whatever it holds.
        QTest::newRow("too long") << Obfs4 + " x=" + QString(2048, u'a') << "longer than 2047";
        // "cert=...;iat-mode=0;x=" is 89 characters: 421 more make the 510 that Tor 0.4.9 still takes.
        QTest::newRow("arguments Tor cannot pass")
            << Obfs4 + " x=" + QString(422, u'a') << "hold 511 characters, more than the 510";
    }

    // line.address is set beforehand so the test can show that a failed parse leaves the output
    // untouched.
    void pasteMistakesAreNamed() {
        QFETCH(QString, pasted);
        QFETCH(QString, why);
        BridgeLine line;
        line.address = "untouched";
        QString said;
        QVERIFY(!ParseBridgeLine(pasted, &line, &said));
        QVERIFY2(said.contains(why), qPrintable(said));
        QCOMPARE(line.address, QString("untouched"));
    }

    void listNamesTheFirstBadLineByItsNumber() {
        const QStringList lines{Obfs4, "", "   ", "192.0.2.9:9001 123", "bad too"};
        BridgeList list;
        list.lines << BridgeLine{};
        QString error;
        qsizetype bad = -1;
        QVERIFY(!ReadBridges(true, lines, installed, &list, &error, &bad));
        QCOMPARE(bad, qsizetype(3));
        QVERIFY2(error.startsWith("Bridge line 4 cannot be used: the fingerprint must be 40 hex digits"),
                 qPrintable(error));
        QCOMPARE(list.lines.size(), 1); // left as it was
        // Lines of a file are named by their keys' numbers.
        QVERIFY(!ReadBridges(true, lines, installed, &list, &error, &bad, {1, 4, 5, 9, 12}));
        // Given a list of numbers, the message uses the number at the bad index, 9 here, while bad
        // still holds index 3.
        QCOMPARE(bad, qsizetype(3));
        QVERIFY2(error.startsWith("Bridge line 9 cannot be used: the fingerprint"), qPrintable(error));
    }

    // Plain bridges need no program. Each transport looks up its program once, at its first line,
    // so the second obfs4 line asks nothing. meek_lite asks for obfs4proxy again, even though
    // obfs4 already found it. programs lists transport and path in order of first use.
    void listFindsEachProgramOnceInOrderOfUse() {
        const QString snowflake = "snowflake 192.0.2.3:80 " + Fp + " url=https://broker.example/";
        const QString meek = "meek_lite 192.0.2.18:80 " + Fp + " url=https://meek.example/ front=a.example";
        QStringList asked;
        const auto find = [&](const QString& program) {
            asked << program;
            return "/opt/pt/" + program;
        };
        BridgeList list;
        QString error;
        QVERIFY(ReadBridges(true, {"192.0.2.9:9001", snowflake, Obfs4, meek, Obfs4}, find, &list, &error));
        QCOMPARE(list.lines.size(), 5);
        QCOMPARE(asked, (QStringList{"snowflake-client", "obfs4proxy", "obfs4proxy"}));
        using Program = std::pair<QString, QString>;
        QCOMPARE(list.programs, (QList<Program>{{"snowflake", "/opt/pt/snowflake-client"},
                                                {"obfs4", "/opt/pt/obfs4proxy"},
                                                {"meek_lite", "/opt/pt/obfs4proxy"}}));
    }

    // An empty string from the finder means the program is missing. The error names the line by
    // number, the transport and the program, and bad holds the index 1.
    void missingProgramIsNamedWithItsLine() {
        const auto onlyObfs4 = [](const QString& program) {
            return program == "obfs4proxy" ? QString("/usr/bin/obfs4proxy") : QString();
        };
        BridgeList list;
        QString error;
        qsizetype bad = -1;
        QVERIFY(!ReadBridges(true, {Obfs4, "snowflake 192.0.2.3:80 " + Fp}, onlyObfs4, &list, &error, &bad));
        QCOMPARE(bad, qsizetype(1));
        QCOMPARE(error, QString("Bridge line 2 cannot be used: the snowflake transport needs the program "
                                "snowflake-client, which is not installed."));
    }

    // With bridges off, the finder is never called and programs stays empty. Every line is still
    // parsed, and blank lines are left out of list.lines.
    void bridgesOffReadEveryLineButLookUpNoProgram() {
        QStringList asked;
        const auto nothingInstalled = [&](const QString& program) {
            asked << program;
            return QString();
        };
        BridgeList list;
        QString error;
        QVERIFY2(
            ReadBridges(false, {Obfs4, "", "snowflake 192.0.2.3:80 " + Fp}, nothingInstalled, &list, &error),
            qPrintable(error));
        QCOMPARE(list.lines.size(), 2);
        QVERIFY(list.programs.isEmpty());
        // Off, a line that cannot be read is still refused, by its number.
        qsizetype bad = -1;
        QVERIFY(!ReadBridges(false, {Obfs4, "192.0.2.9:0"}, nothingInstalled, &list, &error, &bad));
        QCOMPARE(bad, qsizetype(1));
        QVERIFY2(error.startsWith("Bridge line 2 cannot be used: the port"), qPrintable(error));
        // Off, no line at all is fine; on, it is refused with the one message and no line to point at.
        QVERIFY(ReadBridges(false, {"", "  "}, nothingInstalled, &list, &error));
        QVERIFY(list.lines.isEmpty());
        QCOMPARE(asked, QStringList());
        // Set to something other than -1 to show that the failing call resets it.
        bad = 7;
        // With bridges on, a list of only blank lines fails with NoBridgeLine, and no index is
        // given.
        QVERIFY(!ReadBridges(true, {"", "  "}, installed, &list, &error, &bad));
        QCOMPARE(error, NoBridgeLine);
        QCOMPARE(bad, qsizetype(-1));
    }

    // The program is found on PATH first; /usr/bin is only the fallback.
    void realFinderLooksOnPathThenInUsrBin() {
        QTemporaryDir dir;
        const QString program = dir.filePath("obfs4proxy");
        QVERIFY(TestFiles::write(program, "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8());
        QCOMPARE(FindTransportProgram("obfs4proxy"), program);
        // A folder whose name Tor's configuration would split or unquote is passed over.
        const QString blank = dir.filePath("with blank");
        QVERIFY(QDir().mkpath(blank));
        QVERIFY(QFile::copy(program, blank + "/sh"));
        qputenv("PATH", blank.toUtf8());
        // The copy called sh sits in a folder whose name holds a blank, so it is passed over and
        // /usr/bin answers. A program found nowhere gives an empty string.
        QCOMPARE(FindTransportProgram("sh"), QString("/usr/bin/sh"));
        QCOMPARE(FindTransportProgram("no-such-transport-program"), QString());
        qputenv("PATH", path);
    }

    // write removes the old line keys of [Bridges], Bridge3 included, and keeps other keys, other
    // sections, comments and blank lines. New keys go after what was kept, with lines numbered
    // from 1. read returns those numbers alongside the lines.
    void settingsRoundTripKeepsOtherSections() {
        QTemporaryDir dir;
        const QString ini = dir.filePath("Brackenfold.ini");
        QVERIFY(TestFiles::write(ini, "[Configuration]\nbNoProxy=1\n; a note\n\n[Bridges]\nBridge1=old one\n"
                                      "Bridge2=old two\nBridge3=old three\nOther=kept\n"));
        QVERIFY(BridgeSettings::write(ini, {true, {Obfs4, "192.0.2.9:9001"}}, nullptr));
        QCOMPARE(TestFiles::read(ini),
                 QByteArray("[Configuration]\nbNoProxy=1\n; a note\n\n[Bridges]\nOther=kept\n"
                            "UseBridges=1\nBridge1=") +
                     Obfs4.toUtf8() + "\nBridge2=192.0.2.9:9001\n");
        const BridgeSettings::Stored back = BridgeSettings::read(ini);
        QVERIFY(back.useBridges);
        QCOMPARE(back.lines, (QStringList{Obfs4, "192.0.2.9:9001"}));
        QCOMPARE(back.numbers, (QList<int>{1, 2}));

        // With bridges off and no lines, no line key remains and UseBridges reads false, while
        // keys outside the line keys survive.
        QVERIFY(BridgeSettings::write(ini, {false, {}}, nullptr));
        QCOMPARE(BridgeSettings::read(ini).lines, QStringList());
        QVERIFY(!BridgeSettings::read(ini).useBridges);
        QCOMPARE(Profile::readString(ini, "Configuration", "bNoProxy", ""), QString("1"));
        QCOMPARE(Profile::readString(ini, "Bridges", "Other", ""), QString("kept"));
    }

    // read uses the first section named Bridges in any letter case, and keys match in any case.
    // Only Bridge followed by a positive number with no leading zero counts as a line. Lines come
    // back in number order, so two comes before ten.
    void handEditedSectionIsReadByNumber() {
        QTemporaryDir dir;
        const QString ini = dir.filePath("Brackenfold.ini");
        // Numbers out of order and with a gap, a duplicate (the first wins), letter case, a later
        // second section (never read), and keys that are not bridge lines.
        QVERIFY(TestFiles::write(
            ini, "[bridges]\r\nbridge10=ten\r\nUSEBRIDGES=2\r\nBridge2=two\r\nBridge2=dup\r\n"
                 "Bridge0=zero\r\nBridge01=padded\r\nBridgeX=x\r\n[Bridges]\r\nBridge1=other section\r\n"));
        const BridgeSettings::Stored stored = BridgeSettings::read(ini);
        QVERIFY(stored.useBridges);
        QCOMPARE(stored.lines, (QStringList{"two", "ten"}));
        QCOMPARE(stored.numbers, (QList<int>{2, 10}));

        // Writing drops every earlier line key of the section, duplicates too, and keeps CR LF.
        QVERIFY(BridgeSettings::write(ini, {true, {"192.0.2.9:9001"}}, nullptr));
        // Bridge0, Bridge01 and BridgeX were not lines, so they stay. USEBRIDGES is updated in
        // place with its spelling, and the new line goes at the end of the section.
        QCOMPARE(TestFiles::read(ini),
                 QByteArray("[bridges]\r\nUSEBRIDGES=1\r\nBridge0=zero\r\nBridge01=padded\r\n"
                            "BridgeX=x\r\nBridge1=192.0.2.9:9001\r\n[Bridges]\r\nBridge1=other section\r\n"));
    }

    // UseBridges is read as a number, so the hex value 0x1 counts as on, while an empty value or a
    // word counts as off.
    void useBridgesReadsLikeOtherBooleans_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("hex") << QByteArray("0x1") << true;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("word") << QByteArray("yes") << false;
    }

    void useBridgesReadsLikeOtherBooleans() {
        QFETCH(QByteArray, value);
        QTemporaryDir dir;
        const QString ini = dir.filePath("Brackenfold.ini");
        QVERIFY(TestFiles::write(ini, "[Bridges]\nUseBridges=" + value + "\n"));
        QTEST(BridgeSettings::read(ini).useBridges, "on");
    }

    // With the file read-only, write fails with the message checked here and leaves the bytes as
    // they were. Reading a missing file gives no lines.
    void refusedWriteWritesNothing() {
        QTemporaryDir dir;
        const QString ini = dir.filePath("Brackenfold.ini");
        const QByteArray before = "[Bridges]\nUseBridges=0\nBridge1=192.0.2.9:9001\n";
        QVERIFY(TestFiles::write(ini, before));
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner));
        QString error;
        QVERIFY(!BridgeSettings::write(ini, {true, {}}, &error));
        QCOMPARE(error, "Unable to write to " + ini);
        QCOMPARE(TestFiles::read(ini), before);
        QCOMPARE(BridgeSettings::read(QString(dir.filePath("missing.ini"))).lines, QStringList());
    }
};

QTEST_MAIN(BridgeLineTest)
#include "BridgeLineTest.moc"
