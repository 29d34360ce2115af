#pragma once

#include <QDialog>
#include <QString>

// What the two settings dialogs share: a fixed-size window with only the close box, the settings
// file they load each time they are shown (FormShow) and write on OK, and neither Enter nor Escape
// closing them; only their buttons and the close box do.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(QString iniFile, QWidget* owner);

public slots:
    virtual void FormShow() = 0;

protected:
    // Once the form's layout is set up: the window's frame, its fixed size, captions that fit.
    void finishLayout();
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    const QString m_iniFile;
};
