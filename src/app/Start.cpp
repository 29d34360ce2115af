// Start: read the settings, compose the command lines, launch the local proxies and hand Tor to its
// runner, then arm the connect timer.
#include "Mainfrm.h"

#include "AnsiCodec.h"
#include "AppDataFolder.h"
#include "BridgeCommand.h"
#include "ListeningSocket.h"
#include "Messages.h"
#include "ProxyScript.h"
#include "Settings.h"
#include "StartCommand.h"
#include "Torthd.h"
#include "ui_Mainfrm.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>

#include <unistd.h>

void TfrmMain::failStart(const QString& reason) {
    appendLog(reason);
    endAttempt(reason, reason);
}

void TfrmMain::m_btnStartClick() {
    // The proxy script lookup waits in an event loop; nothing there may start a second Start.
    if (m_starting || m_quitting)
        return;
    m_starting = true;
    const auto started = qScopeGuard([this] { m_starting = false; });

    Timer1->stop();
    showConnectingLook();
    const quint64 attempt = ++m_attempt;
    m_attemptLive = true;

    StartCommand::Snapshot snapshot;
    QString error;
    if (!StartCommand::readSnapshot(Settings(m_strIniFile), &snapshot, &error)) {
        failStart(error);
        Messages::error(error);
        return;
    }
    std::optional<BridgeList> bridges;
    if (!BridgeCommand::read(m_strIniFile, FindTransportProgram, &bridges, &error)) {
        failStart(error);
        return;
    }
    m_usesBridges = bridges.has_value();
    if (const QString problem = StartCommand::exitCountryProblem(snapshot); !problem.isEmpty()) {
        failStart(problem);
        return;
    }

    // A Tor that a run which died without stopping left behind would hold port 9050.
    endLeftovers();

    const QString cache = StartCommand::dataFolder(m_strWorkPath);
    makePrivateFolder(cache);

    const StartCommand::ParentProxy parent = StartCommand::resolveParent(snapshot, [](const QString& url) {
        const ProxyScriptAnswer answer = LookUpProxyScript(url);
        // The lookup held back the user's clicks, keys and close box; they arrive before anything is
        // launched, so an Exit pressed while it waited counts.
        QCoreApplication::processEvents();
        return answer;
    });
    // The lookup waits in an event loop, where the application may have been told to quit.
    if (m_quitting || !isCurrentAttempt(attempt))
        return;
    if (!parent.problem.isEmpty()) {
        failStart(parent.problem);
        return;
    }
    if (parent.direct)
        appendLog(QStringLiteral("The proxy script chose a direct connection: Tor gets no parent proxy."));
    // Another program (the system's Tor service, another user's Tor) may hold Tor's usual port: this
    // attempt's Tor and Brknhttp then meet on a free one of their own.
    quint16 socksPort = StartCommand::TorSocksPort;
    if (!ListeningSocket::isFree(socksPort)) {
        if (const auto spare = ListeningSocket::firstFree(StartCommand::SpareSocksPort, 100)) {
            socksPort = *spare;
            appendLog(
                QStringLiteral("Port %1 is held by another program (the system's Tor service, or another "
                               "user's Tor); Tor and Brknhttp use port %2 for this connection.")
                    .arg(StartCommand::TorSocksPort)
                    .arg(socksPort));
        }
    }
    const StartCommand::Commands commands =
        StartCommand::compose(snapshot, cache, parent, ::getpid(), bridges, socksPort);
    if (const QString problem = StartCommand::ntlmLoginProblem(snapshot, commands); !problem.isEmpty()) {
        failStart(problem);
        return;
    }

    const auto launch = [&](const QString& name, ChildWatch*& slot, const QString& args, const QString& shown,
                            const std::optional<QString>& input, quint16 port) {
        QString why;
        if (launchProxy(name, slot, name + u' ' + args, name + u' ' + shown, input, port, &why))
            return true;
        appendLog(why);
        const QString failed = name + QStringLiteral(" startup failed !");
        // What this Start launched is ended before the message waits for the user.
        failStart(failed);
        Messages::error(failed);
        return false;
    };
    if (commands.useNtlm && !launch(QStringLiteral("Brknntlm"), m_ntlmProxy, commands.ntlmArgs,
                                    commands.ntlmShown, commands.ntlmPassword, StartCommand::NtlmProxyPort))
        return;
    const QString h = StartCommand::httpProxyOptions(socksPort);
    if (!launch(QStringLiteral("Brknhttp"), m_httpProxy, h, h, std::nullopt, StartCommand::HttpProxyPort))
        return;

    appendLog(QStringLiteral("tor ") + commands.torArgs);
    for (const QString& line : commands.torConfigShown)
        appendLog(QStringLiteral("tor reads from %1: %2").arg(StartCommand::TorPrivateConfig, line));
    setStatusText(QStringLiteral("Start bootstrapping..."));
    new TthdTor(false, commands.torArgs, Ansi::fromUnicode(commands.torConfig.join(u'\n') + u'\n'), attempt,
                this);
    showRunningControls();
    armConnectTimer(StartCommand::connectTimeoutMs(snapshot.timeOut));
}
