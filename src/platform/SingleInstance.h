#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// One running instance per user. The instance lock is a file in the user's runtime folder held
// with flock(), so the kernel releases it when its process dies, however it dies. The running main
// window listens on a local socket named after its caption; a second instance that finds the lock
// taken sends the restore message there. Both live in the private runtime folder (RuntimeFolder.h),
// where no other user can take their names, connect, or listen in.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The private message of the restore request (WM_APP + 100 on Windows).
    static constexpr int RestoreMessage = 0x8064;

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the instance lock. False when another living process holds it. The lock, once taken,
    // is held until this object or the process goes.
    bool acquire();

    // Sends the restore message to the window captioned `caption` of this user's running instance.
    // True when such a window took it. Needs no QApplication.
    static bool signalWindow(const QString& caption);

    // Listens for the restore message on behalf of the window captioned `caption`.
    bool listen(const QString& caption);

    static QString lockFilePath();
    static QByteArray socketName(const QString& caption);

signals:
    void restoreRequested();

private:
    void acceptConnection();

    int m_lockFd = -1;
    int m_listenFd = -1;
    QByteArray m_socketPath;
    QSocketNotifier* m_notifier = nullptr;
};
