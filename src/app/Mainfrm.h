#pragma once

#include "BootstrapView.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QTimer;
class SingleInstance;
class TrayIcon;
namespace Ui {
class TfrmMain;
}

// The one main window. It owns the controls, the connect timer, the tray icon and the two paths of
// the settings file; the handlers of the connection, the dialogs and the tray live in files named
// after what they do, and this class only binds them together.
class TfrmMain : public QMainWindow, public BootstrapView {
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
    QTimer* Timer1 = nullptr;
    TrayIcon* TrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* m_pmuiOpen = nullptr;
    QAction* m_pmuiStart = nullptr;
    QAction* m_pmuiStop = nullptr;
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

public:
    // What Tor's output changes in the window (ConnectionLook.cpp).
    void appendLog(const QString& text) override;
    void setStatusText(const QString& text) override;
    void setProgress(int position) override;
    void showConnected() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // The looks of the connection's states (ConnectionLook.cpp).
    void showConnectingLook();
    void showRunningControls();
    void showStandbyLook();
    void armConnectTimer(int intervalMs);
    // Launches a local proxy as Start does and logs it; false after the failure message (Start.cpp).
    bool launchProxy(const QString& commandLine, const QString& name);

    bool InitWorkPath();
    void bindHandlers();

    void setUpTrayIcon();

    std::unique_ptr<Ui::TfrmMain> m_ui;
    SingleInstance* m_restoreListener = nullptr;
    bool m_ready = false;
};

// The application-wide pointer to the main window, set by its constructor.
extern TfrmMain* frmMain;
