#include "Connection.h"

#include "AnsiCodec.h"
#include "AppDataFolder.h"
#include "BootstrapMonitor.h"
#include "BridgeCommand.h"
#include "ChildPrograms.h"
#include "ChildRecord.h"
#include "ChildWatch.h"
#include "ListeningSocket.h"
#include "NetworkWatch.h"
#include "ProxyScript.h"
#include "RuntimeFolder.h"
#include "Settings.h"
#include "TorControl.h"
#include "TorWarnings.h"
#include "Torthd.h"

#include <QFile>
#include <QScopeGuard>
#include <QTimer>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;
using Program = ChildPrograms::Program;

Connection::Connection(QObject* parent)
    : QObject(parent)
    , m_lookUpProxyScript([](const QString& url) { return LookUpProxyScript(url); })
    , m_timer(new QTimer(this))
    , m_children(new ChildPrograms(this))
    , m_control(new TorControl(this))
    , m_network(new NetworkWatch(m_control, this)) {
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, &Connection::timeOut);
    connect(m_children, &ChildPrograms::proxyExited, this,
            [this](Program program, const QString& how) { proxyExited(ChildPrograms::name(program), how); });
    connect(m_control, &TorControl::ready, this, &Connection::controlReady);
    connect(m_control, &TorControl::failed, this, [this](const QString& reason) {
        // Start and Stop go on as without the control connection; the log says why it is gone.
        if (m_attemptLive)
            emit logLine(reason);
        updateRenewable();
    });
    connect(m_control, &TorControl::networkChanged, this, &Connection::networkChanged);
    connect(m_control, &TorControl::newIdentityTaken, this,
            [this] { emit statusText(QStringLiteral("New identity: new circuits for every site.")); });
    connect(m_control, &TorControl::newIdentityDelayed, this, [this](int seconds) {
        emit statusText(
            QStringLiteral("New identity: Tor allows one every few seconds; new circuits in %1 seconds.")
                .arg(seconds));
    });
}

Connection::~Connection() = default;

void Connection::setPaths(const QString& workPath, const QString& iniFile) {
    m_workPath = workPath;
    m_iniFile = iniFile;
}

void Connection::setProxyScriptLookup(const StartCommand::ScriptLookup& lookup) {
    m_lookUpProxyScript = lookup;
}

ChildWatch* Connection::httpProxyChild() const {
    return m_children->child(Program::HttpProxy);
}

ChildWatch* Connection::torChild() const {
    return m_children->child(Program::Tor);
}

ChildWatch* Connection::ntlmProxyChild() const {
    return m_children->child(Program::NtlmProxy);
}

void Connection::quit() {
    m_quitting = true;
}

void Connection::start() {
    // The proxy script lookup waits in an event loop; nothing there may start a second Start.
    if (m_starting || m_quitting)
        return;
    m_starting = true;
    const auto started = qScopeGuard([this] { m_starting = false; });

    m_timer->stop();
    setState(State::Connecting);
    const quint64 attempt = ++m_attempt;
    m_attemptLive = true;

    StartCommand::Snapshot snapshot;
    QString error;
    if (!StartCommand::readSnapshot(Settings(m_iniFile), &snapshot, &error)) {
        failStart(error);
        emit errorMessage(error);
        return;
    }
    std::optional<BridgeList> bridges;
    if (!BridgeCommand::read(m_iniFile, FindTransportProgram, &bridges, &error)) {
        failStart(error);
        return;
    }
    m_usesBridges = bridges.has_value();
    m_bridges.clear();
    for (const BridgeLine& line : bridges ? bridges->lines : QList<BridgeLine>())
        m_bridges.append(line.transport.isEmpty() ? line.address : line.transport + u' ' + line.address);
    if (const QString problem = StartCommand::exitCountryProblem(snapshot); !problem.isEmpty()) {
        failStart(problem);
        return;
    }

    // A Tor that a run which died without stopping left behind would hold port 9050.
    endLeftovers();

    const QString cache = StartCommand::dataFolder(m_workPath);
    makePrivateFolder(cache);
    m_control->close();
    m_controlPlace = StartCommand::controlPlace(runtimeFolder(), cache);

    const StartCommand::ParentProxy parent = StartCommand::resolveParent(snapshot, m_lookUpProxyScript);
    // The lookup waits in an event loop, where the application may have been told to quit.
    if (m_quitting || !isCurrentAttempt(attempt))
        return;
    if (!parent.problem.isEmpty()) {
        failStart(parent.problem);
        return;
    }
    if (parent.direct)
        emit logLine(QStringLiteral("The proxy script chose a direct connection: Tor gets no parent proxy."));
    // Another program (the system's Tor service, another user's Tor) may hold Tor's usual port: this
    // attempt's Tor and Brknhttp then meet on a free one of their own.
    quint16 socksPort = StartCommand::TorSocksPort;
    if (!ListeningSocket::isFree(socksPort)) {
        if (const auto spare = ListeningSocket::firstFree(StartCommand::SpareSocksPort, 100)) {
            socksPort = *spare;
            emit logLine(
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
    if (!launchProxies(commands, socksPort))
        return;

    emit logLine(QStringLiteral("tor ") + commands.torArgs);
    for (const QString& line : commands.torConfigShown)
        emit logLine(QStringLiteral("tor reads from %1: %2").arg(StartCommand::TorPrivateConfig, line));
    emit statusText(QStringLiteral("Start bootstrapping..."));
    if (m_controlPlace) {
        // A cookie an earlier Tor left must not be taken for this one's.
        QFile::remove(m_controlPlace->socket);
        QFile::remove(m_controlPlace->cookie);
    } else {
        emit logLine(QStringLiteral("No folder has a path short enough for Tor's control socket; "
                                    "Tor runs without its control connection."));
    }
    startRunner(attempt, commands);
    setState(State::Bootstrapping);
    armConnectTimer(StartCommand::connectTimeoutMs(snapshot.timeOut));
}

bool Connection::launchProxies(const StartCommand::Commands& commands, quint16 socksPort) {
    const auto launch = [this](Program program, const QString& args, const QString& shown,
                               const std::optional<QString>& input, quint16 port) {
        const QString name = ChildPrograms::name(program);
        // Logged before the launch, so the line is there also when the launch fails.
        emit logLine(Ansi::toUnicode(Ansi::fromUnicode(name + u' ' + shown)));
        QString why;
        if (m_children->launchProxy(program, name + u' ' + args, input, port, &why)) {
            emit logLine(QStringLiteral("------%1 successful------").arg(name));
            return true;
        }
        emit logLine(why);
        const QString failed = name + QStringLiteral(" startup failed !");
        // What this Start launched is ended before the message waits for the user.
        failStart(failed);
        emit errorMessage(failed);
        return false;
    };
    if (commands.useNtlm && !launch(Program::NtlmProxy, commands.ntlmArgs, commands.ntlmShown,
                                    commands.ntlmPassword, StartCommand::NtlmProxyPort))
        return false;
    const QString h = StartCommand::httpProxyOptions(socksPort);
    return launch(Program::HttpProxy, h, h, std::nullopt, StartCommand::HttpProxyPort);
}

void Connection::startRunner(quint64 attempt, const StartCommand::Commands& commands) {
    QStringList config = commands.torConfig;
    if (m_controlPlace)
        config << StartCommand::controlConfig(*m_controlPlace);
    auto* runner = new TthdTor(commands.torArgs, Ansi::fromUnicode(config.join(u'\n') + u'\n'));
    // Each hand-over waits until it has been dealt with here: the runner reads on only after that.
    connect(
        runner, &TthdTor::started, this, [this, attempt](qint64 pid) { torStarted(attempt, pid); },
        Qt::BlockingQueuedConnection);
    connect(
        runner, &TthdTor::output, this,
        [this, runner, attempt](const QString& chunk) { HandleTorOutput(*runner, attempt, chunk); },
        Qt::BlockingQueuedConnection);
    connect(
        runner, &TthdTor::ended, this,
        [this, attempt](const QString& lastWarning, const QString& startError) {
            torOutputEnded(attempt, lastWarning, startError);
        },
        Qt::BlockingQueuedConnection);
    connect(runner, &TthdTor::failed, this, &Connection::errorMessage, Qt::QueuedConnection);
    runner->start();
}

void Connection::armConnectTimer(int intervalMs) {
    // A timer already armed with the same interval keeps counting from when it was armed. An
    // interval of 0 means no timeout at all (a zero-interval QTimer would fire at once).
    if (m_timer->isActive() && m_timer->interval() == intervalMs)
        return;
    m_timer->setInterval(intervalMs);
    if (intervalMs > 0)
        m_timer->start();
    else
        m_timer->stop();
}

bool Connection::stop() {
    struct EndCommand {
        Program program;
        QString done;
        QString failed;
    };
    const EndCommand commands[] = {
        {Program::HttpProxy, QStringLiteral("End Brknhttp successful."),
         QStringLiteral("Brknhttp end failed !")},
        {Program::Tor, QStringLiteral("End TOR successful."), QStringLiteral("tor end failed !")},
        {Program::NtlmProxy, QStringLiteral("End Brknntlm successful."),
         QStringLiteral("Brknntlm end failed !")},
    };

    // Whatever the attempt's runner still hands over is only logged from now on.
    m_attemptLive = false;
    setState(State::Stopping);
    for (const EndCommand& command : commands) {
        if (!m_children->end(command.program)) {
            emit errorMessage(command.failed);
            return false;
        }
        emit logLine(command.done);
    }
    m_timer->stop();
    m_control->close();
    m_network->reset();
    setState(State::Standby);
    return true;
}

void Connection::timeOut() {
    endAttempt(QStringLiteral("Connect timeout. Please re-start."),
               QStringLiteral("Time Out - connection failed"));
}

void Connection::failStart(const QString& reason) {
    emit logLine(reason);
    endAttempt(reason, reason);
}

void Connection::endAttempt(const QString& reason, const QString& balloon) {
    stop();
    m_timer->stop();
    emit ended(reason, balloon);
}

void Connection::HandleTorOutput(TthdTor& runner, quint64 attempt, const QString& chunk) {
    emit logLine(Bootstrap::Separator);
    emit logLine(chunk);
    // Output of an attempt that is over is kept in the log, but the connection no longer follows it.
    if (!isCurrentAttempt(attempt))
        return;
    const Bootstrap::Reading reading = Bootstrap::readChunk(chunk);
    if (reading.connected) {
        ShowConnected(runner);
        return;
    }
    if (reading.status)
        emit statusText(*reading.status);
    if (reading.progress)
        emit progress(*reading.progress);
    if (const auto words = TorWarnings::statusOfChunk(chunk, m_usesBridges))
        emit statusText(*words);
}

void Connection::ShowConnected(TthdTor& runner) {
    m_timer->stop();
    setState(State::Connected);
    runner.ShowConnected();
}

void Connection::torStarted(quint64 attempt, qint64 pid) {
    if (isCurrentAttempt(attempt)) {
        m_children->adoptTor(pid);
        openControl();
    } else {
        m_children->endStray(pid);
    }
}

void Connection::torOutputEnded(quint64 attempt, const QString& lastWarning, const QString& startError) {
    // An attempt that is over has had its Tor ended by Stop already.
    if (!isCurrentAttempt(attempt))
        return;
    QString reason;
    if (!startError.isEmpty()) {
        emit logLine(startError);
        reason = QStringLiteral("Tor startup failed !");
    } else {
        // The output ends as Tor exits; the process may take a moment longer to be gone.
        ChildWatch* tor = torChild();
        const bool exited = tor && tor->waitForExit(2s);
        reason = exited ? QStringLiteral("Tor exited (%1)").arg(tor->exitText())
                        : QStringLiteral("Tor closed its output");
        emit logLine(reason);
        if (!lastWarning.isEmpty()) {
            emit logLine(lastWarning);
            reason += QStringLiteral(": ") + TorWarnings::exitReason(lastWarning, m_usesBridges);
        }
        if (exited)
            m_children->forget(Program::Tor);
    }
    endAttempt(reason, reason);
}

void Connection::proxyExited(const QString& name, const QString& exitText) {
    if (!m_attemptLive || m_starting)
        return;
    const QString reason = QStringLiteral("%1 exited (%2).").arg(name, exitText);
    emit logLine(reason);
    endAttempt(reason, reason);
}

void Connection::endLeftovers() {
    for (const ChildRecord::Leftover& left : ChildRecord::endLeftovers())
        emit logLine(QStringLiteral("Ended %1 (pid %2), left running by an earlier run.")
                         .arg(left.executable)
                         .arg(left.pid));
}

void Connection::setState(State state) {
    m_state = state;
    emit stateChanged(state);
    updateRenewable();
}

void Connection::updateRenewable() {
    const bool renewable = canRenewIdentity();
    if (renewable != m_renewable) {
        m_renewable = renewable;
        emit identityRenewable(renewable);
    }
}

void Connection::openControl() {
    // Tor opens its control socket once it has read its configuration, well before it bootstraps.
    if (m_controlPlace)
        m_control->open(m_controlPlace->socket, m_controlPlace->cookie, 15s);
}

void Connection::controlReady() {
    emit logLine(QStringLiteral("Tor's control connection is open; Tor ends when it closes."));
    updateRenewable();
}

void Connection::networkChanged(bool up) {
    // Before Tor first connects, its output tells the bootstrap; this only follows what comes after.
    if (!m_attemptLive)
        return;
    if (!up && m_state == State::Connected) {
        emit logLine(QStringLiteral("Tor says it has lost its connection to the network."));
        setState(State::NetworkDown);
    } else if (up && m_state == State::NetworkDown) {
        emit logLine(QStringLiteral("Tor says it can reach the network again."));
        setState(State::Connected);
    }
}

bool Connection::canRenewIdentity() const {
    return m_state == State::Connected && m_attemptLive && m_control->isReady();
}

void Connection::newIdentity() {
    if (!canRenewIdentity())
        return;
    m_control->newIdentity();
    // Brknhttp renews its SOCKS logins whatever Tor answers, so the next request of every site goes
    // over circuits of its own. Only the Brknhttp this started is signalled, by its pid.
    if (ChildWatch* http = httpProxyChild())
        ::kill(http->pid(), SIGUSR1);
}
