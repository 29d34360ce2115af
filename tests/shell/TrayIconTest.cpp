/*
 * Tests TrayIcon's frame animation and text limits on a fresh icon from init: one still magenta
 * icon plus eight frames of distinct hues, stepping every 5 ms. frameChanged carries the new frame
 * index, and the shown icon is identified by comparing QIcon cache keys. The tests cover the order
 * and wrap of frames, the pause while the icon is hidden, which image stays after the animation
 * stops, the length limits of the hint and balloon texts, and balloons showing only on a visible
 * icon.
 */
#include "TrayIcon.h"
#include "TestFiles.h"

#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each call makes a new QIcon with its own cache key, so key comparisons tell one icon from
// another.
QIcon solid(QColor colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

} // namespace

class TrayIconTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TestFiles::usePrivateUserFolders(m_home);
    }

    void init() {
        // A new tray for every test keeps frame index, visibility and animation state from
        // carrying over; cleanup destroys it.
        m_tray = std::make_unique<TrayIcon>();
        m_still = solid(Qt::magenta);
        m_tray->setIcon(m_still);
        m_frames.clear();
        for (int i = 0; i < 8; ++i) {
            // Hues 0, 45, ..., 315 give eight different colours.
            m_frames << solid(QColor::fromHsv(i * 45, 255, 255));
            m_tray->addFrame(m_frames.last());
        }
        // Fast frames keep the test short; the pace itself is not what is tested.
        m_tray->setAnimateInterval(5);
    }

    void cleanup() { m_tray.reset(); }

    void framesAdvanceInOrderAndWrap() {
        QSignalSpy frames(m_tray.get(), &TrayIcon::frameChanged);
        m_tray->setVisible(true);
        // Before the animation starts, the still icon is shown.
        QCOMPARE(m_tray->currentImage().cacheKey(), m_still.cacheKey());
        m_tray->setAnimate(true);
        // Switching the animation on shows frame 0 at once without a signal, so the first signal
        // carries 1.
        QCOMPARE(m_tray->currentImage().cacheKey(), m_frames[0].cacheKey());
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 10, 10000);
        m_tray->setAnimate(false);
        QList<int> seen;
        for (const auto& args : frames)
            seen << args.at(0).toInt();
        // After frame 7 comes frame 0: the first ten signals are 1 to 7, then 0, 1, 2.
        QCOMPARE(seen.mid(0, 10), (QList<int>{1, 2, 3, 4, 5, 6, 7, 0, 1, 2}));
        QCOMPARE(m_tray->currentImage().cacheKey(), m_frames[m_tray->frameIndex()].cacheKey());
    }

    void animationPausesWhileInvisibleAndResumesFromTheSameFrame() {
        QSignalSpy frames(m_tray.get(), &TrayIcon::frameChanged);
        m_tray->setAnimate(true);
        // Invisible from the start: the animation waits.
        QTest::qWait(100);
        QCOMPARE(frames.count(), 0);
        QCOMPARE(m_tray->frameIndex(), 0);

        m_tray->setVisible(true);
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 3, 10000);
        m_tray->setVisible(false);
        const int pausedAt = m_tray->frameIndex();
        const int count = frames.count();
        QTest::qWait(100);
        QCOMPARE(frames.count(), count);
        QCOMPARE(m_tray->frameIndex(), pausedAt);
        // Hiding pauses the animation without switching it off.
        QVERIFY(m_tray->animate());

        m_tray->setVisible(true);
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() > count, 10000);
        // Resumes at the frame after the pause; paused at 7 it goes on with (7 + 1) % 8 = 0.
        QCOMPARE(frames.at(count).at(0).toInt(), (pausedAt + 1) % 8);
    }

    void switchingTheAnimationOffKeepsTheFrameUntilAnIconIsSet() {
        QSignalSpy frames(m_tray.get(), &TrayIcon::frameChanged);
        m_tray->setVisible(true);
        m_tray->setAnimate(true);
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2, 10000);
        m_tray->setAnimate(false);
        const int kept = m_tray->frameIndex();
        const int count = frames.count();
        QTest::qWait(100);
        QCOMPARE(frames.count(), count);
        QCOMPARE(m_tray->currentImage().cacheKey(), m_frames[kept].cacheKey());
        // Hiding and showing again does not bring the still icon back either.
        m_tray->setVisible(false);
        m_tray->setVisible(true);
        // Neither hiding nor showing brings back the still icon.
        QCOMPARE(m_tray->currentImage().cacheKey(), m_frames[kept].cacheKey());

        const QIcon green = solid(Qt::green);
        // Setting an icon replaces the kept frame and becomes both the shown image and icon().
        m_tray->setIcon(green);
        QCOMPARE(m_tray->currentImage().cacheKey(), green.cacheKey());
        QCOMPARE(m_tray->icon().cacheKey(), green.cacheKey());
    }

    void hintAndBalloonTextAreCutToTheirLimits() {
        m_tray->setHint(QString(127, 'h'));
        QCOMPARE(m_tray->hint().size(), 127);
        m_tray->setHint(QString(126, 'h') + "XYZ");
        // The hint is cut to 127 characters: 126 h's plus XYZ is 129, and the first 127 end at X.
        QCOMPARE(m_tray->hint(), QString(126, 'h') + "X");
        m_tray->setHint("Brackenfold\r\nStandby");
        // Line breaks inside the hint are kept as given.
        QCOMPARE(m_tray->hint(), QString("Brackenfold\r\nStandby"));

        m_tray->setBalloonHint(QString(255, 'b'));
        QCOMPARE(m_tray->balloonHint().size(), 255);
        m_tray->setBalloonHint(QString(300, 'b'));
        // The balloon text is cut to 255 characters: 300 b's become 255.
        QCOMPARE(m_tray->balloonHint(), QString(255, 'b'));
        m_tray->setBalloonHint(QString());
        // An empty balloon text is accepted as it is.
        QVERIFY(m_tray->balloonHint().isEmpty());
    }

    void balloonsShowOnlyOnAVisibleIcon() {
        m_tray->setBalloonTitle("Brackenfold");
        m_tray->setBalloonHint("Connection is OK.");
        m_tray->showBalloonHint();
        // On a hidden icon the request is dropped, not kept for later; the count is 1 only after
        // the second call.
        QCOMPARE(m_tray->balloonsShown(), 0);
        m_tray->setVisible(true);
        m_tray->showBalloonHint();
        QCOMPARE(m_tray->balloonsShown(), 1);
        // Showing the balloon leaves its text unchanged.
        QCOMPARE(m_tray->balloonHint(), QString("Connection is OK."));
    }

private:
    QTemporaryDir m_home;
    std::unique_ptr<TrayIcon> m_tray;
    QIcon m_still;
    QList<QIcon> m_frames;
};

QTEST_MAIN(TrayIconTest)
#include "TrayIconTest.moc"
