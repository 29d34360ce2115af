#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// Watches one child of ours (started not detached) until it exits, and reaps it. Nothing else reaps
// the child, so its pid stays ours — at worst a zombie — until this watch has seen it go: the pid can
// be handed to tskill without ever meeting a stranger that inherited the number.
//
// The exit is seen through a pidfd in the event loop (a timer polls where the kernel has none).
class ChildWatch : public QObject {
    Q_OBJECT

public:
    explicit ChildWatch(pid_t pid, QObject* parent = nullptr);
    ~ChildWatch() override;

    pid_t pid() const { return m_pid; }
    bool hasExited() const { return m_status.has_value(); }
    // The exit in words: "code N", or "signal N" for a child a signal ended.
    QString exitText() const;

    // Looks now, without the event loop; true once the child has exited (and is reaped).
    bool poll();
    // Waits up to the bound for the child to exit; true once it has. Never ends it.
    bool waitForExit(std::chrono::milliseconds bound);

signals:
    // Emitted once, from the event loop, when the child has exited.
    void exited();

private:
    void check();

    pid_t m_pid;
    int m_pidfd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_poller = nullptr;
    std::optional<int> m_status;
    bool m_announced = false;
};
