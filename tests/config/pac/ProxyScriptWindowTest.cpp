#include "ProxyScript.h"
#include "ScriptServer.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <qpa/qwindowsysteminterface.h>

namespace {

class EventCounter : public QWidget {
public:
    int paints = 0;
    int clicks = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

} // namespace

class ProxyScriptWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void windowRepaintsButHoldsInputWhileFetching();
    void windowRepaintsButHoldsInputWhileRunning();

private:
    ScriptServer m_server;
};

void ProxyScriptWindowTest::initTestCase() {
    QVERIFY(m_server.start());
    // Answered late, so the window has time to be poked while the lookup waits.
    ScriptServer::Response slow{200, "function FindProxyForURL(u, h) { return 'DIRECT'; }"};
    slow.delayMilliseconds = 300;
    m_server.serve(QStringLiteral("/slow.pac"), slow);
    m_server.serveScript(QStringLiteral("/endless.pac"), "function FindProxyForURL(u, h) { for (;;) {} }");
}

void ProxyScriptWindowTest::cleanup() {
    m_server.onRequest = nullptr;
}

// Asks for a repaint and queues a click as the window system delivers one: not sent at once.
static void pokeWindow(EventCounter& window, int& paintsBefore) {
    paintsBefore = window.paints;
    window.update();
    const QPointF inside(10, 10);
    const QPointF global = window.mapToGlobal(inside.toPoint());
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window.windowHandle(), inside, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window.windowHandle(), inside, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
}

// The lookup blocks its caller, yet the window must not freeze: it repaints, while a click waits
// until the lookup is over, so nothing can be started in the middle of it.
void ProxyScriptWindowTest::windowRepaintsButHoldsInputWhileFetching() {
    EventCounter window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    int paintsBefore = -1;
    m_server.onRequest = [&](const QString&) { pokeWindow(window, paintsBefore); };
    QString address;
    QString port;
    QVERIFY(GetProxyFromScript(m_server.url(QStringLiteral("/slow.pac")), address, port));
    QVERIFY(paintsBefore >= 0);
    QVERIFY2(window.paints > paintsBefore, "the window was not repainted while the script was fetched");
    QCOMPARE(window.clicks, 0);
    // Held back, not lost.
    QTRY_COMPARE(window.clicks, 1);
}

// The same while the script runs: here one that runs until it is stopped.
void ProxyScriptWindowTest::windowRepaintsButHoldsInputWhileRunning() {
    EventCounter window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    int paintsBefore = -1;
    QTimer poke;
    poke.setSingleShot(true);
    connect(&poke, &QTimer::timeout, &window, [&] { pokeWindow(window, paintsBefore); });
    m_server.onRequest = [&](const QString&) { poke.start(300); };
    ProxyScriptLimits limits;
    limits.runMilliseconds = 1500;
    QString address;
    QString port;
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("ran longer than 1500 ms")));
    QVERIFY(!GetProxyFromScript(m_server.url(QStringLiteral("/endless.pac")), address, port, limits));
    QVERIFY(paintsBefore >= 0);
    QVERIFY2(window.paints > paintsBefore, "the window was not repainted while the script ran");
    QCOMPARE(window.clicks, 0);
    QTRY_COMPARE(window.clicks, 1);
}

QTEST_MAIN(ProxyScriptWindowTest)
#include "ProxyScriptWindowTest.moc"
