#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class ChildRecord;
class ChildWatch;

// The child programs of one connection: the two local proxies and Tor. Each is watched until it
// exits and written down in the child record while it runs, so that a later launch can end what a
// run that died left behind. Only what this started is ever ended, by its pid, through tskill.
class ChildPrograms : public QObject {
    Q_OBJECT

public:
    enum class Program { HttpProxy, Tor, NtlmProxy };

    explicit ChildPrograms(QObject* parent = nullptr);
    ~ChildPrograms() override;

    // The executable's name: "Brknhttp", "tor", "Brknntlm".
    static QString name(Program program);

    // The running child of that program, or nothing once it has been seen to end or was ended.
    ChildWatch* child(Program program) const { return m_children[index(program)]; }

    // Starts a local proxy (commandLine begins with its name), which counts as started once it listens on
    // port (waited for at most 5 seconds); false with *error saying why not. Its watch is kept also when it
    // fails.
    bool launchProxy(Program program, const QString& commandLine, const std::optional<QString>& input,
                     quint16 port, QString* error);
    // The runner has started Tor: it is watched and recorded from now on.
    void adoptTor(qint64 pid);
    // A Tor whose attempt is over (Stop came while it was being started): ended at once.
    void endStray(qint64 pid);
    // Ends the child by its pid with tskill and waits; false when tskill cannot be started.
    bool end(Program program);
    // The child has been seen to end: its watch and record go.
    void forget(Program program);

signals:
    // A local proxy exited by itself; exitText says how ("code 3", "signal 9"). Tor's end is told by
    // its runner, with Tor's last warning; its watch only reaps it.
    void proxyExited(ChildPrograms::Program program, const QString& exitText);

private:
    static std::size_t index(Program program) { return static_cast<std::size_t>(program); }
    ChildWatch* watch(qint64 pid);
    bool end(ChildWatch*& child);
    void forget(ChildWatch*& child);
    void exited(ChildWatch* child);

    std::unique_ptr<ChildRecord> m_record;
    std::array<ChildWatch*, 3> m_children{};
};
