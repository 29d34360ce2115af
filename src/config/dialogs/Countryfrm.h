#pragma once

#include "SettingsDialog.h"

#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class QListWidget;
namespace Ui {
class TfrmCountry;
}

// The exit country dialog: Random, or a choice from the fixed country table. It loads Random and
// Country from the settings file when it is shown and writes both, together, when OK is pressed.
class TfrmCountry : public SettingsDialog {
    Q_OBJECT

public:
    TfrmCountry(QString iniFile, QWidget* owner);
    ~TfrmCountry() override;

    Ui::TfrmCountry* ui() const { return m_ui.get(); }

    // The country table as two parallel columns: element 0 the codes, element 1 the names.
    std::array<QStringList, 2> m_slCountry;

    static inline const QString SelectionRequired =
        QStringLiteral("Your selection must include one country.");

public slots:
    void FormShow() override;
    void m_cbRandomClick();
    void m_btnAddClick();
    void m_btnRemoveClick();
    void m_lbAllCountryDblClick();
    void m_lbSelectionDblClick();
    void m_btnOKClick();
    void m_btnCancelClick();

private:
    void fillCandidates();
    static void addSorted(QListWidget* list, const QString& name);
    static void moveSelected(QListWidget* from, QListWidget* to);
    static void moveCurrent(QListWidget* from, QListWidget* to);

    std::unique_ptr<Ui::TfrmCountry> m_ui;
};
