// What the window shows when the connection ends by itself or the user leaves during Start: Tor's
// reason in the status line and the balloon, and nothing launched after an Exit. Stand-ins as in
// ConnectionFixture.h.
#include "Mainfrm.h"
#include "ScriptServer.h"
#include "TrayIcon.h"
#include "WindowFixture.h"
#include "ui_Mainfrm.h"

#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

namespace {

const QString Stopped =
    QStringLiteral("End Brknhttp successful.\nEnd TOR successful.\nEnd Brknntlm successful.");

bool isStandby(const TfrmMain& w) {
    return !w.ui()->m_imgRed->isHidden() && w.ui()->m_imgYellow->isHidden() &&
           w.ui()->m_imgGreen->isHidden() && w.ui()->m_btnStart->isEnabled() &&
           !w.ui()->m_btnStop->isEnabled() && !w.Timer1->isActive() && !w.TrayIcon1->animate() &&
           w.TrayIcon1->hint() == QStringLiteral("Brackenfold\r\nStandby");
}

QString log(const TfrmMain& w) {
    return w.ui()->m_mmInfo->toPlainText();
}

} // namespace

class ConnectionEndLookTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_f.setUp()); }
    void cleanup() { m_f.tearDown(); }
    void torExitingEndsTheAttempt_data();
    void torExitingEndsTheAttempt();
    void exitDuringTheProxyScriptLaunchesNothing_data();
    void exitDuringTheProxyScriptLaunchesNothing();

private:
    WindowFixture m_f;
};

void ConnectionEndLookTest::torExitingEndsTheAttempt_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("status");

    // Port 9050 taken: Tor says why and exits before it connects.
    QTest::newRow("before connecting")
        << QByteArray("echo 'Dec 09 10:00:00.100 [notice] Bootstrapped 0% (starting): Starting'\n"
                      "echo 'Dec 09 10:00:00.200 [warn] Could not bind to 127.0.0.1:9050: Address already in "
                      "use. Is "
                      "Tor already running?'\n"
                      "echo 'Dec 09 10:00:00.300 [err] Reading config failed--see warnings above.'\n"
                      "exit 1\n")
        << QStringLiteral(
               "Tor exited (code 1): Could not bind to 127.0.0.1:9050: Address already in use. Is Tor "
               "already running?");
    // Up and green, then gone: the window must not go on saying it is connected.
    QTest::newRow("after connecting")
        << QByteArray("echo 'Dec 09 10:00:00.100 [notice] Bootstrapped 100% (done): Done'\n"
                      "sleep 0.5\n"
                      "echo 'Dec 09 10:00:05.000 [err] No space left on device'\n"
                      "exit 3\n")
        << QStringLiteral("Tor exited (code 3): No space left on device");
}

void ConnectionEndLookTest::torExitingEndsTheAttempt() {
    QFETCH(QByteArray, script);
    QFETCH(QString, status);
    m_f.writeSettings("IsHide4Min=1\n");
    m_f.setScript(QStringLiteral("tor"), script);
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.ui()->m_btnStart->isEnabled(), 10000);
    QCOMPARE(w.ui()->Label1->text(), status);
    // All of it inside the window, above the progress bar.
    const QRect line = w.ui()->Label1->geometry();
    QVERIFY2(
        line.right() < w.width() && line.bottom() < w.ui()->ProgressBar1->y() && line.top() > 200,
        qPrintable(
            QStringLiteral("%1,%2 %3x%4").arg(line.x()).arg(line.y()).arg(line.width()).arg(line.height())));
    QVERIFY(isStandby(w));
    QCOMPARE(w.TrayIcon1->balloonHint(), status);
    QVERIFY(w.TrayIcon1->balloonsShown() >= 1);
    QVERIFY2(log(w).contains(status.section(u':', 0, 0) + u'\n'), qPrintable(log(w)));
    QVERIFY(log(w).endsWith(Stopped));
    // Brknhttp is ended with it; Tor was reaped.
    QVERIFY(!m_f.isRunning(m_f.pids(QStringLiteral("Brknhttp")).value(0)));
    QCOMPARE(w.connection()->torChild(), nullptr);
    QCOMPARE(w.connection()->httpProxyChild(), nullptr);
    QVERIFY(m_f.messages.isEmpty());
}

void ConnectionEndLookTest::exitDuringTheProxyScriptLaunchesNothing_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("Exit button") << QStringLiteral("button");
    QTest::newRow("tray menu's Exit") << QStringLiteral("tray");
    QTest::newRow("close box") << QStringLiteral("close box");
}

void ConnectionEndLookTest::exitDuringTheProxyScriptLaunchesNothing() {
    // The script server answers after two seconds; the user leaves while the lookup waits. A click
    // is held until the lookup is over, as a display holds it; the tray menu (D-Bus) and the close
    // box are not user input and arrive at once. Here no event loop of the application runs, so
    // the lookup is not cut short: whatever Start does after it is seen.
    QFETCH(QString, way);
    ScriptServer server;
    QVERIFY(server.start());
    ScriptServer::Response slow{200, "function FindProxyForURL(u, h) { return 'PROXY 10.0.0.1:3128'; }"};
    slow.delayMilliseconds = 2000;
    server.serve(QStringLiteral("/slow.pac"), slow);
    m_f.writeSettings(
        "bNoProxy=0\nbScriptURL=1\nScriptURL=" + server.url(QStringLiteral("/slow.pac")).toUtf8() + "\n");
    TfrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    bool asked = false;
    const auto leave = [&] {
        asked = true;
        if (way == u"tray") {
            w.m_pmuiExit->trigger();
        } else if (way == u"close box") {
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                w.windowHandle());
        } else {
            const QPushButton* exit = w.ui()->m_btnExit;
            const QPointF inside = exit->mapTo(&w, exit->rect().center());
            const QPointF global = exit->mapToGlobal(exit->rect().center());
            for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                    w.windowHandle(), inside, global,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton, type);
        }
    };
    server.onRequest = [&](const QString&) { QTimer::singleShot(300, &w, leave); };

    w.ui()->m_btnStart->click();
    QVERIFY(asked);
    QCOMPARE(server.requestCount(QStringLiteral("/slow.pac")), 1);
    QTRY_VERIFY(!w.isVisible());
    for (const QString& name :
         {QStringLiteral("Brknhttp"), QStringLiteral("Brknntlm"), QStringLiteral("tor")})
        QVERIFY2(m_f.pids(name).isEmpty(), qPrintable(name));
    QCOMPARE(TthdTor::liveCount(), 0);
    QVERIFY2(!log(w).contains(QStringLiteral("Brknhttp ")), qPrintable(log(w)));
}

QTEST_MAIN(ConnectionEndLookTest)
#include "ConnectionEndLookTest.moc"
