#include "ProxyScript.h"
#include "ScriptServer.h"

#include <QTest>
#include <QTimer>

// Quitting the application ends every event loop of the main thread, the lookup's included. Once
// that has happened no event loop runs again in this process, so this test has one of its own.
class ProxyScriptQuitTest : public QObject {
    Q_OBJECT
private slots:
    void quittingEndsTheLookup();
};

void ProxyScriptQuitTest::quittingEndsTheLookup() {
    ScriptServer server;
    QVERIFY(server.start());
    server.serveScript(QStringLiteral("/endless.pac"), "function FindProxyForURL(u, h) { for (;;) {} }");
    server.serveScript(QStringLiteral("/direct.pac"), "function FindProxyForURL(u, h) { return 'DIRECT'; }");
    QTimer quit;
    quit.setSingleShot(true);
    connect(&quit, &QTimer::timeout, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    server.onRequest = [&](const QString&) { quit.start(300); };

    // A script that would run for the whole (long) limit is stopped as soon as the exit begins.
    ProxyScriptLimits limits;
    limits.runMilliseconds = 60 * 60 * 1000;
    ProxyScript running(limits);
    QVERIFY(!running.findProxy(server.url(QStringLiteral("/endless.pac"))));
    QVERIFY2(running.errorText().contains(QStringLiteral("quitting")), qPrintable(running.errorText()));

    // Nothing is fetched once the application is quitting: no half-read script is run.
    limits.fetchMilliseconds = 60 * 60 * 1000;
    ProxyScript fetching(limits);
    QVERIFY(!fetching.findProxy(server.url(QStringLiteral("/direct.pac"))));
    QVERIFY2(fetching.errorText().contains(QStringLiteral("cut short")), qPrintable(fetching.errorText()));
}

QTEST_GUILESS_MAIN(ProxyScriptQuitTest)
#include "ProxyScriptQuitTest.moc"
