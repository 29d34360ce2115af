#pragma once

#include "ProxyRules.h"

#include "SettingsDialog.h"

#include <QString>

#include <memory>

class QLabel;
class QLineEdit;
namespace Ui {
class TfrmSetting;
}

// The parent proxy settings dialog. It loads every value from the settings file when it is shown
// and writes them all back, together, when OK is pressed; Cancel and the close box write nothing.
class TfrmSetting : public SettingsDialog {
    Q_OBJECT

public:
    TfrmSetting(QString iniFile, QWidget* owner);
    ~TfrmSetting() override;

    Ui::TfrmSetting* ui() const { return m_ui.get(); }

    static inline const QString PortRefused =
        QStringLiteral("The port must be a number from 0 to %1.").arg(MaxPort);
    static inline const QString NotOneLine = QStringLiteral("%1 must be a single line of text.");
    static inline const QString PasswordUnreadable =
        QStringLiteral("The stored password could not be read. Please enter it again.");

public slots:
    void FormShow() override;
    void m_rbNoProxyClick();
    void m_rbManualProxyClick();
    void m_rbAutoScriptClick();
    void m_cbAuthClick();
    void m_btnOKClick();
    void m_btnCancelClick();

private:
    void apply(ProxyRule rule);
    bool fieldsCanBeStored();
    void keepTabStopAtSelectedMode();
    void setEditOn(QLineEdit* edit, bool on);

    std::unique_ptr<Ui::TfrmSetting> m_ui;
};
