#pragma once

// Stand-ins for every child program, for tests that drive Start, Stop and the connection's end,
// through the Connection or through the main window. The stand-ins live in a private folder that is the
// current folder, so the application finds them there; PATH leads nowhere else. They run inside private PID
// and network namespaces (tests/e2e/isolated), where the local proxies' fixed ports are free.
//
// Each stand-in records its pid (<name>.pid), its words (<name>.args), its command line as every
// local user sees it in /proc (<name>.cmdline), and what it was given to read (<name>.stdin, and for
// tor descriptor 3 in tor.private, written with its command line before its words, so a test that
// has seen the words can read them); then it runs <name>.script when the test wrote one. The proxies
// then listen on their port, as the real ones do. The tskill stand-in records the pid it was given
// and ends only a stand-in.
#include "StandInFolder.h"
#include "TestFiles.h"
#include "Torthd.h"

#include <QDir>
#include <QTest>

#include <csignal>
#include <memory>

class ConnectionFixture {
public:
    // Brknhttp's option text as the log pane shows it.
    static inline const QString HttpProxyOptions = QStringLiteral(
        "-- proxyAddress=\"127.0.0.1\" proxyPort=6006 allowedClients=127.0.0.1 allowedPorts=1-65535 "
        "proxyName=\"localhost\" cacheIsShared=false socksParentProxy=\"localhost:9050\" "
        "socksProxyType=socks5 "
        "chunkHighMark=33554432 diskCacheRoot=\"\" localDocumentRoot=\"\" disableLocalInterface=true "
        "disableConfiguration=true censoredHeaders=from,accept-language,x-pad,link censorReferer=maybe "
        "maxConnectionAge=5m maxConnectionRequests=120 serverMaxSlots=8 serverSlots=2 "
        "tunnelAllowedPorts=1-65535 socksIsolation=site");

    bool setUp() {
        m_originalFolder = QDir::currentPath();
        qputenv("PATH", "/nonexistent-brkn-path");
        m_config = std::make_unique<QTemporaryDir>();
        if (!m_config->isValid())
            return false;
        TestFiles::usePrivateUserFolders(*m_config);
        messages.clear();

        folder = std::make_unique<StandInFolder>();
        if (!folder->isValid() || !QDir::setCurrent(folder->path()))
            return false;
        const QByteArray dir = QFile::encodeName(folder->path());
        if (!TestFiles::write(folder->filePath(QStringLiteral("listen.py")),
                              "import socket, sys, time\n"
                              "s = socket.socket()\n"
                              "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                              "s.listen()\n"
                              "time.sleep(300)\n"))
            return false;
        const auto record = [&](const QByteArray& name) {
            return "echo $$ >> '" + dir + "/" + name + ".pid'\n" + "tr '\\0' ' ' < /proc/$$/cmdline > '" +
                   dir + "/" + name + ".cmdline'\n" + "cat > '" + dir + "/" + name + ".stdin'\n" + "[ -f '" +
                   dir + "/" + name + ".script' ] && . '" + dir + "/" + name + ".script'\n";
        };
        bool ok = folder->addRecorder(QStringLiteral("Brknhttp"), record("Brknhttp") + "exec python3 '" +
                                                                      dir + "/listen.py' 6006 300.$$\n") &&
                  folder->addRecorder(QStringLiteral("Brknntlm"), record("Brknntlm") + "exec python3 '" +
                                                                      dir + "/listen.py' 4114 300.$$\n") &&
                  folder->addRecorder(QStringLiteral("tor"), record("tor") + "exec sleep 300.$$\n",
                                      "cat /dev/fd/3 > '" + dir +
                                          "/tor.private'\ntr '\\0' ' ' < /proc/$$/cmdline > '" + dir +
                                          "/tor.cmdline'\n");
        ok = ok && folder->addScript(
                       QStringLiteral("tskill"),
                       "echo \"$*\" >> '" + dir +
                           "/tskill.log'\n"
                           "pid=$1\n"
                           "tr '\\0' ' ' < /proc/$pid/cmdline 2>/dev/null | grep -q -e \"300.$pid\" -e '" +
                           dir +
                           "' || exit 0\n"
                           "kill -TERM $pid\n"
                           "i=0\n"
                           "while [ $i -lt 300 ] && [ -e /proc/$pid ] && "
                           "! grep -q '^State:.*Z' /proc/$pid/status 2>/dev/null; do\n"
                           "  sleep 0.01; i=$((i+1))\n"
                           "done\n"
                           "[ $i -lt 300 ] || kill -KILL $pid\n");
        return ok;
    }

    void tearDown() {
        endStandIns();
        QVERIFY(TthdTor::waitForAll(std::chrono::seconds(30)));
        QVERIFY(QDir::setCurrent(m_originalFolder));
        folder.reset();
        m_config.reset();
    }

    // Ends the stand-ins that are still running, by the pids they recorded.
    void endStandIns() {
        for (const QString& name :
             {QStringLiteral("Brknhttp"), QStringLiteral("Brknntlm"), QStringLiteral("tor")}) {
            for (const int pid : pids(name)) {
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                if (pid <= 1 || !cmdline.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray text = cmdline.readAll();
                if (text.contains("300." + QByteArray::number(pid)) ||
                    text.contains(QFile::encodeName(folder->path())))
                    ::kill(pid, SIGKILL);
            }
        }
    }

    QList<int> pids(const QString& name) const {
        QList<int> result;
        for (const QByteArray& line : folder->readFile(name + QStringLiteral(".pid")).split('\n')) {
            if (line.trimmed().toInt() > 1)
                result << line.trimmed().toInt();
        }
        return result;
    }

    bool isRunning(int pid) const {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        return status.open(QIODevice::ReadOnly) && !status.readAll().contains("\nState:\tZ");
    }

    void writeSettings(const QByteArray& lines) const {
        QVERIFY(TestFiles::write(TestFiles::settingsFile(*m_config), "[Configuration]\n" + lines));
    }

    QString settingsPath() const { return TestFiles::settingsFile(*m_config); }

    // Shell text a stand-in runs after recording (see the header comment).
    void setScript(const QString& name, const QByteArray& script) const {
        QVERIFY(TestFiles::write(folder->filePath(name + QStringLiteral(".script")), script));
    }

    std::unique_ptr<StandInFolder> folder;
    // The message boxes the user would have seen.
    QStringList messages;

private:
    std::unique_ptr<QTemporaryDir> m_config;
    QString m_originalFolder;
};
