/*
 * Runs the exit country dialog: a candidate list and a selection list, both kept sorted by name,
 * with names moving between them by button or double click. CountryTable's codes and names are
 * copied into the parallel columns of m_slCountry. These columns turn names into codes and back:
 * FormShow maps stored codes to candidate rows, and OK maps the selected names back to codes.
 * FormShow refills the lists before mapping.
 */
#include "Countryfrm.h"

#include "CommaList.h"
#include "CountryTable.h"
#include "Messages.h"
#include "Settings.h"
#include "ui_Countryfrm.h"

namespace {

// Row height each list item asks for through its size hint.
constexpr int ItemHeight = 14;
const QColor Grey(128, 128, 128);
const QColor Black(0, 0, 0);

// Position of the first entry equal to text in any letter case, or -1.
qsizetype indexOfIgnoringCase(const QStringList& list, const QString& text) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void setTextColour(QWidget* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

TfrmCountry::TfrmCountry(QString iniFile, QWidget* owner)
    : SettingsDialog(std::move(iniFile), owner)
    , m_ui(std::make_unique<Ui::TfrmCountry>()) {
    m_ui->setupUi(this);
    finishLayout();
    // Label3 starts black; m_cbRandomClick later switches Label3 and Label4 between grey and
    // black.
    setTextColour(m_ui->Label3, Black);

    for (const Country& row : CountryTable) {
        m_slCountry[0] << QString::fromUtf16(row.code);
        m_slCountry[1] << QString::fromUtf16(row.name);
    }
    fillCandidates();

    connect(m_ui->m_cbRandom, &QCheckBox::toggled, this, &TfrmCountry::m_cbRandomClick);
    connect(m_ui->m_btnAdd, &QPushButton::clicked, this, &TfrmCountry::m_btnAddClick);
    connect(m_ui->m_btnRemove, &QPushButton::clicked, this, &TfrmCountry::m_btnRemoveClick);
    connect(m_ui->m_lbAllCountry, &QListWidget::itemDoubleClicked, this,
            &TfrmCountry::m_lbAllCountryDblClick);
    connect(m_ui->m_lbSelection, &QListWidget::itemDoubleClicked, this, &TfrmCountry::m_lbSelectionDblClick);
    connect(m_ui->m_btnOK, &QPushButton::clicked, this, &TfrmCountry::m_btnOKClick);
    connect(m_ui->m_btnCancel, &QPushButton::clicked, this, &TfrmCountry::m_btnCancelClick);
}

TfrmCountry::~TfrmCountry() = default;

void TfrmCountry::fillCandidates() {
    m_ui->m_lbSelection->clear();
    m_ui->m_lbAllCountry->clear();
    // Adding the already alphabetical names one by one keeps the candidate list in table order,
    // which FormShow relies on.
    for (const QString& name : m_slCountry[1])
        addSorted(m_ui->m_lbAllCountry, name);
}

void TfrmCountry::FormShow() {
    // The lists start over, so that showing the same dialog again cannot pair names with the
    // wrong codes below.
    fillCandidates();
    const Settings settings(m_iniFile);
    m_ui->m_cbRandom->setChecked(settings.readBoolean(Key::Random));
    const QStringList stored = SplitCommaList(settings.readText(Key::Country));

    // The candidate list and the table are in the same order, so position k of the copy holds the
    // code of the name at position k of the candidate list; both lose the same position together.
    QStringList codes = m_slCountry[0];
    for (const QString& item : stored) {
        // With stored "FR,DE", FR is found at 8 and taken; DE then moves from 9 to 8 in both, and
        // row 8 is Germany. A code listed twice is not found again, so it is added once.
        const qsizetype p = indexOfIgnoringCase(codes, item);
        // Codes not in the table are dropped.
        if (p < 0)
            continue;
        addSorted(m_ui->m_lbSelection, m_ui->m_lbAllCountry->item(int(p))->text());
        codes.removeAt(p);
        delete m_ui->m_lbAllCountry->takeItem(int(p));
    }
}

void TfrmCountry::m_cbRandomClick() {
    const bool random = m_ui->m_cbRandom->isChecked();
    m_ui->m_lbAllCountry->setEnabled(!random);
    m_ui->m_lbSelection->setEnabled(!random);
    setTextColour(m_ui->Label3, random ? Grey : Black);
    setTextColour(m_ui->Label4, random ? Grey : Black);
    m_ui->m_btnAdd->setEnabled(!random);
    m_ui->m_btnRemove->setEnabled(!random);
}

void TfrmCountry::m_btnAddClick() {
    moveSelected(m_ui->m_lbAllCountry, m_ui->m_lbSelection);
}

void TfrmCountry::m_btnRemoveClick() {
    moveSelected(m_ui->m_lbSelection, m_ui->m_lbAllCountry);
}

void TfrmCountry::m_lbAllCountryDblClick() {
    moveCurrent(m_ui->m_lbAllCountry, m_ui->m_lbSelection);
}

void TfrmCountry::m_lbSelectionDblClick() {
    moveCurrent(m_ui->m_lbSelection, m_ui->m_lbAllCountry);
}

void TfrmCountry::addSorted(QListWidget* list, const QString& name) {
    // Both lists keep their entries in alphabetical order, ignoring case; a new entry goes after
    // any equal one.
    int row = 0;
    // Linear scan: inserting France into Austria, Germany stops at row 1.
    while (row < list->count() && list->item(row)->text().compare(name, Qt::CaseInsensitive) <= 0)
        ++row;
    auto* item = new QListWidgetItem(name);
    item->setSizeHint(QSize(0, ItemHeight));
    list->insertItem(row, item);
}

void TfrmCountry::moveSelected(QListWidget* from, QListWidget* to) {
    // row is not advanced after a take, since the next item moves up into it.
    for (int row = 0; row < from->count();) {
        if (!from->item(row)->isSelected()) {
            ++row;
            continue;
        }
        // takeItem hands the item over, so it is deleted once its text is copied.
        QListWidgetItem* item = from->takeItem(row);
        addSorted(to, item->text());
        delete item;
    }
}

void TfrmCountry::moveCurrent(QListWidget* from, QListWidget* to) {
    const int row = from->currentRow();
    // -1 when the list has no current item.
    if (row < 0)
        return;
    QListWidgetItem* item = from->takeItem(row);
    addSorted(to, item->text());
    delete item;
}

void TfrmCountry::m_btnOKClick() {
    // With Random ticked, an empty selection is accepted and an empty Country list is written.
    if (!m_ui->m_cbRandom->isChecked() && m_ui->m_lbSelection->count() == 0) {
        Messages::information(SelectionRequired);
        return;
    }

    QStringList codes;
    for (int row = 0; row < m_ui->m_lbSelection->count(); ++row) {
        // Names are turned back into codes by their position in the names column.
        const qsizetype p = indexOfIgnoringCase(m_slCountry[1], m_ui->m_lbSelection->item(row)->text());
        if (p >= 0)
            codes << m_slCountry[0][p];
    }

    Settings settings(m_iniFile);
    settings.beginBatch();
    settings.writeBoolean(Key::Random, m_ui->m_cbRandom->isChecked());
    settings.writeText(Key::Country, JoinCommaList(codes));
    // A failed commit is reported, and the dialog closes all the same.
    if (!settings.commitBatch())
        Messages::report(settings.errorText());
    accept();
}

void TfrmCountry::m_btnCancelClick() {
    reject();
}
