#pragma once

class QWidget;

// The forms give each label, check box and radio button the width its caption takes in the form's
// font. Where that font is missing, a stand-in may be a little wider; such a control grows to the
// right until its caption fits, never beyond its parent's edge, and never shrinks.
void FitCaptions(QWidget* form);
