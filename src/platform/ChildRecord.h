#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

// The application's record of the children it runs, kept in a private file (0600, in the per-user
// runtime folder) so that a later launch can end what a run that died without stopping (SIGKILL, a
// crash, a power-off of the session) left running — Tor would otherwise hold port 9050 and the next
// Start would fail.
//
// Each running application has a file of its own, named after its pid and start time. A record is
// trusted only as far as it can be checked: a leftover is ended only when the process with that pid
// still has the recorded start time and executable, and only when the application that recorded it
// has ended (its pid no longer has its start time; its executable may have been replaced by an
// upgrade meanwhile). A second instance that runs beside this one keeps its children.
class ChildRecord {
public:
    // The folder the records live in: the private runtime folder (empty when there is none, and then
    // nothing is recorded).
    static QString folder();

    ChildRecord();
    ~ChildRecord();
    ChildRecord(const ChildRecord&) = delete;
    ChildRecord& operator=(const ChildRecord&) = delete;

    // Adds a child that has just been started (its executable is read now) and rewrites the file.
    void add(pid_t pid);
    // Drops a child that has ended; the file goes when the last one does.
    void remove(pid_t pid);

    struct Leftover {
        pid_t pid;
        QString executable;
    };
    // Ends the children that applications which have ended left running (SIGTERM, then SIGKILL after
    // a few seconds), removes their records, and says which they were.
    static QList<Leftover> endLeftovers();

private:
    struct Child {
        pid_t pid;
        unsigned long long startTime;
        QString executable;
    };
    void save();

    QString m_file;
    QList<Child> m_children;
};
