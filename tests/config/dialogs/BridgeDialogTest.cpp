// The bridges dialog as a user meets it: loading, the Use bridges rule, OK that refuses a bad line
// and writes nothing, and OK, Cancel and the close box.
#include "Bridgefrm.h"
#include "DialogFixture.h"
#include "TestFiles.h"
#include "ui_Bridgefrm.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Forty characters written in upper case; okStoresThePastedLinesInTheirCanonicalForm pastes them
// in lower case and expects this upper-case form back in the file.
const QString Fp = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
// A whole transport line built around Fp. Several tests write it to the file and compare the file
// byte for byte, so editing this string changes every expected file content at once.
const QString Obfs4 =
    QStringLiteral("obfs4 192.0.2.7:443 ") + Fp +
    " cert=ssH+9rP8dG2NLDN2XuFw63hIO/9MNNinLmxQDpVa+7kTOa9/m+tGWT1SmSYpQ9uTBGa6Hw iat-mode=0";

} // namespace

// QtTest runs init before and cleanup after each private slot, so every test opens its own dialog
// through setUpDialog and tearDownDialog.
class BridgeDialogTest : public QObject, private DialogFixture<TfrmBridge> {
    Q_OBJECT

private slots:
    void init() { setUpDialog(); }
    void cleanup() { tearDownDialog(); }

    // The dialog has a fixed size, since its minimum and maximum sizes are equal, and a fixed tab
    // order.
    void layoutLikeTheOtherDialogs() {
        const auto* ui = open();
        QCOMPARE(m_dialog->windowTitle(), QString("Bridges"));
        QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());
        QCOMPARE(ui->m_cbUseBridges->text(), QString("Use bridges"));
        QCOMPARE(ui->m_btnOK->text(), QString("OK"));
        QCOMPARE(ui->m_btnCancel->text(), QString("Cancel"));
        QCOMPARE(ui->m_btnOK->size(), QSize(75, 25));
        QCOMPARE(ui->m_mmBridges->lineWrapMode(), QPlainTextEdit::NoWrap); // one bridge, one line
        QList<QWidget*> order{ui->m_cbUseBridges, ui->m_mmBridges, ui->m_btnOK, ui->m_btnCancel};
        // For each listed widget, the next widget in the focus chain that can take focus must be
        // the following one in the list; NoFocus widgets such as the label in between are skipped.
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            QWidget* next = order[i]->nextInFocusChain();
            while (next->focusPolicy() == Qt::NoFocus)
                next = next->nextInFocusChain();
            QCOMPARE(next, order[i + 1]);
        }
        // Escape and Enter close nothing; only the buttons and the close box do.
        QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
        // Return is pressed after Escape, so if either key closed the dialog the visibility check
        // fails.
        QTest::keyClick(m_dialog.get(), Qt::Key_Return);
        QVERIFY(m_dialog->isVisible());
    }

    // With no file written, the checkbox starts unticked and both the box and its label are
    // greyed; one click enables both.
    void firstOpeningHasBridgesOffAndTheBoxGreyed() {
        const auto* ui = open();
        QVERIFY(!ui->m_cbUseBridges->isChecked());
        QVERIFY(!ui->m_mmBridges->isEnabled());
        QVERIFY(!ui->m_lblLines->isEnabled());
        QVERIFY(ui->m_mmBridges->toPlainText().isEmpty());
        ui->m_cbUseBridges->click();
        QVERIFY(ui->m_mmBridges->isEnabled());
        QVERIFY(ui->m_lblLines->isEnabled());
    }

    void storedLinesAreShownOnePerLine() {
        // Bridge2 comes before Bridge1 in the file, yet Bridge1's line is shown first, so lines
        // are ordered by key number, not by file order. They are joined by single newlines with no
        // newline at the end.
        QVERIFY(TestFiles::write(
            m_ini, "[Bridges]\nUseBridges=1\nBridge2=192.0.2.9:9001\nBridge1=" + Obfs4.toUtf8() + "\n"));
        const auto* ui = open();
        QVERIFY(ui->m_cbUseBridges->isChecked());
        QVERIFY(ui->m_mmBridges->isEnabled());
        QCOMPARE(ui->m_mmBridges->toPlainText(), Obfs4 + "\n192.0.2.9:9001");
    }

    void okStoresThePastedLinesInTheirCanonicalForm() {
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nbNoProxy=1\n"));
        const auto* ui = open();
        ui->m_cbUseBridges->click();
        // The paste has a leading "Bridge ", a CRLF, an empty line, a blank line, extra spaces and
        // a lower-case Fp. The expected file drops the prefix and the blank lines and numbers the
        // keys 1 and 2 without gaps. It also uses one space and an upper-case Fp. The existing
        // [Configuration] section is kept and [Bridges] follows it after a blank line.
        ui->m_mmBridges->setPlainText("Bridge " + Obfs4 + "\r\n\n   \n192.0.2.9:9001   " + Fp.toLower() +
                                      "\n");
        ui->m_btnOK->click();
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QVERIFY(!m_dialog->isVisible());
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(TestFiles::read(m_ini),
                 "[Configuration]\nbNoProxy=1\n\n[Bridges]\nUseBridges=1\nBridge1=" + Obfs4.toUtf8() +
                     "\nBridge2=192.0.2.9:9001 " + Fp.toUtf8() + "\n");
    }

    void badLineIsNamedSelectedAndNothingIsWritten() {
        const QByteArray before = "[Bridges]\nUseBridges=0\nBridge1=192.0.2.9:9001\n";
        QVERIFY(TestFiles::write(m_ini, before));
        auto* ui = open();
        ui->m_cbUseBridges->click();
        ui->m_mmBridges->setPlainText(Obfs4 + "\n\n192.0.2.10:70000\n192.0.2.11");
        ui->m_btnOK->click();
        QCOMPARE(messageTexts(),
                 QStringList{"Bridge line 3 cannot be used: the port of \"192.0.2.10:70000\" must be "
                             "a number from 1 to 65535."});
        QVERIFY(m_dialog->isVisible());
        // The offending text is left selected in the box.
        QCOMPARE(ui->m_mmBridges->textCursor().selectedText(), QString("192.0.2.10:70000"));
        // The file keeps UseBridges=0 even though the checkbox was ticked: a refused OK writes no
        // key at all.
        QCOMPARE(TestFiles::read(m_ini), before);

        // Mended, OK goes through.
        ui->m_mmBridges->setPlainText(Obfs4);
        ui->m_btnOK->click();
        QVERIFY(!m_dialog->isVisible());
        // The old Bridge1 is replaced, not kept beside the new one, so the section is rewritten
        // from the box alone.
        QCOMPARE(TestFiles::read(m_ini), "[Bridges]\nUseBridges=1\nBridge1=" + Obfs4.toUtf8() + "\n");
    }

    void missingProgramIsRefused() {
        auto* ui = open();
        // Set after open, this replaces the finder installed by the helper; an empty path means
        // the program is not found.
        m_dialog->setProgramFinder([](const QString&) { return QString(); });
        ui->m_cbUseBridges->click();
        ui->m_mmBridges->setPlainText(Obfs4);
        ui->m_btnOK->click();
        QCOMPARE(messageTexts(),
                 QStringList{"Bridge line 1 cannot be used: the obfs4 transport needs the program "
                             "obfs4proxy, which is not installed."});
        QVERIFY(m_dialog->isVisible());
        QVERIFY(!QFile::exists(m_ini));
    }

    // The box is disabled, but setPlainText still fills it from code.
    void missingProgramDoesNotStopBridgesOff() {
        // Start runs no transport with bridges off, so the lines are kept for later all the same.
        auto* ui = open();
        m_dialog->setProgramFinder([](const QString&) { return QString(); });
        ui->m_mmBridges->setPlainText("Bridge " + Obfs4 + "\n192.0.2.9:9001");
        QVERIFY(!ui->m_cbUseBridges->isChecked());
        // With bridges off, a missing program neither blocks OK nor produces a message.
        ui->m_btnOK->click();
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(TestFiles::read(m_ini),
                 "[Bridges]\nUseBridges=0\nBridge1=" + Obfs4.toUtf8() + "\nBridge2=192.0.2.9:9001\n");
    }

    void bridgesOnWithoutLinesIsRefused() {
        auto* ui = open();
        ui->m_cbUseBridges->click();
        // Lines of spaces count as no lines at all.
        ui->m_mmBridges->setPlainText("\n  \n");
        ui->m_btnOK->click();
        QCOMPARE(messageTexts(), QStringList{NoBridgeLine});
        QVERIFY(m_dialog->isVisible());
        QVERIFY(!QFile::exists(m_ini));

        // Off, an empty box is fine.
        ui->m_cbUseBridges->click();
        ui->m_btnOK->click();
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(TestFiles::read(m_ini), QByteArray("[Bridges]\nUseBridges=0\n"));
    }

    void linesAreKeptWhileBridgesAreOff() {
        QVERIFY(TestFiles::write(m_ini, "[Bridges]\nUseBridges=1\nBridge1=" + Obfs4.toUtf8() + "\n"));
        auto* ui = open();
        // Unticking greys the box but keeps its text, so the stored line is written back beside
        // UseBridges=0.
        ui->m_cbUseBridges->click();
        QVERIFY(!ui->m_mmBridges->isEnabled());
        ui->m_btnOK->click();
        QCOMPARE(TestFiles::read(m_ini), "[Bridges]\nUseBridges=0\nBridge1=" + Obfs4.toUtf8() + "\n");
    }

    void cancelAndCloseBoxWriteNothing() {
        // The second pass reopens the same fixture dialog after the first pass has dismissed it.
        for (const bool closeBox : {false, true}) {
            auto* ui = open();
            ui->m_cbUseBridges->click();
            ui->m_mmBridges->setPlainText(Obfs4);
            if (closeBox)
                m_dialog->close();
            else
                ui->m_btnCancel->click();
            QVERIFY(!m_dialog->isVisible());
            QVERIFY(!QFile::exists(m_ini));
        }
    }

    void refusedWriteIsReportedAndTheDialogCloses() {
        const QByteArray before = "[Bridges]\nUseBridges=0\n";
        QVERIFY(TestFiles::write(m_ini, before));
        // A read-only file makes the write fail. Unlike a refused line, the failure still closes
        // the dialog, and the file keeps its old bytes.
        QVERIFY(QFile::setPermissions(m_ini, QFile::ReadOwner));
        auto* ui = open();
        ui->m_cbUseBridges->click();
        ui->m_mmBridges->setPlainText(Obfs4);
        ui->m_btnOK->click();
        QCOMPARE(messageTexts(), QStringList{"Unable to write to " + m_ini});
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(TestFiles::read(m_ini), before);
        // Write permission is given back only when every check above passes, because a failing
        // QCOMPARE returns from the slot.
        QFile::setPermissions(m_ini, QFile::ReadOwner | QFile::WriteOwner);
    }

private:
    // The dialog with every transport's program installed, unless a test says otherwise.
    Ui::TfrmBridge* open() {
        auto* ui = DialogFixture::open();
        // Every transport's program resolves to a path under /usr/bin, so program checks pass
        // unless a test sets another finder after calling open.
        m_dialog->setProgramFinder([](const QString& program) { return "/usr/bin/" + program; });
        return ui;
    }
};

QTEST_MAIN(BridgeDialogTest)
#include "BridgeDialogTest.moc"
