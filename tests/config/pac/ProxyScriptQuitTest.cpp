#include "ProxyScript.h"
#include "ScriptProcesses.h"
#include "ScriptServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>

// Quitting the application ends every event loop of the main thread, the lookup's included. Once
// that has happened no event loop runs again in this process, so this test has one of its own.
class ProxyScriptQuitTest : public QObject {
    Q_OBJECT
private slots:
    void killedLookupTakesTheScriptAlong();
    void quittingEndsTheLookup();
};

// However the application ends, even by SIGKILL, the script's process ends with it.
void ProxyScriptQuitTest::killedLookupTakesTheScriptAlong() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("endless.pac"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("function FindProxyForURL(u, h) { for (;;) {} }");
    file.close();

    QProcess lookup;
    lookup.start(QStringLiteral(BRKN_LOOKUP_PROGRAM), {QUrl::fromLocalFile(script).toString()});
    QVERIFY(lookup.waitForStarted(10000));
    const auto pid = static_cast<pid_t>(lookup.processId());
    QList<pid_t> children;
    QTRY_VERIFY_WITH_TIMEOUT(!(children = ScriptProcesses::childrenOf(pid)).isEmpty(), 10000);
    QCOMPARE(::kill(pid, SIGKILL), 0);
    QVERIFY(lookup.waitForFinished(10000));
    // The time and CPU limits are an hour away: only the parent's death can end it this soon.
    for (const pid_t child : children)
        QTRY_VERIFY_WITH_TIMEOUT(!ScriptProcesses::isRunning(child), 3000);
}

void ProxyScriptQuitTest::quittingEndsTheLookup() {
    ScriptServer server;
    QVERIFY(server.start());
    server.serveScript(QStringLiteral("/endless.pac"), "function FindProxyForURL(u, h) { for (;;) {} }");
    server.serveScript(QStringLiteral("/direct.pac"), "function FindProxyForURL(u, h) { return 'DIRECT'; }");
    QTimer quit;
    quit.setSingleShot(true);
    QList<pid_t> children;
    QElapsedTimer sinceQuit;
    connect(&quit, &QTimer::timeout, QCoreApplication::instance(), [&] {
        if (children.isEmpty())
            children = ScriptProcesses::childrenOf(::getpid());
        sinceQuit.start();
        QCoreApplication::exit(0);
    });
    server.onRequest = [&](const QString&) { quit.start(300); };

    // A script that would run for the whole (long) limit is stopped as soon as the exit begins.
    ProxyScriptLimits limits;
    limits.runMilliseconds = 60 * 60 * 1000;
    ProxyScript running(limits);
    QVERIFY(!running.findProxy(server.url(QStringLiteral("/endless.pac"))));
    QVERIFY2(running.errorText().contains(QStringLiteral("quitting")), qPrintable(running.errorText()));
    QVERIFY2(sinceQuit.elapsed() < 5000, qPrintable(QString::number(sinceQuit.elapsed())));
    // The script's process went with the lookup.
    QVERIFY(!children.isEmpty());
    for (const pid_t pid : children)
        QVERIFY2(!ScriptProcesses::isRunning(pid), qPrintable(QString::number(pid)));

    // Nothing is fetched once the application is quitting: no half-read script is run.
    limits.fetchMilliseconds = 60 * 60 * 1000;
    ProxyScript fetching(limits);
    QVERIFY(!fetching.findProxy(server.url(QStringLiteral("/direct.pac"))));
    QVERIFY2(fetching.errorText().contains(QStringLiteral("cut short")), qPrintable(fetching.errorText()));
}

QTEST_GUILESS_MAIN(ProxyScriptQuitTest)
#include "ProxyScriptQuitTest.moc"
