/*
 * Checks that the Options menu items for the proxy, country and bridge dialogs each open a modal
 * dialog owned by the main window, and that only OK writes the settings file. Each case arms
 * whenModal before it triggers the menu item, because the item's handler stays inside the dialog's
 * own modal loop until the dialog closes. The timer callback runs inside that loop, records what
 * it sees into m_seen, fills in fields and presses OK or Cancel. Only then does trigger return,
 * and the test compares the settings file byte for byte. init gives every case a fresh temporary
 * user folder and a handler that collects reported texts into m_messages.
 */
#include "Bridgefrm.h"
#include "Countryfrm.h"
#include "Mainfrm.h"
#include "Messages.h"
#include "Settingfrm.h"
#include "TestFiles.h"
#include "ui_Bridgefrm.h"
#include "ui_Countryfrm.h"
#include "ui_Mainfrm.h"
#include "ui_Settingfrm.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class DialogMenuTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Each case gets a new temporary folder, so settings written by one case are never read by
        // the next; reassigning m_dir destroys the previous QTemporaryDir and its folder.
        m_dir = std::make_unique<QTemporaryDir>();
        TestFiles::usePrivateUserFolders(*m_dir);
        // Any text the window reports lands in m_messages, which the OK cases expect to stay
        // empty.
        Messages::setHandler([this](Messages::Kind, const QString& text) { m_messages << text; });
        m_messages.clear();
        m_seen.clear();
    }

    // The handler is reset because its lambda captures this test object.
    void cleanup() { Messages::setHandler({}); }

    void proxyMenuOpensTheDialogModallyAndOkStoresIt() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QPointer<TfrmSetting> dialog;
        // The callback must be armed before trigger, because trigger does not return while the
        // dialog is open, so no code placed after it could reach the dialog.
        whenModal([&](QWidget* modal) {
            dialog = qobject_cast<TfrmSetting*>(modal);
            // Any other modal widget is closed so its loop ends and the case fails on m_seen
            // instead of hanging.
            if (!dialog) {
                modal->close();
                return;
            }
            m_seen << (dialog->parentWidget() == &w) << dialog->isModal() << dialog->isVisible();
            // The offset is stored here and checked after the dialog is gone; the tolerance of 1
            // pixel allows for integer rounding of the two centres.
            m_centreOffset = dialog->geometry().center() - w.geometry().center();
            dialog->ui()->m_rbManualProxy->click();
            dialog->ui()->m_edtAddress->setText("10.1.2.3");
            dialog->ui()->m_edtPort->setText("3128");
            dialog->ui()->m_btnOK->click();
        });
        w.ui()->m_muiProxy->trigger();
        // QTRY_COMPARE keeps processing events until the callback has appended its three flags or
        // the timeout passes.
        QTRY_COMPARE(m_seen, (QList<bool>{true, true, true}));
        // QPointer becomes null only when the object is deleted, so closing must destroy the
        // dialog, not merely hide it.
        QVERIFY(dialog.isNull()); // gone once closed
        QVERIFY(qAbs(m_centreOffset.x()) <= 1 && qAbs(m_centreOffset.y()) <= 1);
        // The file holds all ten Configuration keys in this order: manual proxy set, the other
        // flags 0 and the unused texts empty.
        QCOMPARE(TestFiles::read(w.m_strIniFile),
                 QByteArray("[Configuration]\nAddress=10.1.2.3\nPort=3128\nScriptURL=\n"
                            "Username=\nPassword=\nDomain=\nbNoProxy=0\nbManualProxy=1\n"
                            "bScriptURL=0\nbAuth=0\n"));
        QVERIFY(m_messages.isEmpty());
    }

    void countryMenuOpensTheDialogModallyAndCancelStoresNothing() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QPointer<TfrmCountry> dialog;
        whenModal([&](QWidget* modal) {
            dialog = qobject_cast<TfrmCountry*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            m_seen << (dialog->parentWidget() == &w) << dialog->isModal()
                   << dialog->ui()->m_cbRandom->isChecked();
            dialog->ui()->m_cbRandom->click();
            dialog->ui()->m_btnCancel->click();
        });
        w.ui()->m_muiCountry->trigger();
        QTRY_COMPARE(m_seen, (QList<bool>{true, true, true}));
        QVERIFY(dialog.isNull());
        // Cancel must not create the file at all, even though the box was clicked.
        QVERIFY(!QFile::exists(w.m_strIniFile));

        // The next opening is a fresh dialog that reads the file again; OK stores it.
        m_seen.clear();
        whenModal([&](QWidget* modal) {
            dialog = qobject_cast<TfrmCountry*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            // The box reads checked again, so the click made before Cancel was not kept by the
            // second dialog.
            m_seen << dialog->ui()->m_cbRandom->isChecked();
            dialog->ui()->m_cbRandom->click();
            dialog->ui()->m_btnOK->click();
        });
        w.ui()->m_muiCountry->trigger();
        QTRY_COMPARE(m_seen, QList<bool>{true});
        QVERIFY(dialog.isNull());
        // After the uncheck and OK, both keys of the section are written, with Random now 0.
        QCOMPARE(TestFiles::read(w.m_strIniFile), QByteArray("[Configuration]\nRandom=0\nCountry=US\n"));
    }

    void bridgesMenuItemFollowsCountriesAndOpensTheDialog() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QList<QAction*> items = w.ui()->m_muOptions->actions();
        // The bounds check comes first so that items[countries + 1] is in range.
        const qsizetype countries = items.indexOf(w.ui()->m_muiCountry);
        QVERIFY(countries >= 0 && countries + 1 < items.size());
        QCOMPARE(items[countries + 1], w.ui()->m_muiBridges);
        QCOMPARE(w.ui()->m_muiBridges->text(), QString("Bridges..."));

        QPointer<TfrmBridge> dialog;
        whenModal([&](QWidget* modal) {
            dialog = qobject_cast<TfrmBridge*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            m_seen << (dialog->parentWidget() == &w) << dialog->isModal()
                   << !dialog->ui()->m_cbUseBridges->isChecked();
            dialog->ui()->m_cbUseBridges->click();
            dialog->ui()->m_mmBridges->setPlainText("192.0.2.9:9001");
            dialog->ui()->m_btnOK->click();
        });
        w.ui()->m_muiBridges->trigger();
        QTRY_COMPARE(m_seen, (QList<bool>{true, true, true}));
        QVERIFY(dialog.isNull());
        // Only the Bridges section is written, and the single line typed into the list becomes
        // Bridge1.
        QCOMPARE(TestFiles::read(w.m_strIniFile),
                 QByteArray("[Bridges]\nUseBridges=1\nBridge1=192.0.2.9:9001\n"));
        QVERIFY(m_messages.isEmpty());
    }

private:
    // Runs act on the modal dialog once the menu's handler has shown it. The polling is bounded;
    // a dialog that never shows leaves m_seen empty and the test fails on it.
    void whenModal(std::function<void(QWidget*)> act) {
        // The timer is parented to the test object, so a timer that has not yet been deleted goes
        // away with it.
        auto* poll = new QTimer(this);
        poll->setInterval(10);
        // The counter lives in a shared_ptr so that the lambda, which is not mutable, can still
        // increment it across timeouts.
        auto tries = std::make_shared<int>(0);
        connect(poll, &QTimer::timeout, this, [poll, tries, act = std::move(act)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible()) {
                // The timer is stopped before act runs, because act may close the dialog and let
                // more timeouts fire; deleteLater is used because this code runs inside the
                // timer's own signal.
                poll->stop();
                poll->deleteLater();
                act(modal);
            } else if (++*tries > 500) {
                poll->stop();
                poll->deleteLater();
            }
        });
        poll->start();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_messages;
    QList<bool> m_seen;
    QPoint m_centreOffset;
};

QTEST_MAIN(DialogMenuTest)
#include "DialogMenuTest.moc"
