#pragma once

#include <QDialog>

// What the two settings dialogs share: they load the settings file each time they are shown
// (FormShow), and neither Enter nor Escape closes them; only their buttons and the close box do.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    using QDialog::QDialog;

public slots:
    virtual void FormShow() = 0;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
