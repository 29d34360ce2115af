#include "ChildWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

ChildWatch::ChildWatch(pid_t pid, QObject* parent)
    : QObject(parent)
    , m_pid(pid)
{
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

ChildWatch::~ChildWatch()
{
    delete m_notifier;
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

QString ChildWatch::exitText() const
{
    if (!m_status)
        return QString();
    if (WIFSIGNALED(*m_status))
        return QStringLiteral("signal %1").arg(WTERMSIG(*m_status));
    return QStringLiteral("code %1").arg(WEXITSTATUS(*m_status));
}

bool ChildWatch::poll()
{
    if (m_status)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid)
        m_status = status;
    else if (r < 0)
        m_status = 0; // not ours to reap (or already reaped): there is nothing left of it
    if (m_status) {
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_poller)
            m_poller->stop();
    }
    return m_status.has_value();
}

bool ChildWatch::waitForExit(std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    while (!poll()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

void ChildWatch::check()
{
    if (!poll() || m_announced)
        return;
    m_announced = true;
    emit exited();
}
