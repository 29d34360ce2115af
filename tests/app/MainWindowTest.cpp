/*
 * Checks the main window as constructed: each control's place and visibility, its fixed size and
 * standby state, the tab order, menu captions and which items are enabled, the hide-when-minimized
 * option read from and written to the settings file, the error when the work folder cannot be
 * made, and the three minimize paths. init reports a notification area as available and points the
 * user folders at a fresh temporary folder, so every case starts with no settings file. A case
 * that needs otherwise writes the file or switches the tray flag before it builds TfrmMain.
 * Messages reported by the window collect in m_messages.
 */
#include "Mainfrm.h"
#include "Messages.h"
#include "TestFiles.h"
#include "TrayIcon.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QMovie>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// name must equal the control's objectName for findChild to find it, and geometry is relative to
// the control's parent.
struct Expected {
    const char* name;
    QRect geometry;
    bool visible;
};

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // A desktop with a notification area, unless a case says otherwise.
        TrayIcon::setSystemTrayAvailableForTesting(true);
        m_dir = std::make_unique<QTemporaryDir>();
        TestFiles::usePrivateUserFolders(*m_dir);
        m_messages.clear();
        Messages::setHandler([this](Messages::Kind, const QString& text) { m_messages << text; });
    }

    void cleanup() { Messages::setHandler({}); }

    void controlsSitWhereTheLayoutPutsThem() {
        TfrmMain w;
        QVERIFY(w.isReady());
        // The global frmMain points at the window once it is constructed.
        QCOMPARE(frmMain, &w);
        const Ui::TfrmMain* ui = w.ui();
        // m_mmInfo at x 381 and m_btnClear at x 642 are reported visible even though the window is
        // only 378 wide; the next case shows that nothing of them is drawn.
        const Expected controls[] = {
            {"m_imgRed", {84, 64, 200, 200}, true},    {"m_imgYellow", {84, 64, 200, 200}, false},
            {"m_imgGreen", {84, 64, 200, 200}, false}, {"ProgressBar1", {-1, 340, 380, 17}, true},
            {"Splitter1", {-1, 347, 380, 2}, false},   {"m_btnStart", {25, 380, 75, 25}, true},
            {"m_btnStop", {157, 380, 75, 25}, true},   {"m_btnExit", {284, 380, 75, 25}, true},
            {"m_mmInfo", {381, 8, 472, 349}, true},    {"m_btnClear", {642, 380, 75, 25}, true},
            {"Image1", {84, 285, 16, 16}, false},      {"Image8", {238, 285, 16, 16}, false},
        };
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // findChild searches all descendants by object name, and a missing control fails with its
        // name as the message.
        for (const Expected& c : controls) {
            auto* widget = w.findChild<QWidget*>(c.name);
            QVERIFY2(widget, c.name);
            QCOMPARE(widget->geometry(), c.geometry);
            QCOMPARE(widget->isVisible(), c.visible);
        }
        QCOMPARE(ui->m_btnStart->text(), QString("Start"));
        QCOMPARE(ui->m_btnStop->text(), QString("Stop"));
        QCOMPARE(ui->m_btnExit->text(), QString("Exit"));
        QCOMPARE(ui->m_btnClear->text(), QString("Clear"));
        QCOMPARE(ui->Label2->text(), QString("Please set browser's proxy to \"127.0.0.1 : 6006\""));
        // Laid out at 52, 43, 273 x 15; a font wider than the one it was laid out for widens it
        // about its middle, so the whole text stays readable inside the window.
        QVERIFY(!ui->Label2->isVisible());
        QCOMPARE(ui->Label2->y(), 43);
        QCOMPARE(ui->Label2->height(), 15);
        QVERIFY(ui->Label2->width() >= 273);
        QVERIFY(ui->Label2->width() >= ui->Label2->sizeHint().width());
        // The laid-out centre is QRect(52, 43, 273, 15).center().x() = (52 + 324) / 2 = 188, so
        // the widened label's centre must lie between 187 and 189.
        QVERIFY(qAbs(ui->Label2->geometry().center().x() - QRect(52, 43, 273, 15).center().x()) <= 1);
        // The label must stay within columns 0 to width() - 1 of the window.
        QVERIFY(ui->Label2->x() >= 0 && ui->Label2->geometry().right() < w.width());
        QCOMPARE(ui->Label2->font().bold(), true);
        QCOMPARE(ui->Label2->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        QCOMPARE(ui->Splitter1->palette().color(QPalette::Window), QColor(0, 255, 0));
        QCOMPARE(ui->ProgressBar1->minimum(), 0);
        QCOMPARE(ui->ProgressBar1->maximum(), 100);
        // isValid holds only if the animation file actually loaded.
        QVERIFY(ui->m_imgYellow->movie() && ui->m_imgYellow->movie()->isValid());
        QCOMPARE(ui->m_imgYellow->movie()->speed(), 20);
        QVERIFY(!ui->m_imgRed->pixmap().isNull());
        QCOMPARE(ui->m_imgRed->pixmap().size(), QSize(200, 200));
        QCOMPARE(ui->m_icnGreen->pixmap().size(), QSize(16, 16));
    }

    // The log pane and Clear lie beyond the right edge: not one of their pixels is in the window.
    void logPaneIsWhollyOutOfView() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Hiding widgets that lie wholly outside the window must leave the grabbed image unchanged
        // pixel for pixel.
        const QImage shown = w.grab().toImage();
        for (QWidget* beyond :
             {static_cast<QWidget*>(w.ui()->m_mmInfo), static_cast<QWidget*>(w.ui()->m_btnClear)}) {
            // The widget's rectangle is taken in window coordinates; m_mmInfo starts at x 381,
            // past the window's 378 columns.
            const QRect onWindow(beyond->mapTo(&w, QPoint(0, 0)), beyond->size());
            QVERIFY2(!onWindow.intersects(w.rect()), beyond->objectName().toLatin1());
            beyond->hide();
        }
        QCOMPARE(w.grab().toImage(), shown);
    }

    void standbyLookAndFixedWindow() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QString("Brackenfold"));
        // The layout's outer width of 384 less a fixed border of 3 pixels a side.
        QCOMPARE(w.size(), QSize(378, 476));
        // Equal minimum and maximum sizes leave the window no room to be resized.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(w.ui()->m_btnStart->isEnabled());
        QVERIFY(!w.ui()->m_btnStop->isEnabled());
        QVERIFY(w.ui()->m_btnExit->isEnabled());
        QVERIFY(w.ui()->Label1->text().isEmpty());
        QCOMPARE(w.ui()->ProgressBar1->value(), 0);
        QVERIFY(w.ui()->m_mmInfo->toPlainText().isEmpty());
        QVERIFY(!w.Timer1->isActive());
        QVERIFY(!w.TrayIcon1->isVisible());
        QCOMPARE(w.TrayIcon1->hint(), QString("Brackenfold\r\nStandby"));
        QCOMPARE(w.TrayIcon1->frameCount(), 8);
        QVERIFY(m_messages.isEmpty());
    }

    void tabOrderIsStartExitStopLogClear() {
        TfrmMain w;
        const Ui::TfrmMain* ui = w.ui();
        // The widgets that take focus by Tab, in the order the focus chain visits them from Start.
        QList<QWidget*> order;
        // The walk stops at five distinct widgets. contains prevents counting a widget twice if
        // the chain wraps, and the parent test keeps out widgets that are not direct children of
        // the central widget.
        for (QWidget* at = ui->m_btnStart; order.size() < 5; at = at->nextInFocusChain()) {
            if ((at->focusPolicy() & Qt::TabFocus) && !order.contains(at) &&
                at->parentWidget() == ui->centralWidget)
                order << at;
        }
        const QList<QWidget*> expected = {ui->m_btnStart, ui->m_btnExit, ui->m_btnStop, ui->m_mmInfo,
                                          ui->m_btnClear};
        QCOMPARE(order, expected);
    }

    void menusInOrder() {
        // A browser on PATH: Open Browser waits for a connection like New Identity.
        const QByteArray path = qgetenv("PATH");
        QVERIFY(QDir().mkdir(m_dir->filePath("bin")));
        QVERIFY(TestFiles::write(m_dir->filePath("bin/firefox"), "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(m_dir->filePath("bin/firefox"), QFile::ReadOwner | QFile::ExeOwner));
        // PATH holds only the temporary bin folder, so the script is the only browser that can be
        // found.
        qputenv("PATH", QFile::encodeName(m_dir->filePath("bin")));
        TfrmMain w;
        const QList<QAction*> top = w.menuBar()->actions();
        QCOMPARE(top.size(), 2);
        QCOMPARE(top[0]->text(), QString("&Options"));
        QCOMPARE(top[1]->text(), QString("&Help"));
        const auto captions = [](QMenu* menu) {
            QStringList out;
            for (QAction* a : menu->actions())
                out << (a->isSeparator() ? QString("-") : a->text());
            return out;
        };
        // The trailing space after "Countries..." is part of that item's caption.
        QCOMPARE(captions(top[0]->menu()),
                 (QStringList{"Hide When Minimized", "-", "Parent Proxy Settings...", "-",
                              "IP Address Countries... ", "Bridges...", "Network...", "-", "New Identity",
                              "Open Browser"}));
        QCOMPARE(captions(top[1]->menu()), (QStringList{"Contents", "-", "About..."}));
        QVERIFY(w.ui()->m_muiHide->isCheckable());
        QVERIFY(!w.ui()->m_muiHide->isChecked());
        // New Identity waits for a connection; everything else is there from the start.
        for (QAction* a : top[0]->menu()->actions() + top[1]->menu()->actions())
            QCOMPARE(a->isEnabled(), a != w.m_muiNewIdentity && a != w.m_muiOpenBrowser);
        const auto tray = w.PopupMenu1->actions();
        QCOMPARE(captions(w.PopupMenu1), (QStringList{"&Open", "-", "Start", "Stop", "New Identity",
                                                      "Network...", "Open Browser", "-", "E&xit"}));
        QVERIFY(!w.m_pmuiNewIdentity->isEnabled());
        QVERIFY(!w.m_pmuiOpenBrowser->isEnabled());
        // Without one, both say what to install as soon as a menu opens.
        QFile::remove(m_dir->filePath("bin/firefox"));
        // The script is removed while PATH still points at its folder, and the menu's aboutToShow
        // makes the window search again and find nothing.
        emit w.PopupMenu1->aboutToShow();
        qputenv("PATH", path);
        for (QAction* a : {w.m_muiOpenBrowser, w.m_pmuiOpenBrowser}) {
            QCOMPARE(a->text(), QString("No Firefox or Chromium found: install firefox-esr or chromium"));
            QVERIFY(!a->isEnabled());
        }
        // Open is the tray menu's default action and is shown bold.
        QCOMPARE(w.PopupMenu1->defaultAction(), w.m_pmuiOpen);
        QVERIFY(w.m_pmuiOpen->font().bold());
        QVERIFY(w.m_pmuiStart->isEnabled());
        QVERIFY(!w.m_pmuiStop->isEnabled());
    }

    void hideWhenMinimizedIsReadAtStart() {
        // A settings file written before construction is what the window reads at start.
        QVERIFY(TestFiles::write(TestFiles::settingsFile(*m_dir), "[Configuration]\nIsHide4Min=1\n"));
        TfrmMain w;
        QVERIFY(w.ui()->m_muiHide->isChecked());
        QVERIFY(w.TrayIcon1->isVisible());
        QCOMPARE(w.TrayIcon1->hint(), QString("Brackenfold\r\nStandby"));
        // The tray icon is shown at start but does not animate in standby.
        QVERIFY(!w.TrayIcon1->animate());
    }

    void hideToggleIsStored() {
        TfrmMain w;
        w.ui()->m_muiHide->trigger();
        QVERIFY(w.TrayIcon1->isVisible());
        // Each toggle rewrites the file holding just this key, first 1 and then 0.
        QCOMPARE(TestFiles::read(w.m_strIniFile), QByteArray("[Configuration]\nIsHide4Min=1\n"));
        w.ui()->m_muiHide->trigger();
        QVERIFY(!w.TrayIcon1->isVisible());
        QCOMPARE(TestFiles::read(w.m_strIniFile), QByteArray("[Configuration]\nIsHide4Min=0\n"));
    }

    void blockedWorkPathShowsTheErrorAndNeverShowsTheWindow() {
        QVERIFY(QDir().mkpath(m_dir->filePath("config")));
        // A plain file where the window wants its Orlenmoor folder makes creating the work path
        // fail.
        QFile blocker(m_dir->filePath("config/Orlenmoor"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TfrmMain w;
        QVERIFY(!w.isReady());
        QCOMPARE(m_messages, QStringList{"Create work path failed !"});
        // On that failure both path members stay empty.
        QVERIFY(w.m_strIniFile.isEmpty());
        QVERIFY(w.m_strWorkPath.isEmpty());
    }

    void exitAndClearDoWhatTheySay() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui()->m_mmInfo->appendPlainText("line");
        w.ui()->m_btnClear->click();
        QVERIFY(w.ui()->m_mmInfo->toPlainText().isEmpty());
        w.ui()->m_btnExit->click();
        QVERIFY(!w.isVisible());
    }

    void minimizeWithTheOptionHidesToTheTrayAndOpenRestores() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui()->m_muiHide->trigger();
        w.showMinimized();
        // The hide comes after the minimize event is handled, so the check waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
        QVERIFY(w.TrayIcon1->isVisible());
        // Open restores the window, and the tray icon stays because the option is still on.
        w.m_pmuiOpen->trigger();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        QVERIFY(w.TrayIcon1->isVisible());
    }

    void minimizeWithoutANotificationAreaStaysOnTheTaskbar() {
        // Stock GNOME: the option is on, but there is nowhere to hide to.
        TrayIcon::setSystemTrayAvailableForTesting(false);
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui()->m_muiHide->trigger();
        QVERIFY(w.ui()->m_muiHide->isChecked());
        w.showMinimized();
        // Two rounds of event processing let any deferred hide run before the checks. The window
        // stays visible and minimized because there is no tray to hide to.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(w.isVisible());
        QVERIFY(w.isMinimized());
    }

    void minimizeWithoutTheOptionStaysOnTheTaskbar() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showMinimized();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(w.isVisible());
        // Without the option, the tray icon is never shown.
        QVERIFY(!w.TrayIcon1->isVisible());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_messages;
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
