/*
 * Reloads the form on each show the program asks for, and swallows Escape, Return and Enter so
 * only buttons close the dialog.
 */
#include "SettingsDialog.h"

#include <QKeyEvent>
#include <QShowEvent>

void SettingsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show, such as a restore by the window system, keeps the user's unsaved edits.
    if (!event->spontaneous())
        FormShow();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cancel) || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
