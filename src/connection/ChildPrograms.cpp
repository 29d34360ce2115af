/*
 * Starts the two local proxies, takes over the Tor its runner started, and ends any of them by
 * pid. Each child gets a ChildWatch that watch() records in the child record and connects to
 * exited(), and m_children keeps the current watch of each Program at its enum value. forget()
 * drops a watch, its record and its slot together, and end() runs tskill first when the child
 * still runs. exited() turns a proxy's own exit into proxyExited, while a Tor that exits is left
 * to its runner.
 */
#include "ChildPrograms.h"

#include "AnsiCodec.h"
#include "ChildProcess.h"
#include "ChildRecord.h"
#include "ChildWatch.h"
#include "ListeningSocket.h"

using namespace std::chrono_literals;

namespace {

// A local proxy binds its port within milliseconds; this bound only guards against one that hangs.
constexpr std::chrono::seconds ListenBound(5);
// tskill gives up on a process within a few seconds; this bound only guards against a tskill that
// itself hangs.
constexpr std::chrono::seconds TskillBound(30);

} // namespace

ChildPrograms::ChildPrograms(QObject* parent)
    : QObject(parent)
    , m_record(std::make_unique<ChildRecord>()) {}

ChildPrograms::~ChildPrograms() = default;

// Program::NtlmProxy breaks out of the switch, so it and any value outside the enum get
// "Brknntlm".
QString ChildPrograms::name(Program program) {
    switch (program) {
    case Program::HttpProxy:
        return QStringLiteral("Brknhttp");
    case Program::Tor:
        return QStringLiteral("tor");
    case Program::NtlmProxy:
        break;
    }
    return QStringLiteral("Brknntlm");
}

ChildWatch* ChildPrograms::watch(qint64 pid) {
    auto* child = new ChildWatch(static_cast<pid_t>(pid), this);
    m_record->add(static_cast<pid_t>(pid));
    connect(child, &ChildWatch::exited, this, [this, child] { exited(child); });
    return child;
}

// Takes the slot itself so that the slot is cleared. It uses deleteLater rather than delete
// because exited() calls this from inside the watch's own exited signal.
void ChildPrograms::forget(ChildWatch*& child) {
    if (!child)
        return;
    m_record->remove(child->pid());
    child->deleteLater();
    child = nullptr;
}

void ChildPrograms::forget(Program program) {
    forget(m_children[index(program)]);
}

bool ChildPrograms::launchProxy(Program program, const QString& commandLine,
                                const std::optional<QString>& input, quint16 port, QString* error) {
    const QString name = ChildPrograms::name(program);
    ChildProcess::Options options;
    options.detached = false;
    options.endWithStarter = true;
    if (input)
        options.input = Ansi::fromUnicode(*input);
    const auto pid = ChildProcess::start(Ansi::fromUnicode(commandLine), options, error);
    if (!pid)
        return false;
    ChildWatch* child = watch(*pid);
    m_children[index(program)] = child;

    // The watch's poll lets the wait stop as soon as the proxy exits, instead of waiting out the
    // full 5 seconds.
    switch (ListeningSocket::waitUntilListening(*pid, port, ListenBound, [child] { return child->poll(); })) {
    case ListeningSocket::Wait::Listening:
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

void ChildPrograms::adoptTor(qint64 pid) {
    ChildWatch* child = watch(pid);
    // The new Tor is watched before the earlier Tor's watch is dropped; that earlier Tor is only
    // forgotten here, not ended.
    forget(Program::Tor);
    m_children[index(Program::Tor)] = child;
}

void ChildPrograms::endStray(qint64 pid) {
    // Watched and recorded only so that end() can run tskill on it and drop the record again
    // through forget.
    ChildWatch* child = watch(pid);
    end(child);
}

bool ChildPrograms::end(Program program) {
    return end(m_children[index(program)]);
}

bool ChildPrograms::end(ChildWatch*& child) {
    if (!child)
        return true;
    // A child already seen to exit needs no tskill; it is only forgotten.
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
    forget(child);
    return true;
}

void ChildPrograms::exited(ChildWatch* child) {
    // Only the two proxies are matched. A Tor watch that exits matches neither, so its slot stays
    // until its runner's end is handled.
    for (const Program program : {Program::HttpProxy, Program::NtlmProxy}) {
        if (child == m_children[index(program)]) {
            // The exit text is read while the watch is still in its slot; forget only schedules
            // the watch's deletion.
            const QString how = child->exitText();
            forget(program);
            emit proxyExited(program, how);
            return;
        }
    }
}
