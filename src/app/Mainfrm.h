#pragma once

#include "BootstrapView.h"

#include <QMainWindow>
#include <QString>

#include <memory>
#include <optional>

class ChildRecord;
class ChildWatch;
class QAction;
class QMenu;
class QTimer;
class SingleInstance;
class TerminationSignals;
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
    bool isCurrentAttempt(quint64 attempt) const override;
    void torStarted(quint64 attempt, qint64 pid) override;
    void torOutputEnded(quint64 attempt, const QString& lastWarning, const QString& startError) override;
    bool usesBridges() const override { return m_usesBridges; }

    // Start cannot go on: the reason goes to the log pane and the status line, whatever this Start
    // launched is ended, and the window returns to standby (Start.cpp).
    void failStart(const QString& reason);

    // The children this window started and that have not been seen to end (ChildPrograms.cpp).
    ChildWatch* httpProxyChild() const { return m_httpProxy; }
    ChildWatch* torChild() const { return m_tor; }
    ChildWatch* ntlmProxyChild() const { return m_ntlmProxy; }

protected:
    void changeEvent(QEvent* event) override;
    // Every way of closing (Exit, the tray's Exit, the close box, a signal) ends the application.
    void closeEvent(QCloseEvent* event) override;

private:
    // The looks of the connection's states (ConnectionLook.cpp).
    void showConnectingLook();
    void showRunningControls();
    void showStandbyLook();
    void armConnectTimer(int intervalMs);
    // The attempt is over: Stop, then the reason in the status line and, with the tray, a balloon.
    void endAttempt(const QString& reason, const QString& balloon);

    // The child programs (ChildPrograms.cpp). A local proxy counts as started once it listens on its
    // port; launchProxy keeps its watch in slot, logs shownLine before the launch and the success
    // line after, and says why not in *error.
    bool launchProxy(const QString& name, ChildWatch*& slot, const QString& commandLine,
                     const QString& shownLine, const std::optional<QString>& input, quint16 port,
                     QString* error);
    ChildWatch* watchChild(qint64 pid);
    // Ends one child by its pid with tskill and waits; false when tskill cannot be started.
    bool endChild(ChildWatch*& child);
    void forgetChild(ChildWatch*& child);
    void childExited(ChildWatch* child);
    void endLeftovers();

    // SIGTERM, SIGINT, SIGHUP: close as Exit does.
    void closeOnSignal();

    bool InitWorkPath();
    void bindHandlers();

    void setUpTrayIcon();

    std::unique_ptr<Ui::TfrmMain> m_ui;
    // Where the form puts the status line; a long status grows upwards from there.
    int m_statusLineTop = 0;
    SingleInstance* m_restoreListener = nullptr;
    TerminationSignals* m_signals = nullptr;
    std::unique_ptr<ChildRecord> m_childRecord;
    ChildWatch* m_httpProxy = nullptr;
    ChildWatch* m_tor = nullptr;
    ChildWatch* m_ntlmProxy = nullptr;
    // The connection attempt: counted at each Start, live until Stop, the timeout or a failure ends it.
    quint64 m_attempt = 0;
    bool m_attemptLive = false;
    // The current attempt uses bridges: Tor's warnings about them are shown in plain words.
    bool m_usesBridges = false;
    // Start is running: it may wait in the proxy script lookup's event loop.
    bool m_starting = false;
    // The window was closed: a Start that is still running launches nothing more.
    bool m_quitting = false;
    bool m_ready = false;
};

// The application-wide pointer to the main window, set by its constructor.
extern TfrmMain* frmMain;
