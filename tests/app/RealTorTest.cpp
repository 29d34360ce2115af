// Debian's tor and the staged Brknhttp started through Start from a staged folder, and ended again
// through Stop with the staged tskill. Runs in private PID and network namespaces
// (tests/e2e/isolated); outside them it skips. There is no internet: Tor only begins its bootstrap,
// which is all this needs.
//
// Tor writes its first lines in quick bursts, and only the first line of each chunk read moves the
// status line, so the 0% line may pass unseen. The parent proxy is the test itself, listening on
// 127.0.0.1:3128: it reads the login Tor sends and answers nothing more, which keeps Tor at
// "Bootstrapped ... (conn_proxy)" and exercises the obsolete and deprecated options as well.
#include "ChildWatch.h"
#include "ListeningSocket.h"
#include "Mainfrm.h"
#include "Messages.h"
#include "Password.h"
#include "RuntimeFolder.h"
#include "StandInFolder.h"
#include "StartCommand.h"
#include "TestFiles.h"
#include "TorControl.h"
#include "Torthd.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

class RealTorTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startAndStopTheRealTor();
    void torThatCannotStartEndsTheAttemptAtOnce();
    void aTorPortHeldByAnotherProgramIsLeftAlone();
    void theControlConnectionOwnsTor();

private:
    static QList<int> processesNamed(const QByteArray& name);

    std::unique_ptr<StandInFolder> m_folder;
    std::unique_ptr<QTemporaryDir> m_config;
    QStringList m_messages;
    QString m_original;
};

void RealTorTest::init() {
    if (qEnvironmentVariable("BRKN_ISOLATED") != QStringLiteral("1"))
        QSKIP("needs private namespaces (run through tests/e2e/isolated)");
    if (!QFileInfo(QStringLiteral("/usr/sbin/tor")).isExecutable())
        QSKIP("Debian's tor is not installed");
    QVERIFY(processesNamed("tor").isEmpty());

    // The staged folder: tor, tskill, Brknhttp, dummy and geoip from the stage. PATH leaves out
    // /usr/sbin, as an ordinary user's does: the staged link must be found.
    m_folder = std::make_unique<StandInFolder>();
    QVERIFY(m_folder->isValid());
    for (const char* name : {"tor", "tskill", "Brknhttp", "dummy", "geoip"}) {
        const QString staged = QStringLiteral(BRKN_STAGE_DIR "/") + QLatin1String(name);
        QVERIFY2(QFileInfo::exists(staged), qPrintable(staged));
        QVERIFY(QFile::link(staged, m_folder->filePath(QLatin1String(name))));
    }
    m_original = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_folder->path()));
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    TestFiles::usePrivateUserFolders(*m_config);
    qputenv("PATH", "/usr/bin:/bin");
    m_messages.clear();
    Messages::setHandler([this](Messages::Kind, const QString& text) { m_messages << text; });
}

void RealTorTest::cleanup() {
    Messages::setHandler({});
    if (!m_original.isEmpty())
        QVERIFY(QDir::setCurrent(m_original));
    m_folder.reset();
    m_config.reset();
}

QList<int> RealTorTest::processesNamed(const QByteArray& name) {
    QList<int> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open || text.mid(open + 1, close - open - 1) != name)
            continue;
        if (text.mid(close + 2, 1) != "Z")
            pids << pid;
    }
    return pids;
}

void RealTorTest::startAndStopTheRealTor() {
    // A Basic login whose password has everything a command line or a torrc would take apart.
    const QString password = QStringLiteral("pa ss#\"w\\ !%1 é");
    QVERIFY(TestFiles::write(
        TestFiles::settingsFile(*m_config),
        "[Configuration]\nAddress=127.0.0.1\nPort=3128\nbNoProxy=0\nbManualProxy=1\nbAuth=1\n"
        "Username=alice\nPassword=" +
            EncodePassword(password).toLatin1() + "\nRandom=0\nCountry=FR,DE\n"));
    QTcpServer parent;
    QVERIFY(parent.listen(QHostAddress::LocalHost, 3128));
    QByteArray request;
    connect(&parent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = parent.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [&, socket] { request += socket->readAll(); });
        }
    });

    {
        TfrmMain w;
        QVERIFY(w.isReady());
        w.ui()->m_btnStart->click();
        QVERIFY(m_messages.isEmpty());

        // Tor took the command line: its first lines reach the log, and the bootstrap begins.
        const QRegularExpression bootstrapped(QStringLiteral("^Bootstrapped \\d+% \\(\\w+\\): "));
        QTRY_VERIFY2_WITH_TIMEOUT(bootstrapped.match(w.ui()->Label1->text()).hasMatch(),
                                  qPrintable(w.ui()->m_mmInfo->toPlainText()), 60000);
        const QString log = w.ui()->m_mmInfo->toPlainText();
        QVERIFY2(log.contains(QStringLiteral("--------------------------------------\n")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("[notice] Tor 0.")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("[err]")), qPrintable(log));
        qInfo("status line: %s", qPrintable(w.ui()->Label1->text()));
        QCOMPARE(processesNamed("tor").size(), 1);
        QVERIFY(QFileInfo(w.m_strWorkPath + QStringLiteral("/cache")).isDir());

        // Tor sent the login exactly as it was entered, which no command line and no log line shows.
        QTRY_VERIFY_WITH_TIMEOUT(request.contains("\r\n\r\n"), 30000);
        const QRegularExpression basic(QStringLiteral("Proxy-Authorization: Basic (\\S+)\r\n"));
        const auto match = basic.match(QString::fromLatin1(request));
        QVERIFY2(match.hasMatch(), request.constData());
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(match.captured(1).toLatin1())),
                 QStringLiteral("alice:") + password);
        QVERIFY(!log.contains(QStringLiteral("pa ss")));
        QVERIFY(log.contains(QStringLiteral("alice:********")));
        const int torPid = processesNamed("tor").value(0);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(torPid));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        QVERIFY(!cmdline.readAll().contains("pa ss"));

        w.ui()->m_btnStop->click();
        QVERIFY(m_messages.isEmpty());
        QVERIFY(processesNamed("tor").isEmpty());
        QVERIFY(w.ui()->m_btnStart->isEnabled());
        QVERIFY(w.ui()->m_mmInfo->toPlainText().endsWith(
            QStringLiteral("End Brknhttp successful.\nEnd TOR successful.\nEnd Brknntlm successful.")));
        QVERIFY(TthdTor::waitForAll(30s));

        // Nothing of the password is on disk: not in Tor's data folder, not in the settings folder,
        // not in the runtime folder.
        for (const QString& root : {w.m_strWorkPath, qEnvironmentVariable("XDG_RUNTIME_DIR")}) {
            QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString file = files.next();
                const QByteArray bytes = TestFiles::read(file);
                QVERIFY2(!bytes.contains(password.toUtf8()) && !bytes.contains("pa ss"), qPrintable(file));
            }
        }
    }
    QVERIFY(processesNamed("tor").isEmpty());
    QVERIFY(processesNamed("Brknhttp").isEmpty());
}

void RealTorTest::torThatCannotStartEndsTheAttemptAtOnce() {
    // Tor's data folder cannot be made: a file stands in its place.
    const QString cache = QFileInfo(TestFiles::settingsFile(*m_config)).path() + QStringLiteral("/cache");
    QVERIFY(TestFiles::write(cache, "not a folder"));
    TfrmMain w;
    QElapsedTimer clock;
    clock.start();
    w.ui()->m_btnStart->click();
    QTRY_VERIFY2_WITH_TIMEOUT(w.ui()->m_btnStart->isEnabled(), qPrintable(w.ui()->m_mmInfo->toPlainText()),
                              60000);
    qInfo("from Start to standby: %lld ms", static_cast<long long>(clock.elapsed()));
    const QString status = w.ui()->Label1->text();
    QVERIFY2(status.startsWith(QStringLiteral("Tor exited (code 1): ")) && status.contains(cache),
             qPrintable(status));
    QVERIFY(!w.ui()->m_imgRed->isHidden());
    QVERIFY(!w.Timer1->isActive());
    const QString log = w.ui()->m_mmInfo->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("Tor exited (code 1)\n[warn] ")), qPrintable(log));
    QVERIFY(log.endsWith(
        QStringLiteral("End Brknhttp successful.\nEnd TOR successful.\nEnd Brknntlm successful.")));
    QVERIFY(processesNamed("Brknhttp").isEmpty());
    QVERIFY(processesNamed("tor").isEmpty());
    QVERIFY(m_messages.isEmpty());
}

void RealTorTest::aTorPortHeldByAnotherProgramIsLeftAlone() {
    // The system's Tor service holds 9050: this Tor listens on a port of its own, and Brknhttp
    // reaches it there.
    QTcpServer systemTor;
    QVERIFY(systemTor.listen(QHostAddress::LocalHost, 9050));
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QTRY_VERIFY2_WITH_TIMEOUT(
        w.connection()->torChild() &&
            ListeningSocket::isListening(static_cast<pid_t>(w.connection()->torChild()->pid()), 9150),
        qPrintable(w.ui()->m_mmInfo->toPlainText()), 60000);
    QVERIFY(w.ui()->m_mmInfo->toPlainText().contains(QStringLiteral("use port 9150 for this connection.")));
    const QList<int> http = processesNamed("Brknhttp");
    QCOMPARE(http.size(), 1);
    QVERIFY(TestFiles::read(QStringLiteral("/proc/%1/cmdline").arg(http[0]))
                .endsWith(QByteArray("socksParentPort=9150") + '\0'));
    QVERIFY(systemTor.isListening());
    w.ui()->m_btnStop->click();
    QVERIFY(processesNamed("tor").isEmpty());
    QVERIFY(m_messages.isEmpty());
}

void RealTorTest::theControlConnectionOwnsTor() {
    TfrmMain w;
    w.ui()->m_btnStart->click();
    QTRY_VERIFY2_WITH_TIMEOUT(w.ui()->m_mmInfo->toPlainText().contains(QStringLiteral(
                                  "Tor's control connection is open; Tor ends when it closes.")),
                              qPrintable(w.ui()->m_mmInfo->toPlainText()), 60000);
    const auto place = StartCommand::controlPlace(runtimeFolder(), StartCommand::dataFolder(w.m_strWorkPath));
    QVERIFY(place);
    const auto mode = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 01000u;
    };
    QCOMPARE(mode(QFileInfo(place->socket).path()), 0700u);
    QCOMPARE(mode(place->cookie), 0600u);

    // Another user can neither read the cookie nor connect to the socket.
    const pid_t other = ::fork();
    if (other == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(place->socket);
        std::memcpy(address.sun_path, path.constData(), path.size());
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const bool read = QFile(place->cookie).open(QIODevice::ReadOnly);
        ::_exit(connected || read ? 1 : 0);
    }
    int status = 0;
    QCOMPARE(::waitpid(other, &status, 0), other);
    if (WEXITSTATUS(status) == 3)
        qInfo("no other user to try the socket and the cookie with");
    else
        QCOMPARE(WEXITSTATUS(status), 0);

    // Tor, owned by the connection, exits as soon as it closes; the attempt ends with Tor's exit.
    TorControl* control = w.connection()->findChild<TorControl*>();
    QVERIFY(control && control->isReady());
    QElapsedTimer clock;
    clock.start();
    control->close();
    QTRY_VERIFY_WITH_TIMEOUT(w.ui()->m_btnStart->isEnabled(), 10000);
    qInfo("from the control connection closed to standby: %lld ms", static_cast<long long>(clock.elapsed()));
    QVERIFY2(w.ui()->Label1->text().startsWith(QStringLiteral("Tor exited")),
             qPrintable(w.ui()->Label1->text()));
    QVERIFY(processesNamed("tor").isEmpty());
    QVERIFY(m_messages.isEmpty());
}

QTEST_MAIN(RealTorTest)
#include "RealTorTest.moc"
