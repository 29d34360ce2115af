// Start and the dialogs read the same settings file: what a dialog shows is what the next Start
// uses, for missing keys, empty values and hand-edited ones alike.
#include "CommaList.h"
#include "Countryfrm.h"
#include "Password.h"
#include "ProxyRules.h"
#include "Settingfrm.h"
#include "Settings.h"
#include "StartCommand.h"
#include "TestFiles.h"
#include "ui_Countryfrm.h"
#include "ui_Settingfrm.h"

#include <QTemporaryDir>
#include <QTest>

class SettingsAgreementTest : public QObject {
    Q_OBJECT

private slots:
    void dialogsShowWhatStartUses_data();
    void dialogsShowWhatStartUses();
};

// Three forms of the same file: absent, every key present with an empty value, and values written
// by hand. The hand-written ones have quotes, a hex port, a flag that is neither 0 nor 1, padded
// text, and country codes in mixed case that are not all known.
void SettingsAgreementTest::dialogsShowWhatStartUses_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("no file") << QByteArray();
    QTest::newRow("empty values") << QByteArray("[Configuration]\nAddress=\nPort=\nScriptURL=\nUsername=\n"
                                                "Password=\nDomain=\nbNoProxy=\nbManualProxy=\nbScriptURL=\n"
                                                "bAuth=\nRandom=\nCountry=\n");
    QTest::newRow("hand-edited") << "[Configuration]\nAddress=\"proxy.example\"\nPort=0x1F90\nbNoProxy=0\n"
                                    "bManualProxy=2\nbAuth=yes\nUsername=' joe '\nDomain=CORP\nPassword=" +
                                        EncodePassword(QStringLiteral("pw")).toLatin1() +
                                        "\nRandom=0\nCountry=de, \"fr\",xx\n";
}

void SettingsAgreementTest::dialogsShowWhatStartUses() {
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("Brackenfold.ini"));
    // The "no file" row writes nothing, so both Start and the dialogs see a missing file at this
    // path.
    if (!file.isEmpty())
        QVERIFY(TestFiles::write(ini, file));

    StartCommand::Snapshot s;
    QString error;
    // This is the read that Start does. It must succeed for every row, and its fields are what
    // each dialog control is compared against.
    QVERIFY2(StartCommand::readSnapshot(Settings(ini), &s, &error), qPrintable(error));

    TfrmSetting setting(ini, nullptr);
    setting.FormShow();
    const Ui::TfrmSetting* p = setting.ui();
    QCOMPARE(p->m_edtAddress->text(), s.address);
    // The port is compared as PortToField renders the snapshot's number, not as the raw text in
    // the file.
    QCOMPARE(p->m_edtPort->text(), PortToField(s.port));
    QCOMPARE(p->m_edtScriptURL->text(), s.scriptUrl);
    QCOMPARE(p->m_edtUser->text(), s.username);
    QCOMPARE(p->m_edtPwd->text(), s.password);
    QCOMPARE(p->m_edtDomain->text(), s.domain);
    QCOMPARE(p->m_rbNoProxy->isChecked(), s.noProxy);
    QCOMPARE(p->m_rbManualProxy->isChecked(), s.manualProxy);
    QCOMPARE(p->m_rbAutoScript->isChecked(), s.scriptMode);
    QCOMPARE(p->m_cbAuth->isChecked(), s.auth);

    TfrmCountry country(ini, nullptr);
    country.FormShow();
    QCOMPARE(country.ui()->m_cbRandom->isChecked(), s.random);
    // The dialog shows the stored codes it knows; Start would refuse any other (exitCountryProblem).
    QStringList shown;
    // Maps each listed name back to its code. m_slCountry[1] holds the names and m_slCountry[0]
    // the codes at the same index.
    for (int row = 0; row < country.ui()->m_lbSelection->count(); ++row) {
        const QString name = country.ui()->m_lbSelection->item(row)->text();
        shown << country.m_slCountry[0][country.m_slCountry[1].indexOf(name)];
    }
    QStringList known;
    // Each stored code is upper-cased and kept only if the dialog knows it, so lower-case codes
    // still count and unknown ones drop out.
    for (const QString& item : SplitCommaList(s.country)) {
        if (country.m_slCountry[0].contains(item.toUpper()))
            known << item.toUpper();
    }
    // Both lists are sorted because the dialog's order need not follow the file's.
    shown.sort();
    known.sort();
    QCOMPARE(shown, known);
}

QTEST_MAIN(SettingsAgreementTest)
#include "SettingsAgreementTest.moc"
