// How the main window moves between the screen, the taskbar and the tray, and the log pane's Clear.
#include "Mainfrm.h"
#include "Messages.h"
#include "TestFiles.h"
#include "TrayIcon.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The icon is rendered at 16×16 while the pixmap is not scaled, so only a 16×16 pixmap with the
// same pixels matches. Both sides go through ARGB32 so that differing formats do not matter.
bool sameImage(const QIcon& icon, const QPixmap& pixmap) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32) ==
           pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TrayPresentationTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // A desktop with a notification area, unless a case says otherwise.
        TrayIcon::setSystemTrayAvailableForTesting(true);
        m_dir = std::make_unique<QTemporaryDir>();
        // Pointing XDG_CONFIG_HOME into the fresh temporary folder gives every case its own
        // settings file.
        qputenv("XDG_CONFIG_HOME", m_dir->filePath("config").toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_dir->path().toUtf8());
        m_messages.clear();
        // Each message text is collected so cases can check that nothing, or exactly one thing,
        // was reported.
        Messages::setHandler([this](Messages::Kind, const QString& text) { m_messages << text; });
    }

    // Clearing the handler stops the lambda from capturing this test object after the case ends.
    void cleanup() { Messages::setHandler({}); }

    // Only IsHide4Min=1 turns the option on. A missing file or a missing key counts as off.
    void optionReadAtStart_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("on");
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("key absent") << QByteArray("[Configuration]\nTimeOut=60\n") << false;
        QTest::newRow("0") << QByteArray("[Configuration]\nIsHide4Min=0\n") << false;
        QTest::newRow("1") << QByteArray("[Configuration]\nIsHide4Min=1\n") << true;
    }

    void optionReadAtStart() {
        QFETCH(QByteArray, ini);
        QFETCH(bool, on);
        // The "no file" row writes nothing, so no settings file exists at all.
        if (!ini.isEmpty())
            writeIni(ini);
        TfrmMain w;
        QCOMPARE(w.ui()->m_muiHide->isChecked(), on);
        QCOMPARE(w.TrayIcon1->isVisible(), on);
        // The standby look, whether or not the icon is on show.
        QVERIFY(sameImage(w.TrayIcon1->currentImage(), w.ui()->m_icnPurple->pixmap()));
        QCOMPARE(w.TrayIcon1->hint(), QString("Brackenfold\r\nStandby"));
        QCOMPARE(w.TrayIcon1->balloonTitle(), QString("Brackenfold"));
        QCOMPARE(w.TrayIcon1->balloonTimeout(), 3000);
        QCOMPARE(w.TrayIcon1->animateInterval(), 500);
        QVERIFY(!w.TrayIcon1->animate());
        QCOMPARE(w.TrayIcon1->balloonsShown(), 0);

        // Minimising follows the option.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showMinimized();
        if (on) {
            // With the option on, the window is hidden shortly after minimising, so this polls for
            // up to 5 s.
            QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
            QVERIFY(w.TrayIcon1->isVisible());
        } else {
            // The hide would come from the event loop's next turn; give it several.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            QVERIFY(w.isVisible());
            QVERIFY(w.isMinimized());
            QVERIFY(!w.TrayIcon1->isVisible());
        }
        QVERIFY(m_messages.isEmpty());
    }

    void theAnimationFramesComeFromTheLayout() {
        TfrmMain w;
        const QList<QLabel*> images = {w.ui()->Image1, w.ui()->Image2, w.ui()->Image3, w.ui()->Image4,
                                       w.ui()->Image5, w.ui()->Image6, w.ui()->Image7, w.ui()->Image8};
        QCOMPARE(w.TrayIcon1->frameCount(), 8);
        // Frame k is Image(k+1): run the animation once round and compare each frame shown.
        w.TrayIcon1->setVisible(true);
        // A 5 ms interval takes the animation round quickly.
        w.TrayIcon1->setAnimateInterval(5);
        QList<int> seen;
        // Only the first 8 changes are recorded. Frame 0 is already shown, so the changes run 1 to
        // 7 and then wrap back to 0.
        connect(w.TrayIcon1, &TrayIcon::frameChanged, this, [&](int index) {
            if (seen.size() < 8) {
                seen << index;
                QVERIFY(sameImage(w.TrayIcon1->currentImage(), images[index]->pixmap()));
            }
        });
        w.TrayIcon1->setAnimate(true);
        QVERIFY(sameImage(w.TrayIcon1->currentImage(), images[0]->pixmap()));
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() == 8, 10000);
        // The braced list is wrapped in parentheses because its commas would otherwise split the
        // macro's arguments.
        QCOMPARE(seen, (QList<int>{1, 2, 3, 4, 5, 6, 7, 0}));
    }

    void aClickOrOpenRestoresAndTheIconStays() {
        writeIni("[Configuration]\nIsHide4Min=1\n");
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        w.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
        // The signal is emitted directly, so no real click on the notification area is needed.
        emit w.TrayIcon1->clicked();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        QVERIFY(w.TrayIcon1->isVisible());

        w.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
        w.m_pmuiOpen->trigger();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        QVERIFY(w.TrayIcon1->isVisible());

        // On screen already: a click brings it to the front.
        QWidget other;
        other.show();
        other.activateWindow();
        // Another window takes the focus first, so the click has something to take it back from.
        QTRY_VERIFY_WITH_TIMEOUT(other.isActiveWindow(), 5000);
        emit w.TrayIcon1->clicked();
        QTRY_VERIFY_WITH_TIMEOUT(w.isActiveWindow(), 5000);
        QVERIFY(m_messages.isEmpty());
    }

    void switchingTheOptionOffRemovesTheIconAndMinimisingKeepsTheTaskbar() {
        writeIni("[Configuration]\nIsHide4Min=1\n");
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui()->m_muiHide->trigger();
        QVERIFY(!w.ui()->m_muiHide->isChecked());
        QVERIFY(!w.TrayIcon1->isVisible());
        w.showMinimized();
        // With the option off nothing hides the window, so it stays visible and minimised after
        // several turns of the loop.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QVERIFY(w.isVisible());
        QVERIFY(w.isMinimized());

        // The next start remembers it.
        TfrmMain again;
        QVERIFY(!again.ui()->m_muiHide->isChecked());
        QVERIFY(!again.TrayIcon1->isVisible());
    }

    void aRefusedWriteIsReportedAndTheOptionHoldsForNow() {
        TfrmMain w;
        // A folder where the settings file should be: the write is refused.
        QFile::remove(w.m_strIniFile);
        // A folder made at the file's path makes the next write of the settings file fail.
        QVERIFY(QDir().mkpath(w.m_strIniFile));
        w.ui()->m_muiHide->trigger();
        // Exactly one message is reported, naming the path.
        QCOMPARE(m_messages, QStringList{"Unable to write to " + w.m_strIniFile});
        // The checked state and the visible icon keep the new value even though it could not be
        // saved.
        QVERIFY(w.ui()->m_muiHide->isChecked());
        QVERIFY(w.TrayIcon1->isVisible());
    }

    void clearEmptiesTheLogAndLaterOutputStartsAfresh() {
        TfrmMain w;
        w.ui()->m_mmInfo->appendPlainText("tor -f dummy");
        w.ui()->m_mmInfo->appendPlainText("--------------------------------------");
        w.ui()->m_btnClear->click();
        QVERIFY(w.ui()->m_mmInfo->toPlainText().isEmpty());
        w.ui()->m_mmInfo->appendPlainText("End TOR successful.");
        QCOMPARE(w.ui()->m_mmInfo->toPlainText(), QString("End TOR successful."));
        w.ui()->m_btnClear->click();
        // Clearing twice, the second time with the log already empty, still leaves it empty.
        w.ui()->m_btnClear->click();
        QVERIFY(w.ui()->m_mmInfo->toPlainText().isEmpty());
    }

private:
    void writeIni(const QByteArray& contents) {
        // If the open fails, QVERIFY returns only from this helper. The case is marked failed but
        // goes on.
        QFile ini(TestFiles::settingsFile(*m_dir));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(contents);
    }

    // This folder is replaced in each init and holds both the settings and the runtime folders.
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_messages;
};

QTEST_MAIN(TrayPresentationTest)
#include "TrayPresentationTest.moc"
