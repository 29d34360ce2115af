/*
 * Ties the bridge dialog's box and check box to BridgeSettings. FormShow fills them from the file,
 * and OK runs ReadBridges over the box and stores the lines in canonical text. The bad line's
 * index is also its text block number, which showLine selects.
 */
#include "Bridgefrm.h"

#include "BridgeSettings.h"
#include "Messages.h"
#include "ui_Bridgefrm.h"

#include <QTextBlock>

TfrmBridge::TfrmBridge(QString iniFile, QWidget* owner)
    : SettingsDialog(std::move(iniFile), owner)
    , m_ui(std::make_unique<Ui::TfrmBridge>()) {
    m_ui->setupUi(this);
    finishLayout();
    connect(m_ui->m_cbUseBridges, &QCheckBox::toggled, this, &TfrmBridge::m_cbUseBridgesClick);
    connect(m_ui->m_btnOK, &QPushButton::clicked, this, &TfrmBridge::m_btnOKClick);
    connect(m_ui->m_btnCancel, &QPushButton::clicked, this, &TfrmBridge::m_btnCancelClick);
}

TfrmBridge::~TfrmBridge() = default;

void TfrmBridge::FormShow() {
    const BridgeSettings::Stored stored = BridgeSettings::read(m_iniFile);
    m_ui->m_mmBridges->setPlainText(stored.lines.join(u'\n'));
    m_ui->m_cbUseBridges->setChecked(stored.useBridges);
    // Called directly because setChecked emits toggled only when the state changes, so an
    // unchanged tick would leave the enabling as it was.
    m_cbUseBridgesClick();
}

void TfrmBridge::m_cbUseBridgesClick() {
    // The lines stay as they are while bridges are off, greyed, and are stored all the same.
    const bool on = m_ui->m_cbUseBridges->isChecked();
    m_ui->m_lblLines->setEnabled(on);
    m_ui->m_mmBridges->setEnabled(on);
}

void TfrmBridge::showLine(qsizetype index) {
    const QTextBlock block = m_ui->m_mmBridges->document()->findBlockByNumber(int(index));
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    m_ui->m_mmBridges->setTextCursor(cursor);
}

void TfrmBridge::m_btnOKClick() {
    // No numbers are passed, so a bad line is named by its place in the box, with blank lines
    // counted, as the user sees it.
    const QStringList lines = m_ui->m_mmBridges->toPlainText().split(u'\n');
    const bool useBridges = m_ui->m_cbUseBridges->isChecked();
    BridgeList list;
    QString error;
    qsizetype bad = -1;
    if (!ReadBridges(useBridges, lines, m_findProgram, &list, &error, &bad)) {
        if (bad >= 0)
            showLine(bad);
        Messages::information(error);
        return;
    }

    // Blank lines are gone and each line is in canonical form; a failed write is reported and the
    // dialog still closes.
    BridgeSettings::Stored stored{useBridges, {}};
    for (const BridgeLine& line : list.lines)
        stored.lines << line.text();
    if (!BridgeSettings::write(m_iniFile, stored, &error))
        Messages::report(error);
    accept();
}

void TfrmBridge::m_btnCancelClick() {
    reject();
}
