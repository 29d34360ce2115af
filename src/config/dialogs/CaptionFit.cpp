/*
 * Widens labels, check boxes and radio buttons whose captions need more than their width.
 */
#include "CaptionFit.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

void FitCaptions(QWidget* form) {
    for (QWidget* control : form->findChildren<QWidget*>()) {
        if (!qobject_cast<QLabel*>(control) && !qobject_cast<QCheckBox*>(control) &&
            !qobject_cast<QRadioButton*>(control))
            continue;
        // Parent 300 wide, control at x 120 wanting 200: room is 180, so it grows to 180.
        const int room = control->parentWidget()->width() - control->x();
        const int wanted = qMin(control->sizeHint().width(), room);
        if (wanted > control->width())
            control->resize(wanted, control->height());
    }
}
