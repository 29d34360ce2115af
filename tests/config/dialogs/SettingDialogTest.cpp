/*
 * Drives the proxy settings dialog through its fixture as a user would: it writes a settings file,
 * opens the dialog over it, clicks, types, pastes and presses keys. It then checks what the
 * controls show and the exact bytes written. Each slot starts from a fresh temporary folder in
 * init and ends in cleanup, so no file or read-only permission carries over. Messages the dialog
 * raises are collected in m_messages instead of shown, and within one slot they pile up across
 * reopenings. Keys already in a file keep their place when OK writes, and keys the file lacks are
 * appended in okFile's order.
 */
#include "DialogFixture.h"
#include "Messages.h"
#include "Password.h"
#include "Settingfrm.h"
#include "TestFiles.h"
#include "ui_Settingfrm.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The file that OK writes for the given values, keys in the order OK writes them.
QByteArray okFile(const char* address, const char* port, const char* script, const char* user,
                  const char* password, const char* domain, const char* modes, bool auth) {
    // This matches only a file OK writes from scratch. An empty value still gets its key, as in
    // Address= for an empty address.
    QByteArray text = "[Configuration]\n";
    text += QByteArray("Address=") + address + "\nPort=" + port + "\nScriptURL=" + script +
            "\nUsername=" + user + "\nPassword=" + password + "\nDomain=" + domain + "\n";
    // modes holds one '0' or '1' per mode key, in the order bNoProxy, bManualProxy, bScriptURL:
    // "010" writes bNoProxy=0, bManualProxy=1, bScriptURL=0.
    text +=
        QByteArray("bNoProxy=") + modes[0] + "\nbManualProxy=" + modes[1] + "\nbScriptURL=" + modes[2] + "\n";
    text += QByteArray("bAuth=") + (auth ? "1" : "0") + "\n";
    return text;
}

// Manual mode with authentication. Password holds the stored form: loading shows the plain text,
// and OK writes the same stored form back when the password is unchanged.
const QByteArray StoredManualWithAuth =
    "[Configuration]\nAddress=proxy.example\nPort=3128\nScriptURL=http://pac/x.pac\n"
    "Username=alice\nPassword=gbgcgd\nDomain=CORP\nbNoProxy=0\nbManualProxy=1\n"
    "bScriptURL=0\nbAuth=1\n";

} // namespace

// QObject has to be the first base for moc. Private inheritance keeps the fixture helpers inside
// this class.
class SettingDialogTest : public QObject, private DialogFixture<TfrmSetting> {
    Q_OBJECT

private slots:
    // Each slot gets a fresh folder, message list and owner window.
    void init() { setUpDialog(); }
    void cleanup() { tearDownDialog(); }

    void layoutCaptionsAndTabOrder() {
        const auto* ui = open();
        QCOMPARE(m_dialog->windowTitle(), QString("Parent Proxy Settings"));
        QCOMPARE(m_dialog->size(), QSize(367, 370));
        QCOMPARE(m_dialog->minimumSize(), m_dialog->maximumSize());
        QCOMPARE(m_dialog->font().family(), QString("Tahoma"));
        QCOMPARE(m_dialog->font().pointSize(), 8);
        QVERIFY(!(m_dialog->windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
        // The group box is only a frame here: it has no title.
        QCOMPARE(ui->GroupBox1->geometry(), QRect(8, 8, 349, 317));
        QVERIFY(ui->GroupBox1->title().isEmpty());

        struct Expected {
            QWidget* widget;
            QRect geometry;
            QString text;
        };
        const Expected controls[] = {
            {ui->m_rbNoProxy, {18, 16, 67, 17}, "No Proxy"},
            {ui->m_rbManualProxy, {18, 52, 111, 17}, "Use Manual Proxy"},
            {ui->m_lblAddress, {33, 85, 43, 13}, "Address:"},
            {ui->m_edtAddress, {90, 82, 121, 21}, ""},
            {ui->m_lblPort, {225, 85, 24, 13}, "Port:"},
            {ui->m_edtPort, {255, 82, 67, 21}, ""},
            {ui->m_rbAutoScript, {18, 116, 187, 17}, "Use Automatic Configuration script"},
            {ui->m_lblScriptURL, {33, 146, 53, 13}, "Script URL:"},
            {ui->m_edtScriptURL, {90, 143, 232, 21}, ""},
            {ui->m_cbAuth, {18, 184, 97, 17}, "Authentication"},
            {ui->m_lblUser, {35, 218, 52, 13}, "Username:"},
            {ui->m_edtUser, {90, 217, 121, 21}, ""},
            {ui->m_lblPwd, {35, 250, 50, 13}, "Password:"},
            {ui->m_edtPwd, {90, 247, 121, 21}, ""},
            {ui->m_lblDomain, {35, 282, 39, 13}, "Domain:"},
            {ui->m_edtDomain, {90, 277, 121, 21}, ""},
            {ui->m_lblDomainNote, {217, 280, 121, 13}, "(Keep blank if no domain)"},
            {ui->m_btnOK, {152, 336, 75, 25}, "OK"},
            {ui->m_btnCancel, {282, 336, 75, 25}, "Cancel"},
        };
        // Text is read through the generic "text" property, which labels, buttons and line edits
        // all have. The edits must be empty on opening.
        for (const Expected& c : controls) {
            checkGeometry(c.widget, c.geometry);
            QCOMPARE(c.widget->property("text").toString(), c.text);
            QVERIFY(c.widget->isVisible());
        }
        // OK and Cancel sit on the dialog itself, outside the group box that holds the rest.
        for (QWidget* w : {static_cast<QWidget*>(ui->m_btnOK), static_cast<QWidget*>(ui->m_btnCancel)}) {
            QCOMPARE(w->parentWidget(), m_dialog.get());
        }
        QCOMPARE(ui->m_edtAddress->parentWidget(), ui->GroupBox1);

        // The script controls come last among the options, although they stand above Authentication.
        // (Tab itself stops only at the selected radio button, as in any radio group.)
        const QList<QWidget*> expected = {ui->m_rbNoProxy,    ui->m_rbManualProxy, ui->m_edtAddress,
                                          ui->m_edtPort,      ui->m_cbAuth,        ui->m_edtUser,
                                          ui->m_edtPwd,       ui->m_edtDomain,     ui->m_rbAutoScript,
                                          ui->m_edtScriptURL, ui->m_btnOK,         ui->m_btnCancel};
        QList<QWidget*> order;
        QWidget* at = ui->m_rbNoProxy;
        // The walk starts at the No Proxy radio and follows the focus chain. It keeps the first
        // visit of each listed widget and skips the rest, such as labels. The 100-step cap ends
        // the loop if the chain never reaches all twelve.
        for (int step = 0; step < 100 && order.size() < expected.size();
             ++step, at = at->nextInFocusChain()) {
            if (!order.contains(at) && expected.contains(at))
                order << at;
        }
        QCOMPARE(order, expected);

        QCOMPARE(ui->m_edtPwd->echoMode(), QLineEdit::Password);
        // The mask character comes from the style, so the check asks the style this edit uses.
        QCOMPARE(
            ui->m_edtPwd->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, ui->m_edtPwd),
            int('*'));
    }

    void firstOpeningWithoutFileThenOk() {
        const auto* ui = open();
        // With no file, No Proxy is selected and every option control is disabled, the
        // Authentication box and the credentials included.
        QVERIFY(ui->m_rbNoProxy->isChecked());
        QVERIFY(!ui->m_cbAuth->isChecked());
        for (const QLineEdit* edit : edits(ui))
            QVERIFY(edit->text().isEmpty());
        for (QWidget* w : optionControls(ui))
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        // background returns the disabled group's Base colour, so a disabled edit must be painted
        // in the window colour instead of the usual edit colour.
        for (QLineEdit* edit : edits(ui))
            QCOMPARE(background(edit), m_dialog->palette().color(QPalette::Window));
        for (QWidget* w : {static_cast<QWidget*>(ui->m_rbNoProxy), static_cast<QWidget*>(ui->m_rbManualProxy),
                           static_cast<QWidget*>(ui->m_rbAutoScript), static_cast<QWidget*>(ui->m_btnOK),
                           static_cast<QWidget*>(ui->m_btnCancel)})
            QVERIFY(w->isEnabled());

        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // OK accepts and hides without any message. The file gets every key with empty texts,
        // Port=0 and the modes "100".
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(TestFiles::read(m_ini), okFile("", "0", "", "", "", "", "100", false));
        QVERIFY(m_messages.isEmpty());
    }

    void storedManualWithAuthThenScriptMode() {
        QVERIFY(TestFiles::write(m_ini, StoredManualWithAuth));
        auto* ui = open();
        QVERIFY(ui->m_rbManualProxy->isChecked());
        QCOMPARE(ui->m_edtAddress->text(), QString("proxy.example"));
        QCOMPARE(ui->m_edtPort->text(), QString("3128"));
        QCOMPARE(ui->m_edtScriptURL->text(), QString("http://pac/x.pac"));
        QCOMPARE(ui->m_edtUser->text(), QString("alice"));
        // The stored password appears in plain text in the edit.
        QCOMPARE(ui->m_edtPwd->text(), QString("abc"));
        QCOMPARE(ui->m_edtDomain->text(), QString("CORP"));
        QVERIFY(ui->m_cbAuth->isChecked());
        QVERIFY(ui->m_cbAuth->isEnabled());
        QVERIFY(ui->m_lblAddress->isEnabled() && ui->m_edtAddress->isEnabled());
        QVERIFY(ui->m_lblPort->isEnabled() && ui->m_edtPort->isEnabled());
        QCOMPARE(background(ui->m_edtAddress), m_dialog->palette().color(QPalette::Base));
        // Only the selected mode's controls are enabled: address and port for Manual, script URL
        // for script mode.
        QVERIFY(!ui->m_lblScriptURL->isEnabled() && !ui->m_edtScriptURL->isEnabled());
        QCOMPARE(background(ui->m_edtScriptURL), m_dialog->palette().color(QPalette::Window));
        for (QWidget* w : credentials(ui))
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(background(ui->m_edtDomain), m_dialog->palette().color(QPalette::Base));

        // Switching mode swaps which fields are enabled, while the Authentication box and its
        // fields stay as they were.
        QTest::mouseClick(ui->m_rbAutoScript, Qt::LeftButton);
        QVERIFY(ui->m_rbAutoScript->isChecked());
        QVERIFY(!ui->m_lblAddress->isEnabled() && !ui->m_edtAddress->isEnabled());
        QVERIFY(!ui->m_lblPort->isEnabled() && !ui->m_edtPort->isEnabled());
        QCOMPARE(background(ui->m_edtPort), m_dialog->palette().color(QPalette::Window));
        QVERIFY(ui->m_lblScriptURL->isEnabled() && ui->m_edtScriptURL->isEnabled());
        QCOMPARE(background(ui->m_edtScriptURL), m_dialog->palette().color(QPalette::Base));
        QVERIFY(ui->m_cbAuth->isEnabled() && ui->m_cbAuth->isChecked());
        for (QWidget* w : credentials(ui))
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));

        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // The modes become "001", and the unchanged password is written back in the same stored
        // form.
        QCOMPARE(TestFiles::read(m_ini),
                 okFile("proxy.example", "3128", "http://pac/x.pac", "alice", "gbgcgd", "CORP", "001", true));
    }

    // The mode group is one tab stop, at the selected mode: a keyboard user who tabs round and
    // presses Space must not land on another mode and switch to it.
    void tabStopsAtTheSelectedModeOnly() {
        QVERIFY(TestFiles::write(m_ini, StoredManualWithAuth));
        auto* ui = open();
        m_dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
        // Presses Tab on whatever has focus until focus returns to a widget already seen, at most
        // 20 times, and returns the order of the stops.
        const auto tabRound = [] {
            QList<QWidget*> visited;
            for (int i = 0; i < 20 && !visited.contains(QApplication::focusWidget()); ++i) {
                visited << QApplication::focusWidget();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            return visited;
        };
        // The dialog opens with focus on the selected radio button.
        QCOMPARE(QApplication::focusWidget(), ui->m_rbManualProxy);
        // Script URL is missing because it is disabled in Manual mode, and the other two radios
        // are not stops.
        QCOMPARE(tabRound(), (QList<QWidget*>{ui->m_rbManualProxy, ui->m_edtAddress, ui->m_edtPort,
                                              ui->m_cbAuth, ui->m_edtUser, ui->m_edtPwd, ui->m_edtDomain,
                                              ui->m_btnOK, ui->m_btnCancel}));

        // An arrow key moves the selection and the group's stop with it.
        QCOMPARE(QApplication::focusWidget(), ui->m_rbManualProxy);
        // Down goes from Manual to the script radio, the next one in the group.
        QTest::keyClick(ui->m_rbManualProxy, Qt::Key_Down);
        QVERIFY(ui->m_rbAutoScript->isChecked());
        QCOMPARE(QApplication::focusWidget(), ui->m_rbAutoScript);
        // Traced through the focus chain: from the script radio come script URL, OK and Cancel.
        // The chain then wraps past the unselected radios and the now disabled address and port,
        // reaches Authentication and the credentials, and stops on arriving at the script radio
        // again.
        QCOMPARE(tabRound(),
                 (QList<QWidget*>{ui->m_rbAutoScript, ui->m_edtScriptURL, ui->m_btnOK, ui->m_btnCancel,
                                  ui->m_cbAuth, ui->m_edtUser, ui->m_edtPwd, ui->m_edtDomain}));
    }

    void untickingAuthenticationKeepsTheTexts() {
        QVERIFY(TestFiles::write(m_ini, StoredManualWithAuth));
        auto* ui = open();
        // Unticking disables only the credentials and their labels, not the box itself.
        QTest::mouseClick(ui->m_cbAuth, Qt::LeftButton);
        QVERIFY(!ui->m_cbAuth->isChecked());
        QVERIFY(ui->m_cbAuth->isEnabled());
        for (QWidget* w : credentials(ui))
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QCOMPARE(background(ui->m_edtUser), m_dialog->palette().color(QPalette::Window));
        QVERIFY(ui->m_edtAddress->isEnabled()); // the mode's controls are not the box's business
        QCOMPARE(ui->m_edtUser->text(), QString("alice"));
        QCOMPARE(ui->m_edtPwd->text(), QString("abc"));
        QCOMPARE(ui->m_edtDomain->text(), QString("CORP"));

        // bAuth is written as 0, yet username, password and domain are still stored as they stand.
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QCOMPARE(TestFiles::read(m_ini), okFile("proxy.example", "3128", "http://pac/x.pac", "alice",
                                                "gbgcgd", "CORP", "010", false));
    }

    void switchingToNoProxyKeepsValuesAndTick() {
        QVERIFY(TestFiles::write(m_ini, StoredManualWithAuth));
        auto* ui = open();
        // No Proxy disables every option, the ticked Authentication box included, but clears
        // neither its tick nor any text.
        QTest::mouseClick(ui->m_rbNoProxy, Qt::LeftButton);
        QVERIFY(ui->m_rbNoProxy->isChecked());
        for (QWidget* w : optionControls(ui))
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(ui->m_cbAuth->isChecked());
        QCOMPARE(ui->m_edtAddress->text(), QString("proxy.example"));

        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // All stored values and bAuth=1 survive; only the modes become "100".
        QCOMPARE(TestFiles::read(m_ini),
                 okFile("proxy.example", "3128", "http://pac/x.pac", "alice", "gbgcgd", "CORP", "100", true));
    }

    void portIsStoredAsNumberAndShownAgain() {
        auto* ui = open();
        QTest::mouseClick(ui->m_rbManualProxy, Qt::LeftButton);
        // The leading zero is lost on storing because the port is written as a number.
        QTest::keyClicks(ui->m_edtPort, "08080");
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QCOMPARE(TestFiles::read(m_ini), okFile("", "8080", "", "", "", "", "010", false));
        ui = open();
        QCOMPARE(ui->m_edtPort->text(), QString("8080"));

        // A cleared port is stored as 0. A stored 0 comes back as an empty field, and so does an
        // empty Port key.
        ui->m_edtPort->clear();
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QVERIFY(TestFiles::read(m_ini).contains("\nPort=0\n"));
        ui = open();
        QVERIFY(ui->m_edtPort->text().isEmpty());

        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nPort=\n"));
        ui = open();
        QVERIFY(ui->m_edtPort->text().isEmpty());
    }

    void portEditTakesDigitsOnlyTypedOrPasted() {
        auto* ui = open();
        QTest::mouseClick(ui->m_rbManualProxy, Qt::LeftButton);
        QLineEdit* port = ui->m_edtPort;
        // Typed non-digits are dropped one at a time: "8a0-8 0" leaves "8080".
        QTest::keyClicks(port, "8a0-8 0");
        QCOMPARE(port->text(), QString("8080"));
        QTest::keyClicks(port, "12");
        // After "8080" the 1 fills the fifth place and the 2 is refused.
        QCOMPARE(port->text(), QString("80801")); // five digits at most

        port->clear();
        // A paste is taken whole or not at all. "80x80" holds a letter and "123456" has six
        // digits, so both leave the field empty.
        QGuiApplication::clipboard()->setText("80x80");
        port->paste();
        QVERIFY(port->text().isEmpty());
        QGuiApplication::clipboard()->setText("123456");
        port->paste();
        QVERIFY(port->text().isEmpty());
        QGuiApplication::clipboard()->setText("3128");
        port->paste();
        QCOMPARE(port->text(), QString("3128"));
    }

    void portAboveRangeIsRefusedAndNothingWritten() {
        const QByteArray before = "[Configuration]\nAddress=old\nPort=1\n";
        QVERIFY(TestFiles::write(m_ini, before));
        auto* ui = open();
        QTest::mouseClick(ui->m_rbManualProxy, Qt::LeftButton);
        ui->m_edtAddress->setText("new");
        ui->m_edtPort->clear();
        // 70000 fits the five digits the edit allows but lies above 65535.
        QTest::keyClicks(ui->m_edtPort, "70000");
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // A single Information message with PortRefused is raised, and the dialog stays open with
        // the text as typed. Not even the changed address reaches the file.
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].first, Messages::Kind::Information);
        QCOMPARE(m_messages[0].second, TfrmSetting::PortRefused);
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(ui->m_edtPort->text(), QString("70000"));
        QCOMPARE(TestFiles::read(m_ini), before);

        // Mended, the same dialog stores everything.
        ui->m_edtPort->setText("65535");
        // Once the port is mended, the same dialog closes and writes the whole form. Address and
        // Port keep their place at the head of the file.
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(TestFiles::read(m_ini), okFile("new", "65535", "", "", "", "", "010", false));

        // A number edited into the file by hand is shown whole, not cut to five digits, and refused.
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nPort=1234567\n"));
        ui = open();
        // The five-digit limit applies to typing only, so a loaded value is shown in full.
        QCOMPARE(ui->m_edtPort->text(), QString("1234567"));
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // The second message lands at index 1 because m_messages is cleared only in init, not on
        // reopening.
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1].second, TfrmSetting::PortRefused);
        // The refused save leaves the hand-edited file byte for byte.
        QCOMPARE(TestFiles::read(m_ini), QByteArray("[Configuration]\nPort=1234567\n"));
    }

    void passwordIsMaskedAndTextsAreStoredTrimmed() {
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\nbManualProxy=1\nbAuth=1\n"));
        auto* ui = open();
        QTest::keyClicks(ui->m_edtPwd, " s3cret ");
        // Eight stars, one for each typed character, blanks included.
        QCOMPARE(ui->m_edtPwd->displayText(), QString(8, '*'));
        ui->m_edtAddress->setText(" \t10.0.0.1 ");
        ui->m_edtScriptURL->setText(" file:///p.pac\t");
        ui->m_edtUser->setText("  bob ");
        ui->m_edtDomain->setText(" D ");
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // The file's own keys, bManualProxy and bAuth, stay first. The other keys follow in OK's
        // order, with bNoProxy and bScriptURL last. Every text is written trimmed, and the
        // password is encoded after trimming.
        QCOMPARE(TestFiles::read(m_ini),
                 QByteArray("[Configuration]\nbManualProxy=1\nbAuth=1\nAddress=10.0.0.1\n"
                            "Port=0\nScriptURL=file:///p.pac\nUsername=bob\nPassword=") +
                     EncodePassword("s3cret").toLatin1() + "\nDomain=D\nbNoProxy=0\nbScriptURL=0\n");
        ui = open();
        QCOMPARE(ui->m_edtPwd->text(), QString("s3cret"));
        // Six stars now, since the stored password lost its two blanks.
        QCOMPARE(ui->m_edtPwd->displayText(), QString("******"));
    }

    void pastedLineBreakIsRefusedAndNothingWritten() {
        QVERIFY(TestFiles::write(m_ini, StoredManualWithAuth));
        auto* ui = open();
        ui->m_edtUser->setText("carol");
        ui->m_edtDomain->clear();
        // The paste keeps the inner line break, and OK then refuses the field by its caption.
        QGuiApplication::clipboard()->setText("CORP\nEVIL=1");
        ui->m_edtDomain->paste();
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // One Information message is raised, the dialog stays open, the other edited text is kept,
        // and the file is untouched.
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].first, Messages::Kind::Information);
        QCOMPARE(m_messages[0].second, QString("Domain must be a single line of text."));
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(ui->m_edtUser->text(), QString("carol"));
        QCOMPARE(TestFiles::read(m_ini), StoredManualWithAuth);

        // A line break at either end is trimmed away like any other blank.
        ui->m_edtDomain->setText("\r\nCORP2\n");
        // No second message appears. The file gets the new user, the unchanged password form and
        // the trimmed domain.
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(!m_dialog->isVisible());
        QVERIFY(TestFiles::read(m_ini).contains("\nUsername=carol\nPassword=gbgcgd\nDomain=CORP2\n"));
    }

    void contradictoryModeKeys_data() {
        QTest::addColumn<QByteArray>("modes");
        QTest::addColumn<QString>("selected");
        // Each row states which radio wins when the keys disagree: Manual beats script and No
        // Proxy, and script beats No Proxy. A value of 2 counts as set just as 1 does, and an
        // empty bNoProxy still selects No Proxy.
        QTest::newRow("manual and script")
            << QByteArray("bManualProxy=1\nbScriptURL=1\n") << "m_rbManualProxy";
        QTest::newRow("no proxy and manual")
            << QByteArray("bNoProxy=1\nbManualProxy=1\n") << "m_rbManualProxy";
        QTest::newRow("no proxy and script") << QByteArray("bNoProxy=1\nbScriptURL=1\n") << "m_rbAutoScript";
        QTest::newRow("manual 2 reads true")
            << QByteArray("bNoProxy=0\nbManualProxy=2\n") << "m_rbManualProxy";
        QTest::newRow("empty no proxy reads true") << QByteArray("bNoProxy=\n") << "m_rbNoProxy";
    }

    void contradictoryModeKeys() {
        QFETCH(QByteArray, modes);
        QFETCH(QString, selected);
        QVERIFY(TestFiles::write(m_ini, "[Configuration]\n" + modes));
        auto* ui = open();
        auto* radio = m_dialog->findChild<QRadioButton*>(selected);
        // findChild looks the radio up by object name, and the enabled edits must match the
        // selected mode.
        QVERIFY(radio && radio->isChecked());
        QCOMPARE(ui->m_edtAddress->isEnabled(), radio == ui->m_rbManualProxy);
        QCOMPARE(ui->m_edtScriptURL->isEnabled(), radio == ui->m_rbAutoScript);
    }

    void allModeKeysZeroRunsNoModeRule() {
        QVERIFY(
            TestFiles::write(m_ini, "[Configuration]\nbNoProxy=0\nbManualProxy=0\nbScriptURL=0\nbAuth=0\n"));
        auto* ui = open();
        // With all three mode keys at 0, No Proxy is checked, but every mode's fields and the
        // Authentication box stay enabled. Only the credentials follow bAuth.
        QVERIFY(ui->m_rbNoProxy->isChecked());
        for (QWidget* w : {static_cast<QWidget*>(ui->m_edtAddress), static_cast<QWidget*>(ui->m_edtPort),
                           static_cast<QWidget*>(ui->m_edtScriptURL), static_cast<QWidget*>(ui->m_cbAuth)})
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        for (QWidget* w : credentials(ui))
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));

        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        // bNoProxy becomes 1 in its own place, and the missing text keys are appended after the
        // file's own keys.
        QCOMPARE(TestFiles::read(m_ini),
                 QByteArray("[Configuration]\nbNoProxy=1\nbManualProxy=0\nbScriptURL=0\nbAuth=0\n"
                            "Address=\nPort=0\nScriptURL=\nUsername=\nPassword=\nDomain=\n"));

        QVERIFY(
            TestFiles::write(m_ini, "[Configuration]\nbNoProxy=0\nbManualProxy=0\nbScriptURL=0\nbAuth=1\n"));
        // With bAuth=1 the credentials are enabled, even though no mode rule ran.
        ui = open();
        for (QWidget* w : credentials(ui))
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    }

    void cancelAndCloseBoxWriteNothing() {
        QVERIFY(TestFiles::write(m_ini, StoredManualWithAuth));
        auto* ui = open();
        ui->m_edtAddress->setText("changed");
        QTest::mouseClick(ui->m_rbNoProxy, Qt::LeftButton);
        // Cancel rejects and hides, and the file stays as it was despite the edited address and
        // mode.
        QTest::mouseClick(ui->m_btnCancel, Qt::LeftButton);
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(TestFiles::read(m_ini), StoredManualWithAuth);

        // Reopening shows the file's values, so nothing changed in a cancelled dialog carries
        // over.
        ui = open();
        QCOMPARE(ui->m_edtAddress->text(), QString("proxy.example"));
        QVERIFY(ui->m_rbManualProxy->isChecked());
        ui->m_edtUser->setText("mallory");
        // Closing the window also rejects and writes nothing.
        QVERIFY(m_dialog->close());
        QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
        QCOMPARE(TestFiles::read(m_ini), StoredManualWithAuth);

        QVERIFY(!QFile::exists(m_dir->filePath("none.ini")));
        // Points the dialog at a path that does not exist; cancelling must not create it.
        m_ini = m_dir->filePath("none.ini");
        open();
        QTest::mouseClick(m_dialog->ui()->m_btnCancel, Qt::LeftButton);
        QVERIFY(!QFile::exists(m_ini));
    }

    void enterAndEscapeCloseNothing() {
        auto* ui = open();
        QTest::mouseClick(ui->m_rbManualProxy, Qt::LeftButton);
        for (QWidget* w : {static_cast<QWidget*>(ui->m_edtAddress), static_cast<QWidget*>(ui->m_btnOK),
                           static_cast<QWidget*>(ui->m_btnCancel)}) {
            w->setFocus();
            // Each key goes to an edit and to both buttons. None of them may close the dialog or
            // write the file.
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
                QTest::keyClick(w, key);
            QVERIFY2(m_dialog->isVisible(), qPrintable(w->objectName()));
        }
        QVERIFY(!QFile::exists(m_ini));
        // Neither button may be default or auto-default, either of which would let Return press
        // it.
        QVERIFY(!ui->m_btnOK->autoDefault() && !ui->m_btnOK->isDefault());
        QVERIFY(!ui->m_btnCancel->autoDefault() && !ui->m_btnCancel->isDefault());
    }

    void refusedWriteLeavesTheWholeFileAsItWas() {
        QVERIFY(TestFiles::write(m_ini, StoredManualWithAuth));
        // The file is made read-only. cleanup restores write permission even if a check fails.
        QVERIFY(QFile::setPermissions(m_ini, QFile::ReadOwner));
        auto* ui = open();
        ui->m_edtAddress->setText("new.example");
        ui->m_edtUser->setText("bob");
        QTest::mouseClick(ui->m_btnOK, Qt::LeftButton);
        QCOMPARE(m_messages.size(), 1);
        // A Report message names the path, and the file is left whole, not partly written.
        QCOMPARE(m_messages[0].first, Messages::Kind::Report);
        QCOMPARE(m_messages[0].second, QString("Unable to write to %1").arg(m_ini));
        QCOMPARE(TestFiles::read(m_ini), StoredManualWithAuth);
        // The dialog still closes as Accepted, although nothing was stored.
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    }

    void oddLengthPasswordLoadsTheRestAndSaysSo() {
        QVERIFY(TestFiles::write(
            m_ini, "[Configuration]\nAddress=a\nPort=80\nScriptURL=s\nUsername=u\nPassword=gbgcg\nDomain=d\n"
                   "bNoProxy=0\nbManualProxy=1\nbAuth=1\n"));
        auto* ui = open();
        QCOMPARE(ui->m_edtAddress->text(), QString("a"));
        QCOMPARE(ui->m_edtPort->text(), QString("80"));
        QCOMPARE(ui->m_edtScriptURL->text(), QString("s"));
        QCOMPARE(ui->m_edtUser->text(), QString("u"));
        // Only the password is left empty; every other value, the mode and the tick still load.
        QVERIFY(ui->m_edtPwd->text().isEmpty());
        QCOMPARE(ui->m_edtDomain->text(), QString("d"));
        QVERIFY(ui->m_rbManualProxy->isChecked());
        QVERIFY(ui->m_cbAuth->isChecked());
        QVERIFY(ui->m_edtPwd->isEnabled());
        // QTRY_COMPARE keeps processing events until the message arrives or time runs out, so the
        // Error may come after open returns.
        QTRY_COMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].first, Messages::Kind::Error);
        QCOMPARE(m_messages[0].second, TfrmSetting::PasswordUnreadable);
    }

private:
    // Captions may grow to the right to fit a stand-in font, within their parent; all else is exact.
    static void checkGeometry(const QWidget* w, const QRect& layout) {
        // Labels, check boxes and radio buttons count as captions. Any other widget must match its
        // rectangle exactly.
        const bool caption = qobject_cast<const QLabel*>(w) || qobject_cast<const QCheckBox*>(w) ||
                             qobject_cast<const QRadioButton*>(w);
        if (!caption) {
            QCOMPARE(w->geometry(), layout);
            return;
        }
        QCOMPARE(w->pos(), layout.topLeft());
        QCOMPARE(w->height(), layout.height());
        QVERIFY2(w->width() >= layout.width(), qPrintable(w->objectName()));
        // room is the distance from the caption's left edge to its parent's right edge. For the
        // domain note at x 217 in the 349-wide group box, room is 132, so the note's width must
        // lie between 121 and 132 and must reach its size hint wherever that fits.
        const int room = w->parentWidget()->width() - w->x();
        QVERIFY2(w->width() >= qMin(w->sizeHint().width(), room), qPrintable(w->objectName()));
        QVERIFY2(w->width() <= room, qPrintable(w->objectName()));
    }

    // The six line edits, in form order.
    static QList<QLineEdit*> edits(const Ui::TfrmSetting* ui) {
        return {ui->m_edtAddress, ui->m_edtPort, ui->m_edtScriptURL,
                ui->m_edtUser,    ui->m_edtPwd,  ui->m_edtDomain};
    }

    // Everything the Authentication box enables or disables, labels included.
    static QList<QWidget*> credentials(const Ui::TfrmSetting* ui) {
        return {ui->m_lblUser,   ui->m_edtUser,   ui->m_lblPwd,       ui->m_edtPwd,
                ui->m_lblDomain, ui->m_edtDomain, ui->m_lblDomainNote};
    }

    // Every control a mode can disable: both modes' fields, the Authentication box and its
    // credentials.
    static QList<QWidget*> optionControls(const Ui::TfrmSetting* ui) {
        return QList<QWidget*>{ui->m_lblAddress,   ui->m_edtAddress,   ui->m_lblPort, ui->m_edtPort,
                               ui->m_lblScriptURL, ui->m_edtScriptURL, ui->m_cbAuth} +
               credentials(ui);
    }

    // Reads the edit's Base colour from the palette group that matches its enabled state, so the
    // tests can compare it with the dialog's Window or Base colour.
    static QColor background(const QLineEdit* edit) {
        return edit->palette().color(edit->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                     QPalette::Base);
    }
};

// QTEST_MAIN creates the application object that these widgets and the clipboard need.
QTEST_MAIN(SettingDialogTest)
#include "SettingDialogTest.moc"
