#pragma once

#include "Connection.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QTimer;
class SingleInstance;
class TfrmNetwork;
class TerminationSignals;
class TrayIcon;
namespace Ui {
class TfrmMain;
}

// The one main window. It owns the controls, the menus, the tray icon and the two paths of the
// settings file; the connection is its Connection's, which runs Start, Stop and the connect timer.
// This class only binds them together: its handlers hand over to the Connection, and what that tells
// is painted in ConnectionLook.cpp; the dialogs, the tray and help live in files named after them.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    explicit TfrmMain(QWidget* owner = nullptr);
    ~TfrmMain() override;

    // False when the work folder could not be prepared: the window is then never shown.
    bool isReady() const { return m_ready; }

    QString m_strWorkPath;
    QString m_strIniFile;

    // The controls of the layout (m_btnStart, m_mmInfo, Label1...) are in ui(); the parts that a
    // form layout cannot hold are members here.
    Ui::TfrmMain* ui() const { return m_ui.get(); }
    // The Network window while it exists: made at its first opening, closed with this window.
    TfrmNetwork* networkWindow() const;
    Connection* connection() const { return m_connection.get(); }
    // The connection's connect timer, which calls the Connection's timeout as Timer1Timer does.
    QTimer* Timer1 = nullptr;
    TrayIcon* TrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* m_pmuiOpen = nullptr;
    QAction* m_pmuiStart = nullptr;
    QAction* m_pmuiStop = nullptr;
    // New Identity, in the Options menu and the tray menu: enabled while connected to Tor's control.
    QAction* m_muiNewIdentity = nullptr;
    QAction* m_pmuiNewIdentity = nullptr;
    // Network..., the same as the Options menu's m_muiNetwork.
    QAction* m_pmuiNetwork = nullptr;
    // Open Browser, in the Options menu and the tray menu: enabled while connected and a browser is
    // found; without one it says so.
    QAction* m_muiOpenBrowser = nullptr;
    QAction* m_pmuiOpenBrowser = nullptr;
    QAction* m_pmuiExit = nullptr;

public slots:
    void m_btnStartClick();
    void m_btnStopClick();
    void m_btnExitClick();
    void m_btnClearClick();
    void m_muiHideClick();
    void m_muiProxyClick();
    void m_muiCountryClick();
    void m_muiBridgesClick();
    void m_muiNetworkClick();
    void m_muiNewIdentityClick();
    void m_muiOpenBrowserClick();
    void m_muiContentsClick();
    void m_muiAboutClick();
    void ApplicationEvents1Minimize();
    void TrayIcon1Click();
    void m_pmuiOpenClick();
    void m_pmuiStartClick();
    void m_pmuiStopClick();
    void m_pmuiExitClick();
    void Timer1Timer();

    // What the restore message of a second instance, the tray icon's click and its Open do.
    void RestoreWindow();

protected:
    void changeEvent(QEvent* event) override;
    // Every way of closing (Exit, the tray's Exit, the close box, a signal) ends the application.
    void closeEvent(QCloseEvent* event) override;

private:
    // What the connection tells, painted (ConnectionLook.cpp).
    void bindConnection();
    void appendLog(const QString& text);
    void setStatusText(const QString& text);
    void showState(Connection::State state);
    void showConnectingLook();
    void showRunningControls();
    void showConnected();
    // Connected, but Tor has lost the network: the connecting look, with one balloon.
    void showNetworkDown();
    void showStandbyLook();
    // The attempt is over: the reason in the status line and, with the tray, a balloon.
    void showEnded(const QString& reason, const QString& balloon);

    // SIGTERM, SIGINT, SIGHUP: close as Exit does.
    void closeOnSignal();

    bool InitWorkPath();
    void bindHandlers();

    void setUpTrayIcon();
    // Open Browser (Browser.cpp): its text and whether it can be clicked, for the state shown.
    void updateOpenBrowser();
    // The connection has gone to standby: an opened browser is left without its proxy.
    void tellBrowserCutOff();

    std::unique_ptr<Ui::TfrmMain> m_ui;
    // Where the form puts the status line; a long status grows upwards from there.
    int m_statusLineTop = 0;
    SingleInstance* m_restoreListener = nullptr;
    TerminationSignals* m_signals = nullptr;
    // Destroyed before the controls it paints on.
    std::unique_ptr<Connection> m_connection;
    QPointer<TfrmNetwork> m_frmNetwork;
    bool m_ready = false;
    // A browser was opened; it stays when the connection ends.
    bool m_browserOpened = false;
};

// The application-wide pointer to the main window, set by its constructor.
extern TfrmMain* frmMain;
