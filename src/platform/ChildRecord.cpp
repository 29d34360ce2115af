/*
 * Keeps a file per run that lists the children this run has started, each as pid, start time from
 * /proc and executable, so a later launch can end what a run that died left behind. add and remove
 * change the in-memory list, and save rewrites the whole file through replaceFileAtomically, with
 * an owner line first; the file is deleted once the list is empty. endLeftovers is static and
 * reads every record in the runtime folder. It skips records whose owner still runs, collects the
 * children that still match their lines, deletes each such file and passes all targets to
 * ProcessTable::endTargets at once.
 */
#include "ChildRecord.h"

#include "AtomicFile.h"
#include "ProcessTable.h"
#include "RuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives nothing for a process that is gone, unreadable, a zombie ('Z') or dead ('X'), so an
// unreaped child never counts as still running.
std::optional<unsigned long long> startTimeOf(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    const auto stat =
        ProcessTable::parseStat(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    if (!stat || stat->state == 'Z' || stat->state == 'X')
        return std::nullopt;
    return stat->startTime;
}

// Empty when the link cannot be read, for example once the process is gone.
QString executableOf(pid_t pid) {
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

const QString FilePrefix = QStringLiteral("children-");

// "<pid> <start time> <executable>" lines; the first names the application that wrote them.
struct RecordLine {
    pid_t pid = 0;
    unsigned long long startTime = 0;
    QString executable;
};

// For "1234 5678 /opt/my app/tor" the executable is everything after the second space (offset 4 +
// 4 + 2 = 10), so a path with spaces survives whole. Two spaces in a row make an empty start-time
// field, and the line is rejected.
std::optional<RecordLine> parseLine(const QByteArray& line) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 3)
        return std::nullopt;
    bool pidOk = false, timeOk = false;
    RecordLine r;
    r.pid = parts[0].toInt(&pidOk);
    r.startTime = parts[1].toULongLong(&timeOk);
    r.executable = QFile::decodeName(line.mid(parts[0].size() + parts[1].size() + 2));
    // A pid of 1 or below is refused, so init or a process group can never become a target.
    if (!pidOk || !timeOk || r.pid <= 1 || r.executable.isEmpty())
        return std::nullopt;
    return r;
}

// Executables are written with QFile::encodeName, which parseLine reverses with decodeName.
QByteArray formatLine(pid_t pid, unsigned long long startTime, const QString& executable) {
    return QByteArray::number(pid) + ' ' + QByteArray::number(startTime) + ' ' +
           QFile::encodeName(executable) + '\n';
}

// The application that wrote a record still runs when its pid has the recorded start time. Its
// executable is not compared: after a package upgrade a running one's reads "... (deleted)".
bool isRunning(const RecordLine& r) {
    const auto start = startTimeOf(r.pid);
    return start && *start == r.startTime;
}

// A child is ended only while it is still the very process recorded, never a stranger with its pid.
bool isRecordedChild(const RecordLine& r) {
    return isRunning(r) && executableOf(r.pid) == r.executable;
}

} // namespace

QString ChildRecord::folder() {
    return runtimeFolder();
}

// The name is children-<pid>-<start time>, so a later process that reuses this pid gets a
// different file. With no folder, or an unreadable start time of our own, m_file stays empty and
// nothing is ever written.
ChildRecord::ChildRecord() {
    const QString dir = folder();
    const auto self = startTimeOf(::getpid());
    if (!dir.isEmpty() && self)
        m_file = QStringLiteral("%1/%2%3-%4").arg(dir, FilePrefix).arg(::getpid()).arg(*self);
}

// A file that still lists children is kept on purpose, so that endLeftovers in a later launch can
// find them.
ChildRecord::~ChildRecord() {
    if (!m_file.isEmpty() && m_children.isEmpty())
        QFile::remove(m_file);
}

void ChildRecord::add(pid_t pid) {
    // A child that has already gone has no start time and is not recorded. Its executable is read
    // now, while the pid surely belongs to it.
    const auto start = startTimeOf(pid);
    if (!start)
        return;
    m_children.append({pid, *start, executableOf(pid)});
    save();
}

void ChildRecord::remove(pid_t pid) {
    const auto before = m_children.size();
    m_children.removeIf([pid](const Child& c) { return c.pid == pid; });
    // An unknown pid changes nothing and causes no rewrite.
    if (m_children.size() != before)
        save();
}

void ChildRecord::save() {
    if (m_file.isEmpty())
        return;
    if (m_children.isEmpty()) {
        QFile::remove(m_file);
        return;
    }
    // The owner line is our own pid, start time and executable. endLeftovers compares it with the
    // running process to decide whether these children still have a living owner.
    const auto self = startTimeOf(::getpid());
    QByteArray text =
        formatLine(::getpid(), self.value_or(0), QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    for (const Child& c : std::as_const(m_children))
        text += formatLine(c.pid, c.startTime, c.executable);
    replaceFileAtomically(m_file, text);
}

QList<ChildRecord::Leftover> ChildRecord::endLeftovers() {
    QList<Leftover> ended;
    const QString dir = folder();
    if (dir.isEmpty())
        return ended;
    std::vector<ProcessTable::Target> targets;
    // NoSymLinks keeps a link that carries the record prefix from being followed.
    const QStringList files = QDir(dir).entryList({FilePrefix + u'*'}, QDir::Files | QDir::NoSymLinks);
    for (const QString& name : files) {
        const QString path = dir + u'/' + name;
        QFile file(path);
        // Files larger than 64 KiB are skipped and left in place.
        if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        file.close();
        // An empty or unparsable first line gives no owner, and the file is then handled as one
        // whose owner has ended.
        const auto owner = parseLine(lines.value(0));
        if (owner && isRunning(*owner))
            continue; // a running application (this one, or another instance) owns these
        // The empty piece after the final newline fails parseLine and is skipped like any
        // malformed line.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const auto child = parseLine(lines[i]);
            if (!child || !isRecordedChild(*child))
                continue;
            targets.push_back({child->pid, child->startTime});
            ended.append({child->pid, child->executable});
        }
        // The file is removed even when no child matched, because its owner is known to have
        // ended.
        QFile::remove(path);
    }
    // Each target carries its start time as well as its pid.
    ProcessTable::endTargets(targets);
    return ended;
}
