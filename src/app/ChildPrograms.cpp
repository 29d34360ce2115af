// The child programs this window started: launching the local proxies, knowing Tor's pid, hearing
// of any of them ending, and ending them by pid. Only what this window started is ever ended.
#include "Mainfrm.h"

#include "AnsiCodec.h"
#include "ChildProcess.h"
#include "ChildRecord.h"
#include "ChildWatch.h"
#include "ListeningSocket.h"
#include "StartCommand.h"
#include "TorWarnings.h"

using namespace std::chrono_literals;

namespace {

// A local proxy binds its port within milliseconds; this bound only guards against one that hangs.
constexpr std::chrono::seconds ListenBound(5);
// tskill gives up on a process within a few seconds; this bound only guards against a tskill that
// itself hangs.
constexpr std::chrono::seconds TskillBound(30);

} // namespace

ChildWatch* TfrmMain::watchChild(qint64 pid) {
    auto* child = new ChildWatch(static_cast<pid_t>(pid), this);
    m_childRecord->add(static_cast<pid_t>(pid));
    connect(child, &ChildWatch::exited, this, [this, child] { childExited(child); });
    return child;
}

void TfrmMain::forgetChild(ChildWatch*& child) {
    if (!child)
        return;
    m_childRecord->remove(child->pid());
    child->deleteLater();
    child = nullptr;
}

bool TfrmMain::launchProxy(const QString& name, ChildWatch*& slot, const QString& commandLine,
                           const QString& shownLine, const std::optional<QString>& input, quint16 port,
                           QString* error) {
    // Logged before the launch, so the line is there also when the launch fails.
    appendLog(Ansi::toUnicode(Ansi::fromUnicode(shownLine)));
    ChildProcess::Options options;
    options.detached = false;
    options.endWithStarter = true;
    if (input)
        options.input = Ansi::fromUnicode(*input);
    const auto pid = ChildProcess::start(Ansi::fromUnicode(commandLine), options, error);
    if (!pid)
        return false;
    ChildWatch* child = watchChild(*pid);
    slot = child;

    switch (ListeningSocket::waitUntilListening(*pid, port, ListenBound, [child] { return child->poll(); })) {
    case ListeningSocket::Wait::Listening:
        appendLog(QStringLiteral("------%1 successful------").arg(name));
        return true;
    case ListeningSocket::Wait::Exited:
        *error = QStringLiteral("%1 exited (%2) instead of listening on 127.0.0.1:%3; is the port in use?")
                     .arg(name, child->exitText())
                     .arg(port);
        return false;
    case ListeningSocket::Wait::TimedOut:
        break;
    }
    *error = QStringLiteral("%1 was not listening on 127.0.0.1:%2 after %3 seconds.")
                 .arg(name)
                 .arg(port)
                 .arg(ListenBound.count());
    return false;
}

bool TfrmMain::endChild(ChildWatch*& child) {
    if (!child)
        return true;
    if (!child->poll()) {
        ChildProcess::Options waited;
        waited.detached = false;
        const auto tskill =
            ChildProcess::start(Ansi::fromUnicode(QStringLiteral("tskill %1").arg(child->pid())), waited);
        if (!tskill)
            return false;
        ChildProcess::waitForExit(*tskill, TskillBound);
        // tskill returns once the child is gone or a zombie; a zombie is reaped here.
        child->waitForExit(1s);
    }
    forgetChild(child);
    return true;
}

void TfrmMain::childExited(ChildWatch* child) {
    // Tor's end is told by its runner, with Tor's last warning; its watch only reaps it.
    if (child == m_tor || (child != m_httpProxy && child != m_ntlmProxy))
        return;
    const QString name = child == m_httpProxy ? QStringLiteral("Brknhttp") : QStringLiteral("Brknntlm");
    const QString reason = QStringLiteral("%1 exited (%2).").arg(name, child->exitText());
    forgetChild(child == m_httpProxy ? m_httpProxy : m_ntlmProxy);
    if (!m_attemptLive || m_starting)
        return;
    appendLog(reason);
    endAttempt(reason, reason);
}

bool TfrmMain::isCurrentAttempt(quint64 attempt) const {
    return m_attemptLive && attempt == m_attempt;
}

void TfrmMain::torStarted(quint64 attempt, qint64 pid) {
    ChildWatch* child = watchChild(pid);
    if (isCurrentAttempt(attempt)) {
        forgetChild(m_tor);
        m_tor = child;
        return;
    }
    // Stop came first, while this Tor was being started: it is ended at once.
    endChild(child);
}

void TfrmMain::torOutputEnded(quint64 attempt, const QString& lastWarning, const QString& startError) {
    // An attempt that is over has had its Tor ended by Stop already.
    if (!isCurrentAttempt(attempt))
        return;
    QString reason;
    if (!startError.isEmpty()) {
        appendLog(startError);
        reason = QStringLiteral("Tor startup failed !");
    } else {
        // The output ends as Tor exits; the process may take a moment longer to be gone.
        const bool exited = m_tor && m_tor->waitForExit(2s);
        reason = exited ? QStringLiteral("Tor exited (%1)").arg(m_tor->exitText())
                        : QStringLiteral("Tor closed its output");
        appendLog(reason);
        if (!lastWarning.isEmpty()) {
            appendLog(lastWarning);
            // "[warn] message": the message says what went wrong, about bridges in plain words.
            const auto words = m_usesBridges ? TorWarnings::plainWords(lastWarning) : std::nullopt;
            reason += QStringLiteral(": ") + words.value_or(lastWarning.mid(lastWarning.indexOf(u']') + 2));
        }
        if (exited)
            forgetChild(m_tor);
    }
    endAttempt(reason, reason);
}

void TfrmMain::endLeftovers() {
    for (const ChildRecord::Leftover& left : ChildRecord::endLeftovers())
        appendLog(QStringLiteral("Ended %1 (pid %2), left running by an earlier run.")
                      .arg(left.executable)
                      .arg(left.pid));
}
