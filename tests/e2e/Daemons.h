#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// The servers an end-to-end test runs beside the application (the private Tor network, the origin,
// squid, the name server): each one's output goes to its log file, and all end with the test.
class Daemons {
public:
    Daemons() = default;
    Daemons(const Daemons&) = delete;
    Daemons& operator=(const Daemons&) = delete;
    ~Daemons() { stopAll(); }

    QProcess* start(const QString& program, const QStringList& args, const QString& log) {
        auto* p = new QProcess;
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(log);
        p->start(program, args);
        m_processes << p;
        return p;
    }

    void stopAll() {
        for (QProcess* p : std::as_const(m_processes)) {
            p->terminate();
            if (!p->waitForFinished(15000))
                p->kill();
            p->waitForFinished(5000);
            delete p;
        }
        m_processes.clear();
    }

private:
    QList<QProcess*> m_processes;
};
