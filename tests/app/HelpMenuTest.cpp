// The Help menu of the main window. This test runs from a folder of its own, because the help file
// is looked for beside the running executable.
#include "Aboutfrm.h"
#include "HelpViewer.h"
#include "Mainfrm.h"
#include "Messages.h"
#include "ui_Mainfrm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// The help file kept in the source tree; cases copy it to wherever they need a readable help file.
const QString CommittedHelp = QStringLiteral(BRKN_SOURCE_DIR "/install/help/Help.chm");

QString helpBesideTheExecutable() {
    // Help.chm inside the folder of the running test binary, where the window looks for its help.
    return QDir(QCoreApplication::applicationDirPath()).filePath("Help.chm");
}

} // namespace

class HelpMenuTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        // Both variables point into the temporary folder, so the window's configuration and
        // runtime files stay out of the real user's folders.
        qputenv("XDG_CONFIG_HOME", m_dir->filePath("config").toUtf8());
        qputenv("XDG_RUNTIME_DIR", m_dir->path().toUtf8());
        m_messages.clear();
        Messages::setHandler([this](Messages::Kind kind, const QString& text) {
            // Every reported message must be an error. A failed QCOMPARE here returns from the
            // lambda only, but the failure is still recorded against the case.
            QCOMPARE(kind, Messages::Kind::Error);
            m_messages << text;
        });
        // Each case starts with no help file beside the executable; only the cases that copy one
        // in have it.
        QFile::remove(helpBesideTheExecutable());
        m_startFolder = QDir::currentPath();
        // Somewhere else than the executable's folder, and with a decoy help file of its own.
        QVERIFY(QDir::setCurrent(m_dir->path()));
        QVERIFY(QFile::copy(CommittedHelp, m_dir->filePath("Help.chm")));
    }

    void cleanup() {
        QDir::setCurrent(m_startFolder);
        QFile::remove(helpBesideTheExecutable());
        Messages::setHandler({});
    }

    void contentsOpensTheHelpBesideTheExecutableAtItsContents() {
        QVERIFY(QFile::copy(CommittedHelp, helpBesideTheExecutable()));
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui()->m_muiContents->trigger();
        QVERIFY(m_messages.isEmpty());
        const auto viewers = w.findChildren<HelpViewer*>();
        QCOMPARE(viewers.size(), 1);
        HelpViewer* viewer = viewers.first();
        // The path is compared as an absolute path, which shows the viewer opened the executable's
        // copy and not the decoy in the current folder.
        QCOMPARE(viewer->filePath(), QFileInfo(helpBesideTheExecutable()).absoluteFilePath());
        QVERIFY(viewer->isVisible());
        QVERIFY(viewer->contents()->isVisible());
        QVERIFY(viewer->contents()->topLevelItemCount() > 0);
        // The viewer opens at the file's index page.
        QCOMPARE(viewer->currentPage(), QString("/index.htm"));

        // Again: the same viewer comes back.
        viewer->close();
        // After close, the same trigger shows the existing viewer again instead of making a second
        // child.
        w.ui()->m_muiContents->trigger();
        QCOMPARE(w.findChildren<HelpViewer*>().size(), 1);
        QVERIFY(viewer->isVisible());
        QVERIFY(m_messages.isEmpty());
    }

    void closingTheMainWindowEndsTheApplicationWithTheHelpOpen() {
        QVERIFY(QFile::copy(CommittedHelp, helpBesideTheExecutable()));
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui()->m_muiContents->trigger();
        QCOMPARE(w.findChildren<HelpViewer*>().size(), 1);
        QVERIFY(w.findChildren<HelpViewer*>().first()->isVisible());

        // Ends the loop if the open viewer kept the application alive; gone with this function.
        bool watchdog = false;
        // The watchdog timer lives on the stack, so it stops when the function returns.
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, this, [&] {
            watchdog = true;
            QCoreApplication::exit(1);
        });
        limit.start(10000);
        // Exit is clicked from inside the loop that exec starts below. exec returns 0 only if
        // closing the main window quit the application, while the watchdog would make it return 1.
        QTimer::singleShot(0, &w, [&] { w.ui()->m_btnExit->click(); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!watchdog);
    }

    void missingHelpFileGivesTheMessage() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The current folder's Help.chm is not the application's.
        w.ui()->m_muiContents->trigger();
        // Exactly one message, with this exact text.
        QCOMPARE(m_messages, QStringList{"Open help file failed !"});
        QVERIFY(w.findChildren<HelpViewer*>().isEmpty());
        QVERIFY(w.isVisible());
        // The failure leaves the window usable: it stays visible and Start stays enabled.
        QVERIFY(w.ui()->m_btnStart->isEnabled());
    }

    void unreadableHelpFileGivesTheMessage() {
        QFile broken(helpBesideTheExecutable());
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The file exists but cannot be parsed as help. The window is never shown here, so the
        // trigger alone must lead to the message.
        broken.write("ITSF this is no help file");
        broken.close();
        TfrmMain w;
        w.ui()->m_muiContents->trigger();
        QCOMPARE(m_messages, QStringList{"Open help file failed !"});
        QVERIFY(w.findChildren<HelpViewer*>().isEmpty());
    }

    void aboutIsModalOverTheMainWindowAndGoneWhenClosed() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // What the box looked like while it was up; it is checked once exec() has returned, so a
        // failed check cannot leave the modal loop running.
        QWidget* modal = nullptr;
        bool isAbout = false;
        QWidget* owner = nullptr;
        QString title;
        // The lambda runs from the nested modal loop that trigger enters, and polls for up to five
        // seconds for the box to appear.
        QTimer::singleShot(0, this, [&] {
            if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000))
                return;
            modal = QApplication::activeModalWidget();
            isAbout = qobject_cast<TfrmAbout*>(modal) != nullptr;
            owner = modal->parentWidget();
            title = modal->windowTitle();
            // Closing the box ends its exec, so trigger returns and the checks below run.
            modal->close();
        });
        w.ui()->m_muiAbout->trigger();
        QVERIFY(modal);
        QVERIFY(isAbout);
        QCOMPARE(owner, &w);
        QCOMPARE(title, QString("About"));
        // No TfrmAbout child remains, so the box is deleted when it closes.
        QVERIFY(w.findChildren<TfrmAbout*>().isEmpty());
        QVERIFY(m_messages.isEmpty());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_startFolder;
    QStringList m_messages;
};

QTEST_MAIN(HelpMenuTest)
#include "HelpMenuTest.moc"
