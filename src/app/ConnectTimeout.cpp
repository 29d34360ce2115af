// The connect timer: an attempt that has not connected in time is stopped. An attempt ends the same
// way when Tor or a local proxy exits.
#include "Mainfrm.h"

#include "TrayIcon.h"
#include "ui_Mainfrm.h"

#include <QTimer>

void TfrmMain::armConnectTimer(int intervalMs) {
    // A timer already armed with the same interval keeps counting from when it was armed. An
    // interval of 0 means no timeout at all (a zero-interval QTimer would fire at once).
    if (Timer1->isActive() && Timer1->interval() == intervalMs)
        return;
    Timer1->setInterval(intervalMs);
    if (intervalMs > 0)
        Timer1->start();
    else
        Timer1->stop();
}

void TfrmMain::Timer1Timer() {
    endAttempt(QStringLiteral("Connect timeout. Please re-start."),
               QStringLiteral("Time Out - connection failed"));
}

void TfrmMain::endAttempt(const QString& reason, const QString& balloon) {
    m_btnStopClick();
    Timer1->stop();
    setStatusText(reason);
    if (m_ui->m_muiHide->isChecked()) {
        TrayIcon1->setBalloonHint(balloon);
        TrayIcon1->showBalloonHint();
    }
    TrayIcon1->setHint(QStringLiteral("Brackenfold\r\nStandby"));
}
