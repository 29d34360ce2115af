#pragma once

#include "StartCommand.h"

#include <QObject>
#include <QString>

class ChildPrograms;
class ChildWatch;
class QTimer;
class TorControl;
class TthdTor;

// One connection attempt from the settings snapshot to its end: Start composes the command lines,
// launches the local proxies and waits until they listen, hands Tor to its runner and arms the connect
// timer; Tor's output is read for the bootstrap; the attempt ends when Tor connects and is later
// stopped, or the timer fires, or Tor or a proxy exits, or Start cannot go on. Stop ends the children by
// pid. Once Tor has started, its control connection (TorControl) owns it and tells when Tor loses and
// regains the network after connecting; a control connection that cannot be had is logged and the
// attempt goes on without it. Everything is told through signals, in the order it happens; nothing here
// knows a widget. Runs on the user-interface thread, to which Tor's runner hands its output over.
class Connection : public QObject {
    Q_OBJECT

public:
    // Standby: nothing runs. Connecting: Start has begun. Bootstrapping: everything is launched
    // and Tor is in its runner's hands. Connected: Tor has a circuit. NetworkDown: connected, but Tor
    // says on its control connection that it has lost the network and is retrying; it returns to
    // Connected when Tor says the network is back. Stopping: Stop is ending the children; a Stop that
    // could not end them stays here.
    enum class State { Standby, Connecting, Bootstrapping, Connected, NetworkDown, Stopping };
    Q_ENUM(State)

    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    // The work folder (Tor's data folder goes in it) and the settings file each Start reads.
    void setPaths(const QString& workPath, const QString& iniFile);
    // How Start asks a proxy script for the parent proxy (LookUpProxyScript unless set); it may
    // wait in an event loop.
    void setProxyScriptLookup(const StartCommand::ScriptLookup& lookup);

    // Start an attempt: from standby or after the last attempt ended; a Start arriving while one
    // runs (from inside the proxy script lookup) is ignored.
    void start();
    // Stop: ends Brknhttp, Tor and Brknntlm, in this order, each end waited for, then standby.
    // False when tskill cannot be started: errorMessage has said so and the rest stays as it is.
    bool stop();
    // The connect timer fired: the attempt is stopped and ends with the timeout's words.
    void timeOut();
    // The application is closing: a Start waiting in the proxy script lookup launches nothing more.
    void quit();
    // Ends the children that a run which died without stopping left behind, and logs them.
    void endLeftovers();
    // New circuits for every site: Tor is sent SIGNAL NEWNYM and Brknhttp (the one this started)
    // SIGUSR1, which renews its per-site SOCKS logins. Only while canRenewIdentity().
    void newIdentity();
    // Connected, with Tor's control connection open.
    bool canRenewIdentity() const;
    State state() const { return m_state; }

    // The connect timer: armed by Start with TimeOut seconds, disarmed by the attempt's end.
    QTimer* connectTimer() const { return m_timer; }
    ChildWatch* httpProxyChild() const;
    ChildWatch* torChild() const;
    ChildWatch* ntlmProxyChild() const;

signals:
    void stateChanged(Connection::State state);
    // The status line: Start's progress, Tor's bootstrap step, a bridge warning in plain words.
    void statusText(const QString& text);
    // Tor's bootstrap progress, 0 to 100.
    void progress(int position);
    // A line for the log pane: command lines, the children's reports, Tor's output.
    void logLine(const QString& text);
    // The attempt is over and Stop has run (whether it could end the children or not): reason
    // for the status line, balloon for the tray icon.
    void ended(const QString& reason, const QString& balloon);
    // What the user must be told at once in a message box.
    void errorMessage(const QString& text);
    // canRenewIdentity() has changed.
    void identityRenewable(bool renewable);

private:
    void setState(State state);
    void updateRenewable();
    void openControl();
    void controlReady();
    void networkChanged(bool up);
    bool isCurrentAttempt(quint64 attempt) const { return m_attemptLive && attempt == m_attempt; }
    void armConnectTimer(int intervalMs);
    bool launchProxies(const StartCommand::Commands& commands, quint16 socksPort);
    void startRunner(quint64 attempt, const StartCommand::Commands& commands);
    // Start cannot go on: the reason goes to the log and the attempt ends with it.
    void failStart(const QString& reason);
    void endAttempt(const QString& reason, const QString& balloon);

    // What the runner hands over, on the user-interface thread while the runner waits.
    void HandleTorOutput(TthdTor& runner, quint64 attempt, const QString& chunk);
    void ShowConnected(TthdTor& runner);
    void torStarted(quint64 attempt, qint64 pid);
    void torOutputEnded(quint64 attempt, const QString& lastWarning, const QString& startError);
    void proxyExited(const QString& name, const QString& exitText);

    QString m_workPath;
    QString m_iniFile;
    StartCommand::ScriptLookup m_lookUpProxyScript;
    QTimer* m_timer;
    ChildPrograms* m_children;
    TorControl* m_control;
    State m_state = State::Standby;
    // Where this attempt's Tor opens its control socket; nothing when it runs without one.
    std::optional<StartCommand::ControlPlace> m_controlPlace;
    bool m_renewable = false;
    // The attempt: counted at each Start, live until Stop, the timeout or a failure ends it.
    quint64 m_attempt = 0;
    bool m_attemptLive = false;
    // The current attempt uses bridges: Tor's warnings about them are shown in plain words.
    bool m_usesBridges = false;
    // Start is running: it may wait in the proxy script lookup's event loop.
    bool m_starting = false;
    // The application is closing: a Start that is still running launches nothing more.
    bool m_quitting = false;
};
