// The Options menu's three settings dialogs. Each is a fresh dialog at every opening, modal over the
// main window and gone when it closes; it stores its values itself, so the result is not looked at.
#include "Bridgefrm.h"
#include "Countryfrm.h"
#include "Mainfrm.h"
#include "Settingfrm.h"

void TfrmMain::m_muiProxyClick() {
    TfrmSetting dialog(m_strIniFile, this);
    dialog.exec();
}

void TfrmMain::m_muiCountryClick() {
    TfrmCountry dialog(m_strIniFile, this);
    dialog.exec();
}

void TfrmMain::m_muiBridgesClick() {
    TfrmBridge dialog(m_strIniFile, this);
    dialog.exec();
}
