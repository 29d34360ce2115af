// The Options menu's three settings dialogs and its Network window. Each dialog is a fresh one at
// every opening, modal over the main window and gone when it closes; it stores its values itself, so
// the result is not looked at. The Network window is not modal and there is one of it.
#include "Bridgefrm.h"
#include "Countryfrm.h"
#include "Mainfrm.h"
#include "Networkfrm.h"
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

void TfrmMain::m_muiNetworkClick() {
    if (!m_frmNetwork)
        m_frmNetwork = new TfrmNetwork(m_connection.get(), this);
    m_frmNetwork->show();
    m_frmNetwork->setWindowState(m_frmNetwork->windowState() & ~Qt::WindowMinimized);
    m_frmNetwork->raise();
    m_frmNetwork->activateWindow();
}

TfrmNetwork* TfrmMain::networkWindow() const {
    return m_frmNetwork;
}
