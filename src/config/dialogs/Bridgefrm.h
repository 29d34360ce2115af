#pragma once

#include "BridgeList.h"
#include "SettingsDialog.h"

#include <QString>

#include <memory>

namespace Ui {
class TfrmBridge;
}

// The bridges dialog: Use bridges, and the bridge lines one per line. It loads the section
// "Bridges" of the settings file when it is shown; OK reads every line and writes them only when
// all of them can be read (and, with bridges on, their transports' programs are installed), else it
// names the first bad one and stays open. Cancel and the close box write nothing.
class TfrmBridge : public SettingsDialog {
    Q_OBJECT

public:
    TfrmBridge(QString iniFile, QWidget* owner);
    ~TfrmBridge() override;

    Ui::TfrmBridge* ui() const { return m_ui.get(); }

    // Where the transports' programs are looked for; tests stand in for the installed ones.
    void setProgramFinder(ProgramFinder find) { m_findProgram = std::move(find); }

public slots:
    void FormShow() override;
    void m_cbUseBridgesClick();
    void m_btnOKClick();
    void m_btnCancelClick();

private:
    void showLine(qsizetype index);

    std::unique_ptr<Ui::TfrmBridge> m_ui;
    ProgramFinder m_findProgram = FindTransportProgram;
};
