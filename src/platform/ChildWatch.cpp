/*
 * Follows one child until it exits, through a pidfd watched by a QSocketNotifier or, when
 * pidfd_open fails, through a 100 ms timer. Both paths call check, which reaps with a zero wait
 * through ChildProcess::reap and emits exited only once. The stored wait status makes later poll
 * and waitForExit calls return at once.
 */
#include "ChildWatch.h"

#include "ChildProcess.h"

#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

ChildWatch::ChildWatch(pid_t pid, QObject* parent)
    : QObject(parent)
    , m_pid(pid) {
    // A pidfd becomes readable when the process exits, which wakes the notifier without polling.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd >= 0) {
        m_notifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ChildWatch::check);
    } else {
        m_poller = new QTimer(this);
        m_poller->setInterval(100);
        connect(m_poller, &QTimer::timeout, this, &ChildWatch::check);
        m_poller->start();
    }
}

ChildWatch::~ChildWatch() {
    // The notifier is deleted before its descriptor is closed.
    delete m_notifier;
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

QString ChildWatch::exitText() const {
    if (!m_status)
        return QString();
    if (WIFSIGNALED(*m_status))
        return QStringLiteral("signal %1").arg(WTERMSIG(*m_status));
    return QStringLiteral("code %1").arg(WEXITSTATUS(*m_status));
}

bool ChildWatch::poll() {
    return waitForExit(std::chrono::milliseconds(0));
}

bool ChildWatch::waitForExit(std::chrono::milliseconds bound) {
    if (m_status)
        return true;
    m_status = ChildProcess::reap(m_pid, bound);
    // Once the child is reaped, the notifier and timer are stopped, since nothing is left to look
    // for.
    if (m_status) {
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_poller)
            m_poller->stop();
    }
    return m_status.has_value();
}

void ChildWatch::check() {
    // m_announced keeps a second wake-up after the exit from emitting exited again.
    if (!poll() || m_announced)
        return;
    m_announced = true;
    emit exited();
}
