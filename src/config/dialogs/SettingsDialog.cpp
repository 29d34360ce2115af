/*
 * Base behaviour of the two settings dialogs. It fixes the window frame and size once the layout
 * is done. It reloads values through FormShow each time the program shows the dialog. It swallows
 * Return, Enter and Escape, so QDialog never accepts or rejects on a key.
 */
#include "SettingsDialog.h"

#include "CaptionFit.h"

#include <QKeyEvent>
#include <QShowEvent>

SettingsDialog::SettingsDialog(QString iniFile, QWidget* owner)
    : QDialog(owner)
    , m_iniFile(std::move(iniFile)) {}

void SettingsDialog::finishLayout() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    FitCaptions(this);
}

void SettingsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shows that come from the window system, such as restoring a minimized window, are
    // spontaneous; reloading then would overwrite unsaved edits.
    if (!event->spontaneous())
        FormShow();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel) || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
