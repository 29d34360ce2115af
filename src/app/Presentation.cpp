// How the window moves between the screen, the taskbar and the tray (restore, minimise, the tray
// menu), and the log pane's Clear.
#include "Mainfrm.h"

#include "Messages.h"
#include "Settings.h"
#include "TrayIcon.h"
#include "ui_Mainfrm.h"

#include <QEvent>

void TfrmMain::m_muiHideClick() {
    // The action has already inverted its check mark when this runs.
    const bool hide = m_ui->m_muiHide->isChecked();
    TrayIcon1->setVisible(hide);
    Settings settings(m_strIniFile);
    if (!settings.writeBoolean(Key::HideWhenMinimized, hide))
        Messages::report(settings.errorText());
}

void TfrmMain::RestoreWindow() {
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        ApplicationEvents1Minimize();
}

void TfrmMain::ApplicationEvents1Minimize() {
    // Without a notification area the window is minimised as usual: hidden, nothing could bring it
    // back. The option and its setting stay as they are.
    if (!m_ui->m_muiHide->isChecked() || !TrayIcon::isSystemTrayAvailable())
        return;
    // Hidden from the event loop's next turn: hiding inside the state change confuses some
    // window managers, which then restore the window again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMinimized() && m_ui->m_muiHide->isChecked()) {
                hide();
                TrayIcon1->setVisible(true);
            }
        },
        Qt::QueuedConnection);
}

void TfrmMain::TrayIcon1Click() {
    RestoreWindow();
}

void TfrmMain::m_pmuiOpenClick() {
    RestoreWindow();
}

void TfrmMain::m_pmuiStartClick() {
    m_btnStartClick();
}

void TfrmMain::m_pmuiStopClick() {
    m_btnStopClick();
}

void TfrmMain::m_pmuiExitClick() {
    close();
}

void TfrmMain::m_btnClearClick() {
    m_ui->m_mmInfo->clear();
}
