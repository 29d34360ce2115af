// Handlers whose work is not built yet; each moves to the file of its feature when it is.
#include "Mainfrm.h"

void TfrmMain::m_muiContentsClick() {}
void TfrmMain::m_muiAboutClick() {}
