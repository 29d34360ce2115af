// What the window and the tray icon show of the connection: Start, Stop and the connect timer are
// the Connection's, and each state it reaches has its look here, as have its status line, progress
// and log lines.
#include "Mainfrm.h"

#include "Messages.h"
#include "ProxyScript.h"
#include "TrayIcon.h"
#include "ui_Mainfrm.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

const QString HintStandby = QStringLiteral("Brackenfold\r\nStandby");

} // namespace

void TfrmMain::m_btnStartClick() {
    m_connection->start();
}

void TfrmMain::m_btnStopClick() {
    m_connection->stop();
}

void TfrmMain::m_muiNewIdentityClick() {
    m_connection->newIdentity();
}

void TfrmMain::Timer1Timer() {
    m_connection->timeOut();
}

void TfrmMain::bindConnection() {
    Connection* c = m_connection.get();
    connect(c, &Connection::stateChanged, this, &TfrmMain::showState);
    connect(c, &Connection::statusText, this, &TfrmMain::setStatusText);
    connect(c, &Connection::progress, m_ui->ProgressBar1, &QProgressBar::setValue);
    connect(c, &Connection::logLine, this, &TfrmMain::appendLog);
    connect(c, &Connection::ended, this, &TfrmMain::showEnded);
    connect(c, &Connection::errorMessage, this, [](const QString& text) { Messages::error(text); });
    connect(c, &Connection::identityRenewable, m_muiNewIdentity, &QAction::setEnabled);
    connect(c, &Connection::identityRenewable, m_pmuiNewIdentity, &QAction::setEnabled);
    c->setProxyScriptLookup([](const QString& url) {
        const ProxyScriptAnswer answer = LookUpProxyScript(url);
        // The lookup held back the user's clicks, keys and close box; they arrive before anything is
        // launched, so an Exit pressed while it waited counts.
        QCoreApplication::processEvents();
        return answer;
    });
}

void TfrmMain::appendLog(const QString& text) {
    m_ui->m_mmInfo->appendPlainText(text);
}

void TfrmMain::setStatusText(const QString& text) {
    // The status line is as wide as its text. A reason too long for the window (Tor's own words on
    // why it exited) wraps onto more lines, growing upwards into the free space under the picture,
    // so none of it is cut off at the window's edge and the progress bar stays clear.
    QLabel* label = m_ui->Label1;
    const int bottom = m_statusLineTop + label->fontMetrics().height();
    const int room = width() - label->x() - 3;
    label->setWordWrap(false);
    label->setText(text);
    label->adjustSize();
    if (label->width() > room) {
        label->setWordWrap(true);
        label->resize(room, label->heightForWidth(room));
    }
    label->move(label->x(), std::max(0, bottom - label->height()));
}

void TfrmMain::showState(Connection::State state) {
    updateOpenBrowser();
    switch (state) {
    case Connection::State::Connecting:
        showConnectingLook();
        break;
    case Connection::State::Bootstrapping:
        showRunningControls();
        break;
    case Connection::State::Connected:
        showConnected();
        break;
    case Connection::State::NetworkDown:
        showNetworkDown();
        break;
    case Connection::State::Stopping:
        // The frame shown stays until standby sets the icon.
        TrayIcon1->setAnimate(false);
        break;
    case Connection::State::Standby:
        showStandbyLook();
        tellBrowserCutOff();
        break;
    }
}

void TfrmMain::showConnectingLook() {
    m_ui->m_imgRed->hide();
    m_ui->m_imgYellow->show();
    m_ui->m_imgGreen->hide();
    TrayIcon1->setBalloonHint(QString());
    TrayIcon1->setHint(QStringLiteral("Brackenfold\r\nConnecting..."));
    TrayIcon1->setAnimate(true);
}

void TfrmMain::showRunningControls() {
    m_ui->m_btnStart->setEnabled(false);
    m_ui->m_btnStop->setEnabled(true);
    m_pmuiStart->setEnabled(false);
    m_pmuiStop->setEnabled(true);
}

void TfrmMain::showConnected() {
    m_ui->m_imgRed->hide();
    m_ui->m_imgYellow->hide();
    m_ui->m_imgGreen->show();
    setStatusText(QStringLiteral("Connection established successfully."));
    m_ui->Label2->show();
    m_ui->ProgressBar1->setValue(0);
    m_ui->ProgressBar1->hide();
    m_ui->Splitter1->show();
    TrayIcon1->setAnimate(false);
    TrayIcon1->setIcon(QIcon(m_ui->m_icnGreen->pixmap()));
    if (m_ui->m_muiHide->isChecked()) {
        TrayIcon1->setBalloonHint(QStringLiteral("Connection is OK."));
        TrayIcon1->showBalloonHint();
    }
    TrayIcon1->setHint(QStringLiteral("Brackenfold\r\nConnected"));
}

void TfrmMain::showNetworkDown() {
    const QString lost = QStringLiteral("Tor lost its connection to the network; retrying...");
    showConnectingLook();
    setStatusText(lost);
    m_ui->Label2->hide();
    m_ui->ProgressBar1->show();
    m_ui->Splitter1->hide();
    if (m_ui->m_muiHide->isChecked()) {
        TrayIcon1->setBalloonHint(lost);
        TrayIcon1->showBalloonHint();
    }
}

void TfrmMain::showStandbyLook() {
    m_ui->m_imgRed->show();
    m_ui->m_imgYellow->hide();
    m_ui->m_imgGreen->hide();
    m_ui->m_btnStart->setEnabled(true);
    m_ui->m_btnStop->setEnabled(false);
    m_pmuiStart->setEnabled(true);
    m_pmuiStop->setEnabled(false);
    setStatusText(QString());
    m_ui->Label2->hide();
    m_ui->ProgressBar1->show();
    m_ui->Splitter1->hide();
    m_ui->ProgressBar1->setValue(0);
    TrayIcon1->setIcon(QIcon(m_ui->m_icnPurple->pixmap()));
    TrayIcon1->setBalloonHint(QString());
    TrayIcon1->setHint(HintStandby);
}

void TfrmMain::showEnded(const QString& reason, const QString& balloon) {
    setStatusText(reason);
    if (m_ui->m_muiHide->isChecked()) {
        TrayIcon1->setBalloonHint(balloon);
        TrayIcon1->showBalloonHint();
    }
    TrayIcon1->setHint(HintStandby);
}
