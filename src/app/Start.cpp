// Start: read the settings, arm the connect timer, compose the command lines, launch the local
// proxies and hand Tor to its runner.
#include "Mainfrm.h"

#include "AnsiCodec.h"
#include "ChildProcess.h"
#include "Messages.h"
#include "ProxyScript.h"
#include "Settings.h"
#include "StartCommand.h"
#include "Torthd.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QFileInfo>

bool TfrmMain::launchProxy(const QString& commandLine, const QString& name)
{
    const QByteArray bytes = Ansi::fromUnicode(commandLine);
    // Logged before the launch, so the line is there also when the launch fails.
    appendLog(Ansi::toUnicode(bytes));
    if (!ChildProcess::start(bytes, {})) {
        Messages::error(name + QStringLiteral(" startup failed !"));
        return false;
    }
    appendLog(QStringLiteral("------%1 successful------").arg(name));
    return true;
}

void TfrmMain::m_btnStartClick()
{
    showConnectingLook();

    StartCommand::Snapshot snapshot;
    QString error;
    if (!StartCommand::readSnapshot(Settings(m_strIniFile), &snapshot, &error)) {
        // Nothing was launched by this Start; Stop also ends what an earlier failed one left.
        m_btnStopClick();
        Messages::error(error);
        return;
    }

    armConnectTimer(StartCommand::connectTimeoutMs(snapshot.timeOut));

    const QString cache = StartCommand::dataFolder(m_strWorkPath);
    if (!QFileInfo(cache).isDir())
        QDir().mkdir(cache);

    // The lookup's result is not looked at: without an answer the parent proxy stays empty.
    const auto lookup = [](const QString& scriptUrl, QString& address, QString& port) {
        GetProxyFromScript(scriptUrl, address, port);
    };
    const StartCommand::Commands commands =
        StartCommand::compose(snapshot, cache, StartCommand::resolveParent(snapshot, lookup));

    if (commands.useNtlm &&
        !launchProxy(QStringLiteral("Brknntlm ") + commands.ntlmArgs, QStringLiteral("Brknntlm")))
        return;
    if (!launchProxy(QStringLiteral("Brknhttp ") + StartCommand::httpProxyOptions(),
                     QStringLiteral("Brknhttp")))
        return;

    appendLog(QStringLiteral("tor ") + commands.torArgs);
    setStatusText(QStringLiteral("Start bootstrapping..."));
    new TthdTor(false, commands.torArgs, this);
    showRunningControls();
}
