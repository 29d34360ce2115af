#include "ProxyScript.h"
#include "ScriptServer.h"
#include "TestFiles.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Untouched = QStringLiteral("untouched");

// A self-signed certificate for 127.0.0.1, valid 2000 to 2099, and its key.
const QByteArray TestCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBXDCCAQKgAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w
LjEwIBcNMDAwMTAxMDAwMDAwWhgPMjA5OTEyMzEyMzU5NTlaMBQxEjAQBgNVBAMM
CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABKz52Oij0Pj19HHB
0NaLXBpZoLGe/7cUHt9S9cYis39XxoI2enQKX8H7MOEIQbFsJvcpiA7XpzLpSe+M
q7BXvUKjQzBBMA8GA1UdEQQIMAaHBH8AAAEwDwYDVR0TAQH/BAUwAwEB/zAdBgNV
HQ4EFgQU2/BF52Q79xYiMn4LL5CS3ugCQfgwCgYIKoZIzj0EAwIDSAAwRQIhAP/P
BED4dd5Fh3iE/h98HKrXQvyPeAJ4S6VezBzsDrtVAiA1iUNyjkmKxS69baUVCVqN
m3WVY6mHsGTbzkemgDsrRQ==
-----END CERTIFICATE-----
)";
const QByteArray TestKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgyP/m+6VOGL/dqqC7
H0zz+iywQbOglbfDqX4VUZcihAahRANCAASs+djoo9D49fRxwdDWi1waWaCxnv+3
FB7fUvXGIrN/V8aCNnp0Cl/B+zDhCEGxbCb3KYgO16cy6UnvjKuwV71C
-----END PRIVATE KEY-----
)";

QByteArray answering(const QByteArray& expression) {
    return "function FindProxyForURL(url, host) { return " + expression + "; }\n";
}

// A limit short enough that the cases which must run into it stay quick.
ProxyScriptLimits shortLimits() {
    ProxyScriptLimits limits;
    limits.fetchMilliseconds = 1000;
    limits.runMilliseconds = 1000;
    return limits;
}

} // namespace

class ProxyScriptTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void answers_data();
    void answers();
    void failures_data();
    void failures();
    void scriptFromFile();
    void redirectFollowed();
    void httpsScript();
    void sizeLimitIsInclusive();
    void noCredentialsAreSent();
    void callsAreIndependent();
    void nestedLookupFails();

private:
    ScriptServer m_server;
    QTemporaryDir m_dir;
    QString m_refusedBase;
};

void ProxyScriptTest::initTestCase() {
    QVERIFY(m_server.start());
    QVERIFY(m_dir.isValid());

    // A port nobody listens on: one that was free a moment ago.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    m_refusedBase = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    ScriptServer::Response silent;
    silent.silent = true;
    m_server.serve(QStringLiteral("/silent.pac"), silent);
    m_server.serve(QStringLiteral("/auth.pac"),
                   {401, "login first", "WWW-Authenticate: Basic realm=\"pac\"\r\n"});
    m_server.serve(QStringLiteral("/forbidden.pac"), {403, answering("'PROXY 10.0.0.1:80'")});
    m_server.serve(QStringLiteral("/large.pac"), {200, QByteArray(5000, ' ') + answering("'DIRECT'")});
    ScriptServer::Response streamed{200, QByteArray(5000, ' ') + answering("'DIRECT'")};
    streamed.withoutLength = true;
    streamed.keepOpen = true;
    m_server.serve(QStringLiteral("/streamed.pac"), streamed);
    m_server.serveScript(QStringLiteral("/syntax.pac"),
                         "function FindProxyForURL(url, host) { return 'DIRECT';");
    m_server.serveScript(QStringLiteral("/loop.pac"), "while (true) {}\n");
    m_server.serveScript(QStringLiteral("/loop-in-call.pac"),
                         "function FindProxyForURL(u, h) { for (;;) {} }");
    m_server.serveScript(QStringLiteral("/loop-catching.pac"),
                         "function FindProxyForURL(u, h) { for (;;) { try { for (;;) {} } catch (e) {} } }");
    m_server.serveScript(QStringLiteral("/recursion.pac"),
                         "function down(n) { return down(n + 1) + 1; }\ndown(0);");
    m_server.serveScript(QStringLiteral("/throws.pac"), "throw 'not today';");
    m_server.serveScript(QStringLiteral("/no-function.pac"), "var FindProxy = 1;");
    m_server.serveScript(QStringLiteral("/call-throws.pac"),
                         "function FindProxyForURL(u, h) { throw 'nope'; }");
}

void ProxyScriptTest::cleanup() {
    m_server.onRequest = nullptr;
}

void ProxyScriptTest::answers_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");

    QTest::newRow("one proxy") << answering("'PROXY 10.0.0.1:8080'") << true << "10.0.0.1"
                               << "8080";
    QTest::newRow("leading zero port") << answering("'PROXY 10.0.0.1:08080'") << true << "10.0.0.1"
                                       << "8080";
    QTest::newRow("no address") << answering("'PROXY :3128'") << true << ""
                                << "3128";
    QTest::newRow("direct") << answering("'DIRECT'") << true << Untouched << Untouched;
    QTest::newRow("list gives the first")
        << answering("'PROXY a.example:3128; PROXY b.example:3128'") << true << "a.example"
        << "3128";
    QTest::newRow("asked about the destination")
        << QByteArray("function FindProxyForURL(url, host) {\n"
                      "  if (url === 'http://www.torproject.org/' && host === 'www.torproject.org'\n"
                      "      && dnsDomainIs(host, '.torproject.org') && !isPlainHostName(host))\n"
                      "    return 'PROXY 10.9.9.9:3128';\n"
                      "  return 'DIRECT';\n"
                      "}\n")
        << true << "10.9.9.9"
        << "3128";
    QTest::newRow("helpers available")
        << answering("isInNet('127.0.0.1', '127.0.0.0', '255.0.0.0') && shExpMatch(url, 'http://*')"
                     " && dnsResolve('localhost') === '127.0.0.1' ? 'PROXY 10.0.0.2:81' : 'DIRECT'")
        << true << "10.0.0.2"
        << "81";
    QTest::newRow("Latin-1 script") << QByteArray("// caf\xe9\n") + answering("'PROXY 10.0.0.3:80'") << true
                                    << "10.0.0.3"
                                    << "80";
    QTest::newRow("UTF-8 with byte order mark")
        << QByteArray("\xef\xbb\xbf") + answering("'PROXY 10.0.0.4:80'") << true << "10.0.0.4"
        << "80";

    QTest::newRow("socks only") << answering("'SOCKS 10.0.0.1:1080'") << false << Untouched << Untouched;
    QTest::newRow("missing port") << answering("'PROXY 10.0.0.1'") << false << Untouched << Untouched;
    QTest::newRow("answer not a text") << answering("42") << false << Untouched << Untouched;
}

void ProxyScriptTest::answers() {
    QFETCH(QByteArray, script);
    m_server.serveScript(QStringLiteral("/answer.pac"), script);
    QString address = Untouched;
    QString port = Untouched;
    QTEST(GetProxyFromScript(m_server.url(QStringLiteral("/answer.pac")), address, port), "result");
    QTEST(address, "address");
    QTEST(port, "port");
}

void ProxyScriptTest::failures_data() {
    QTest::addColumn<QString>("url"); // {server} and {refused} stand for the servers' bases
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty URL") << ""
                               << "No script URL";
    QTest::newRow("blank URL") << "   "
                               << "No script URL";
    QTest::newRow("relative URL") << "proxy.pac"
                                  << "not an http, https or file URL";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/proxy.pac"
                                  << "not an http, https or file URL";
    QTest::newRow("not found") << "{server}/missing.pac"
                               << "cannot be fetched";
    QTest::newRow("forbidden") << "{server}/forbidden.pac"
                               << "cannot be fetched";
    QTest::newRow("connection refused") << "{refused}/proxy.pac"
                                        << "cannot be fetched";
    QTest::newRow("server never answers") << "{server}/silent.pac"
                                          << "did not arrive within 1000 ms";
    QTest::newRow("asks for credentials") << "{server}/auth.pac"
                                          << "cannot be fetched";
    QTest::newRow("too large, announced") << "{server}/large.pac"
                                          << "larger than 2000 bytes";
    QTest::newRow("too large, streamed") << "{server}/streamed.pac"
                                         << "larger than 2000 bytes";
    QTest::newRow("endless file") << "file:///dev/zero"
                                  << "larger than 2000 bytes";
    QTest::newRow("missing file") << "file:///nonexistent/brackenfold/proxy.pac"
                                  << "cannot be fetched";
    QTest::newRow("syntax error") << "{server}/syntax.pac"
                                  << "does not run \\(line 1\\)";
    QTest::newRow("script throws") << "{server}/throws.pac"
                                   << "does not run";
    QTest::newRow("no FindProxyForURL") << "{server}/no-function.pac"
                                        << "no function FindProxyForURL";
    QTest::newRow("FindProxyForURL throws") << "{server}/call-throws.pac"
                                            << "FindProxyForURL failed: nope";
    QTest::newRow("endless recursion") << "{server}/recursion.pac"
                                       << "does not run";
    QTest::newRow("endless script") << "{server}/loop.pac"
                                    << "ran longer than 1000 ms";
    QTest::newRow("endless FindProxyForURL") << "{server}/loop-in-call.pac"
                                             << "ran longer than 1000 ms";
    QTest::newRow("endless, catching") << "{server}/loop-catching.pac"
                                       << "ran longer than 1000 ms";
}

void ProxyScriptTest::failures() {
    QFETCH(QString, url);
    QFETCH(QString, reason);
    url.replace(QStringLiteral("{server}"), m_server.url(QString()));
    url.replace(QStringLiteral("{refused}"), m_refusedBase);
    ProxyScriptLimits limits = shortLimits();
    limits.maxScriptBytes = 2000;

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(reason));
    QString address = Untouched;
    QString port = Untouched;
    QVERIFY(!GetProxyFromScript(url, address, port, limits));
    QCOMPARE(address, Untouched);
    QCOMPARE(port, Untouched);
}

void ProxyScriptTest::scriptFromFile() {
    const QString path = m_dir.filePath(QStringLiteral("local proxy.pac"));
    QVERIFY(TestFiles::write(path, answering("'PROXY 10.0.0.5:3128'")));

    QString address;
    QString port;
    QVERIFY(GetProxyFromScript(QUrl::fromLocalFile(path).toString(), address, port));
    QCOMPARE(address, QStringLiteral("10.0.0.5"));
    QCOMPARE(port, QStringLiteral("3128"));
}

// Only the final response's body is the script, not the redirect's.
void ProxyScriptTest::redirectFollowed() {
    m_server.serveScript(QStringLiteral("/moved-here.pac"), answering("'PROXY 10.0.0.7:3128'"));
    m_server.serve(QStringLiteral("/moved.pac"),
                   {302, "this is not a script (", "Location: /moved-here.pac\r\n"});
    QString address;
    QString port;
    QVERIFY(GetProxyFromScript(m_server.url(QStringLiteral("/moved.pac")), address, port));
    QCOMPARE(address, QStringLiteral("10.0.0.7"));
    QCOMPARE(port, QStringLiteral("3128"));
}

// Over https the server's certificate must be trusted; an untrusted one is not waved through.
void ProxyScriptTest::httpsScript() {
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(TestCertificate);
    QCOMPARE(certificates.size(), 1);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificates.first());
    tls.setPrivateKey(QSslKey(TestKey, QSsl::Ec));
    QVERIFY(!tls.privateKey().isNull());
    ScriptServer server;
    QVERIFY(server.start(&tls));
    server.serveScript(QStringLiteral("/secure.pac"), answering("'PROXY 10.0.0.8:3128'"));
    const QString url = server.url(QStringLiteral("/secure.pac"));
    QVERIFY(url.startsWith(u"https://"));

    QString address = Untouched;
    QString port = Untouched;
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("cannot be fetched")));
    QVERIFY(!GetProxyFromScript(url, address, port));
    QCOMPARE(address, Untouched);
    QCOMPARE(server.requests().size(), 0);

    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(trusting);
    QVERIFY(GetProxyFromScript(url, address, port));
    QCOMPARE(address, QStringLiteral("10.0.0.8"));
    QCOMPARE(port, QStringLiteral("3128"));
}

void ProxyScriptTest::sizeLimitIsInclusive() {
    const QByteArray script = answering("'PROXY 10.0.0.6:80'");
    ProxyScriptLimits limits;
    limits.maxScriptBytes = script.size();
    m_server.serveScript(QStringLiteral("/exact.pac"), script);
    QString address;
    QString port;
    QVERIFY(GetProxyFromScript(m_server.url(QStringLiteral("/exact.pac")), address, port, limits));
    QCOMPARE(address, QStringLiteral("10.0.0.6"));

    limits.maxScriptBytes = script.size() - 1;
    ProxyScript lookup(limits);
    QVERIFY(!lookup.findProxy(m_server.url(QStringLiteral("/exact.pac"))));
    QVERIFY2(lookup.errorText().contains(QStringLiteral("larger than")), qPrintable(lookup.errorText()));
}

// Neither the user's nor the URL's credentials go to a server that asks for them.
void ProxyScriptTest::noCredentialsAreSent() {
    const int before = m_server.requests().size();
    QString address = Untouched;
    QString port = Untouched;
    const QString withCredentials = m_server.url(QStringLiteral("/auth.pac"))
                                        .replace(QStringLiteral("//"), QStringLiteral("//user:secret@"));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("cannot be fetched")));
    QVERIFY(!GetProxyFromScript(m_server.url(QStringLiteral("/auth.pac")), address, port));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^(?!.*secret).*cannot be fetched")));
    QVERIFY(!GetProxyFromScript(withCredentials, address, port));
    QCOMPARE(address, Untouched);
    QCOMPARE(port, Untouched);

    const QList<QByteArray> requests = m_server.requests().mid(before);
    QCOMPARE(requests.size(), 2);
    for (const QByteArray& head : requests) {
        QVERIFY2(head.startsWith("GET /auth.pac "), head.constData());
        QVERIFY2(!head.toLower().contains("authorization:"), head.constData());
    }
}

void ProxyScriptTest::callsAreIndependent() {
    const QString path = QStringLiteral("/changing.pac");
    m_server.serveScript(path, "var leftOver = 1;\n" + answering("'PROXY first.example:1'"));
    QString address;
    QString port;
    QVERIFY(GetProxyFromScript(m_server.url(path), address, port));
    QCOMPARE(address, QStringLiteral("first.example"));

    // Fetched anew, and run in a fresh engine that knows nothing of the first script.
    m_server.serveScript(path, answering("typeof leftOver === 'undefined' ? 'PROXY fresh.example:2' : "
                                         "'PROXY stale.example:2'"));
    QVERIFY(GetProxyFromScript(m_server.url(path), address, port));
    QCOMPARE(address, QStringLiteral("fresh.example"));
    QCOMPARE(port, QStringLiteral("2"));
    QCOMPARE(m_server.requestCount(path), 2);
}

// An event handled while a lookup waits may try to start another one; that one fails at once.
void ProxyScriptTest::nestedLookupFails() {
    m_server.serveScript(QStringLiteral("/outer.pac"), answering("'PROXY outer.example:1'"));
    m_server.serveScript(QStringLiteral("/inner.pac"), answering("'PROXY inner.example:2'"));
    std::optional<bool> nestedResult;
    QString nestedAddress = Untouched;
    QString nestedPort = Untouched;
    m_server.onRequest = [&](const QString& path) {
        if (path == u"/outer.pac") {
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("still running")));
            nestedResult =
                GetProxyFromScript(m_server.url(QStringLiteral("/inner.pac")), nestedAddress, nestedPort);
        }
    };
    QString address;
    QString port;
    QVERIFY(GetProxyFromScript(m_server.url(QStringLiteral("/outer.pac")), address, port));
    QCOMPARE(address, QStringLiteral("outer.example"));
    QCOMPARE(nestedResult, std::optional<bool>(false));
    QCOMPARE(nestedAddress, Untouched);
    QCOMPARE(nestedPort, Untouched);
    QCOMPARE(m_server.requestCount(QStringLiteral("/inner.pac")), 0);
}

QTEST_MAIN(ProxyScriptTest)
#include "ProxyScriptTest.moc"
