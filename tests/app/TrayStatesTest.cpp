// The tray icon through the connection's states, driven through the window with stand-ins for the
// child programs (ConnectionFixture.h, WindowFixture.h). Tor reports a first step, then succeeds once the
// test drops the file "go" (waiting at most a minute).
#include "Mainfrm.h"
#include "TrayIcon.h"
#include "WindowFixture.h"
#include "ui_Mainfrm.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

QImage imageOf(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TrayStatesTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // A desktop with a notification area.
        TrayIcon::setSystemTrayAvailableForTesting(true);
        QVERIFY(m_f.setUp());
        const QByteArray dir = QFile::encodeName(m_f.folder->path());
        m_f.setScript(QStringLiteral("tor"),
                      "echo 'Dec 09 10:00:00.000 [notice] Bootstrapped 5% (conn): Connecting to a relay'\n"
                      "i=0; while [ ! -f '" +
                          dir +
                          "/go' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                          "[ -f '" +
                          dir +
                          "/go' ] && echo 'Dec 09 10:00:01.000 [notice] Bootstrapped 100% (done): Done'\n");
    }

    void cleanup() { m_f.tearDown(); }

    void switchingTheOptionWhileConnecting() {
        TfrmMain w;
        w.TrayIcon1->setAnimateInterval(20); // quick frames; the pace is not what is tested
        QSignalSpy frames(w.TrayIcon1, &TrayIcon::frameChanged);
        w.ui()->m_btnStart->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.ui()->ProgressBar1->value(), 5, 10000);
        QVERIFY(!w.TrayIcon1->isVisible());
        QVERIFY(w.TrayIcon1->animate());
        QCOMPARE(w.TrayIcon1->hint(), QString("Brackenfold\r\nConnecting..."));
        QCOMPARE(frames.count(), 0); // no icon, no animation

        // On: the icon comes, animated.
        w.ui()->m_muiHide->trigger();
        QVERIFY(w.TrayIcon1->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 3, 10000);
        const QLabel* images[] = {w.ui()->Image1, w.ui()->Image2, w.ui()->Image3, w.ui()->Image4,
                                  w.ui()->Image5, w.ui()->Image6, w.ui()->Image7, w.ui()->Image8};
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()),
                 imageOf(QIcon(images[w.TrayIcon1->frameIndex()]->pixmap())));

        // Off: the icon goes and its animation waits.
        w.ui()->m_muiHide->trigger();
        QVERIFY(!w.TrayIcon1->isVisible());
        const int count = frames.count();
        QTest::qWait(200);
        QCOMPARE(frames.count(), count);

        // Connected meanwhile: no balloon without the icon, but the hint and icon follow.
        QVERIFY(QFile(m_f.folder->filePath("go")).open(QIODevice::WriteOnly));
        QTRY_VERIFY_WITH_TIMEOUT(!w.ui()->m_imgGreen->isHidden(), 10000);
        QVERIFY(!w.TrayIcon1->animate());
        QCOMPARE(w.TrayIcon1->hint(), QString("Brackenfold\r\nConnected"));
        QCOMPARE(w.TrayIcon1->balloonsShown(), 0);

        // On again: the icon shows the state reached, still.
        w.ui()->m_muiHide->trigger();
        QVERIFY(w.TrayIcon1->isVisible());
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(w.ui()->m_icnGreen->pixmap())));
        const int still = frames.count();
        QTest::qWait(200);
        QCOMPARE(frames.count(), still);
        QCOMPARE(w.TrayIcon1->balloonsShown(), 0);
        QVERIFY(m_f.messages.isEmpty());
    }

    void hiddenInTheTrayTheMenuConnectsAndTheBalloonTells() {
        m_f.folder->addScript("go", ""); // connects at once
        m_f.writeSettings("IsHide4Min=1\n");
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);

        w.m_pmuiStart->trigger();
        QVERIFY(!w.m_pmuiStart->isEnabled());
        QVERIFY(w.m_pmuiStop->isEnabled());
        QVERIFY(!w.ui()->m_btnStart->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!w.ui()->m_imgGreen->isHidden(), 10000);
        QCOMPARE(w.TrayIcon1->balloonsShown(), 1);
        QCOMPARE(w.TrayIcon1->balloonHint(), QString("Connection is OK."));
        QCOMPARE(w.TrayIcon1->balloonTitle(), QString("Brackenfold"));
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(w.ui()->m_icnGreen->pixmap())));
        QVERIFY(!w.isVisible()); // connecting does not bring the window back

        emit w.TrayIcon1->clicked();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());

        w.m_pmuiStop->trigger();
        QCOMPARE(m_f.folder->readFile("tskill.log").count('\n'), 2); // Brknhttp and tor
        QVERIFY(w.m_pmuiStart->isEnabled());
        QVERIFY(!w.m_pmuiStop->isEnabled());
        QVERIFY(w.ui()->m_btnStart->isEnabled());
        QCOMPARE(w.TrayIcon1->hint(), QString("Brackenfold\r\nStandby"));
        QVERIFY(w.TrayIcon1->balloonHint().isEmpty());
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(w.ui()->m_icnPurple->pixmap())));
        QCOMPARE(w.TrayIcon1->balloonsShown(), 1);
        QVERIFY(w.TrayIcon1->isVisible());
        QVERIFY(m_f.messages.isEmpty());
    }

    void exitFromTheTrayMenuWhileConnectingStopsFirst() {
        m_f.writeSettings("IsHide4Min=1\n");
        int torPid = 0;
        {
            TfrmMain w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.ui()->m_btnStart->click();
            QTRY_VERIFY_WITH_TIMEOUT(w.connection()->torChild() != nullptr, 10000);
            torPid = m_f.pids("tor").value(0);
            QVERIFY(m_f.isRunning(torPid));
            QVERIFY(w.TrayIcon1->animate());
            w.m_pmuiExit->trigger();
            QVERIFY(!w.isVisible());
        }
        // The window is gone, and Stop ended what it had started on its way out.
        QCOMPARE(m_f.folder->readFile("tskill.log").count('\n'), 2);
        QVERIFY(!m_f.isRunning(torPid));
        QVERIFY(!m_f.isRunning(m_f.pids("Brknhttp").value(0)));
        QVERIFY(m_f.messages.isEmpty());
    }

private:
    WindowFixture m_f;
};

QTEST_MAIN(TrayStatesTest)
#include "TrayStatesTest.moc"
