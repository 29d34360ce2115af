/*
 * Checks two parsers of a proxy auto-config answer, row by row from tables. choosePacProxy reduces
 * a semicolon-separated answer to a PacChoice holding a kind and the proxy text. splitProxyString
 * cuts that proxy text into an address and a port. Each test function has a _data twin that fills
 * its table, and QtTest runs the body once per row, fetching columns by name.
 */
#include "PacAnswer.h"

#include <QTest>

class PacAnswerTest : public QObject {
    Q_OBJECT
private slots:
    void choosesFirstHttpProxy_data();
    void choosesFirstHttpProxy();
    void splitsAddressAndPort_data();
    void splitsAddressAndPort();
    void refusesUnusablePorts_data();
    void refusesUnusablePorts();
};

// Registers the enum so it can serve as a column type and be compared by QTEST.
Q_DECLARE_METATYPE(PacChoice::Kind)

void PacAnswerTest::choosesFirstHttpProxy_data() {
    using K = PacChoice::Kind;
    QTest::addColumn<QString>("answer");
    QTest::addColumn<K>("kind");
    QTest::addColumn<QString>("proxy");

    QTest::newRow("one proxy") << "PROXY 10.0.0.1:8080" << K::Proxy << "10.0.0.1:8080";
    QTest::newRow("list of proxies") << "PROXY a:3128; PROXY b:3128" << K::Proxy << "a:3128";
    QTest::newRow("proxy then direct") << "PROXY a:3128; DIRECT" << K::Proxy << "a:3128";
    // DIRECT is chosen only when no PROXY, HTTP or HTTPS entry appears anywhere in the answer, so
    // a proxy listed after DIRECT still wins.
    QTest::newRow("direct then proxy") << "DIRECT; PROXY a:3128" << K::Proxy << "a:3128";
    QTest::newRow("socks skipped") << "SOCKS s:1080; PROXY p:8080" << K::Proxy << "p:8080";
    QTest::newRow("HTTP keyword") << "HTTP h:80" << K::Proxy << "h:80";
    QTest::newRow("HTTPS keyword") << "HTTPS h:443" << K::Proxy << "h:443";
    // Keywords match in any case, entries are trimmed of spaces and tabs, and the empty entry
    // after the final semicolon is ignored.
    QTest::newRow("keyword case and blanks") << "  proxy\t h:81 ;" << K::Proxy << "h:81";
    QTest::newRow("unknown entry skipped") << "QUIC q:443; PROXY p:1" << K::Proxy << "p:1";
    // The first HTTP-type entry is taken as written, even with no port or no text at all; checking
    // the port is left to splitProxyString.
    QTest::newRow("proxy without port is still chosen") << "PROXY h; PROXY g:1" << K::Proxy << "h";
    QTest::newRow("proxy with nothing") << "PROXY" << K::Proxy << "";

    QTest::newRow("direct") << "DIRECT" << K::Direct << "";
    QTest::newRow("direct lower case, trailing semicolon") << "direct;" << K::Direct << "";
    QTest::newRow("direct and socks") << "SOCKS5 s:1080; DIRECT" << K::Direct << "";

    QTest::newRow("empty") << "" << K::None << "";
    QTest::newRow("blanks and semicolons") << " ; ;" << K::None << "";
    QTest::newRow("socks only") << "SOCKS s:1080; SOCKS4 t:1080; SOCKS5 u:1080" << K::None << "";
    QTest::newRow("garbage") << "10.0.0.1:8080" << K::None << "";
    // DIRECT must stand alone: with an argument it is not taken as DIRECT, and with no other entry
    // the result is None.
    QTest::newRow("direct with an argument is malformed") << "DIRECT x:1" << K::None << "";
}

void PacAnswerTest::choosesFirstHttpProxy() {
    QFETCH(QString, answer);
    const PacChoice choice = choosePacProxy(answer);
    // QTEST compares each field with the column of that name in the current row.
    QTEST(choice.kind, "kind");
    QTEST(choice.proxy, "proxy");
}

void PacAnswerTest::splitsAddressAndPort_data() {
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");

    QTest::newRow("address and port") << "10.0.0.1:8080"
                                      << "10.0.0.1"
                                      << "8080";
    // On success the port comes back as plain decimal digits, whatever form it was written in.
    QTest::newRow("leading zero") << "10.0.0.1:08080"
                                  << "10.0.0.1"
                                  << "8080";
    QTest::newRow("no address") << ":3128"
                                << ""
                                << "3128";
    // With no colon the whole text is read as a port and the address is empty; non-numeric text
    // without a colon is refused instead, as the "no port" refusal shows.
    QTest::newRow("port only, no colon") << "3128"
                                         << ""
                                         << "3128";
    QTest::newRow("host name") << "proxy.example.org:80"
                               << "proxy.example.org"
                               << "80";
    // 0x1F90 is 1·4096 + 15·256 + 9·16 = 8080; a "$" prefix is read as hexadecimal too, so $50
    // gives 80.
    QTest::newRow("hexadecimal 0x") << "h:0x1F90"
                                    << "h"
                                    << "8080";
    QTest::newRow("hexadecimal $") << "h:$50"
                                   << "h"
                                   << "80";
    QTest::newRow("leading blanks and sign") << "h:  +81"
                                             << "h"
                                             << "81";
    // Brackets keep the colons of an IPv6 address out of the split and stay part of the address.
    QTest::newRow("bracketed IPv6") << "[2001:db8::1]:3128"
                                    << "[2001:db8::1]"
                                    << "3128";
}

void PacAnswerTest::splitsAddressAndPort() {
    QFETCH(QString, proxy);
    // Sentinels: a successful split must overwrite both of them, and a refused one must leave both
    // as they are.
    QString address = QStringLiteral("before");
    QString port = QStringLiteral("before");
    QVERIFY(splitProxyString(proxy, address, port));
    QTEST(address, "address");
    QTEST(port, "port");
}

void PacAnswerTest::refusesUnusablePorts_data() {
    QTest::addColumn<QString>("proxy");
    QTest::newRow("no port") << "10.0.0.1";
    QTest::newRow("ends in colon") << "10.0.0.1:";
    QTest::newRow("letters") << "h:http";
    QTest::newRow("trailing text") << "h:80x";
    QTest::newRow("trailing blank") << "h:80 ";
    QTest::newRow("list left whole") << "a:3128;b:3128";
    // 2147483648 is one past the largest signed 32-bit value, as is 0x80000000 below; both are
    // refused rather than wrapped.
    QTest::newRow("beyond 32 bits") << "h:2147483648";
    QTest::newRow("hex beyond 32 bits") << "h:0x80000000";
    QTest::newRow("sign only") << "h:-";
    QTest::newRow("prefix only") << "h:0x";
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("h:\u0663\u0661");
    // An address with colons but no brackets is refused outright, though its last colon would
    // leave a port that looks valid.
    QTest::newRow("IPv6 without brackets") << "2001:db8::1:3128";
    QTest::newRow("unclosed bracket") << "[2001:db8::1:3128";
    QTest::newRow("bracketed, no port") << "[2001:db8::1]";
    QTest::newRow("empty") << "";
}

void PacAnswerTest::refusesUnusablePorts() {
    QFETCH(QString, proxy);
    QString address = QStringLiteral("before");
    QString port = QStringLiteral("before");
    QVERIFY(!splitProxyString(proxy, address, port));
    QCOMPARE(address, QStringLiteral("before"));
    QCOMPARE(port, QStringLiteral("before"));
}

QTEST_GUILESS_MAIN(PacAnswerTest)
#include "PacAnswerTest.moc"
