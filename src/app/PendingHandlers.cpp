// Handlers whose work is not built yet; each moves to the file of its feature when it is.
#include "Mainfrm.h"

void TfrmMain::m_btnStartClick() {}
void TfrmMain::m_btnStopClick() {}
void TfrmMain::Timer1Timer() {}
