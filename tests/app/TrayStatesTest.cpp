// The tray icon through the connection's states, driven through the window with stand-ins for the
// child programs. The stand-ins live in a private folder that is the current folder, so the
// application finds them there; PATH leads nowhere, so nothing else is started. The tskill stand-in
// ends only the stand-in that recorded its pid.
#include "Mainfrm.h"
#include "Messages.h"
#include "StandInFolder.h"
#include "Torthd.h"
#include "TrayIcon.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {

const QString Programs[] = {QStringLiteral("Brknhttp"), QStringLiteral("Brknntlm"), QStringLiteral("tor")};

QImage imageOf(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool alive(int pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    return pid > 1 && status.open(QIODevice::ReadOnly) && !status.readAll().contains("State:\tZ");
}

} // namespace

class TrayStatesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_originalFolder = QDir::currentPath();
        qputenv("PATH", "/nonexistent-brkn-path");
    }

    void init()
    {
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->filePath("config")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_config->path()));
        m_messages.clear();
        Messages::setHandler([this](Messages::Kind, const QString& text) { m_messages << text; });

        m_folder = std::make_unique<StandInFolder>();
        QVERIFY(m_folder->isValid());
        QVERIFY(QDir::setCurrent(m_folder->path()));
        const QByteArray dir = QFile::encodeName(m_folder->path());
        for (const QString& name : Programs) {
            QByteArray tail = "echo $$ > '" + dir + "/" + name.toLatin1() + ".pid'\n";
            if (name == "tor") {
                // Tor reports a first step, then succeeds once the test drops the file "go"
                // (waiting at most a minute).
                tail += "echo 'Dec 09 10:00:00.000 [notice] Bootstrapped 5% (conn): Connecting to a relay'\n"
                        "i=0; while [ ! -f '" + dir + "/go' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                        "[ -f '" + dir + "/go' ] && echo 'Dec 09 10:00:01.000 [notice] Bootstrapped 100% (done): Done'\n";
            }
            tail += "exec sleep 300.$$\n";
            QVERIFY(m_folder->addRecorder(name, tail));
        }
        QVERIFY(m_folder->addScript(
            "tskill", "echo \"$*\" >> '" + dir + "/tskill.log'\n"
                      "f='" + dir + "'/\"$1\".pid\n"
                      "[ -f \"$f\" ] || exit 0\n"
                      "pid=$(cat \"$f\"); rm -f \"$f\"\n"
                      "tr '\\0' ' ' < /proc/$pid/cmdline 2>/dev/null | grep -q -e \"300.$pid\" -e '" + dir + "' || exit 0\n"
                      "kill -9 $pid\n"
                      "i=0; while [ $i -lt 500 ] && [ -e /proc/$pid ] && ! grep -q '^State:.*Z' /proc/$pid/status "
                      "2>/dev/null; do sleep 0.01; i=$((i+1)); done\n"));
    }

    void cleanup()
    {
        for (const QString& name : Programs) {
            const int pid = m_folder->readFile(name + ".pid").trimmed().toInt();
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (pid > 1 && cmdline.open(QIODevice::ReadOnly)) {
                const QByteArray text = cmdline.readAll();
                if (text.contains("300." + QByteArray::number(pid)) || text.contains(QFile::encodeName(m_folder->path())))
                    ::kill(pid, SIGKILL);
            }
        }
        QVERIFY(TthdTor::waitForAll(30s));
        Messages::setHandler({});
        QVERIFY(QDir::setCurrent(m_originalFolder));
        m_folder.reset();
        m_config.reset();
    }

    void switchingTheOptionWhileConnecting()
    {
        TfrmMain w;
        w.TrayIcon1->setAnimateInterval(20); // quick frames; the pace is not what is tested
        QSignalSpy frames(w.TrayIcon1, &TrayIcon::frameChanged);
        w.ui()->m_btnStart->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.ui()->ProgressBar1->value(), 5, 10000);
        QVERIFY(!w.TrayIcon1->isVisible());
        QVERIFY(w.TrayIcon1->animate());
        QCOMPARE(w.TrayIcon1->hint(), QString("Brackenfold\r\nConnecting..."));
        QCOMPARE(frames.count(), 0); // no icon, no animation

        // On: the icon comes, animated.
        w.ui()->m_muiHide->trigger();
        QVERIFY(w.TrayIcon1->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 3, 10000);
        const QLabel* images[] = {w.ui()->Image1, w.ui()->Image2, w.ui()->Image3, w.ui()->Image4,
                                  w.ui()->Image5, w.ui()->Image6, w.ui()->Image7, w.ui()->Image8};
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(images[w.TrayIcon1->frameIndex()]->pixmap())));

        // Off: the icon goes and its animation waits.
        w.ui()->m_muiHide->trigger();
        QVERIFY(!w.TrayIcon1->isVisible());
        const int count = frames.count();
        QTest::qWait(200);
        QCOMPARE(frames.count(), count);

        // Connected meanwhile: no balloon without the icon, but the hint and icon follow.
        QVERIFY(QFile(m_folder->filePath("go")).open(QIODevice::WriteOnly));
        QTRY_VERIFY_WITH_TIMEOUT(!w.ui()->m_imgGreen->isHidden(), 10000);
        QVERIFY(!w.TrayIcon1->animate());
        QCOMPARE(w.TrayIcon1->hint(), QString("Brackenfold\r\nConnected"));
        QCOMPARE(w.TrayIcon1->balloonsShown(), 0);

        // On again: the icon shows the state reached, still.
        w.ui()->m_muiHide->trigger();
        QVERIFY(w.TrayIcon1->isVisible());
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(w.ui()->m_icnGreen->pixmap())));
        const int still = frames.count();
        QTest::qWait(200);
        QCOMPARE(frames.count(), still);
        QCOMPARE(w.TrayIcon1->balloonsShown(), 0);
        QVERIFY(m_messages.isEmpty());
    }

    void hiddenInTheTrayTheMenuConnectsAndTheBalloonTells()
    {
        m_folder->addScript("go", ""); // connects at once
        writeSettings("IsHide4Min=1\n");
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);

        w.m_pmuiStart->trigger();
        QVERIFY(!w.m_pmuiStart->isEnabled());
        QVERIFY(w.m_pmuiStop->isEnabled());
        QVERIFY(!w.ui()->m_btnStart->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!w.ui()->m_imgGreen->isHidden(), 10000);
        QCOMPARE(w.TrayIcon1->balloonsShown(), 1);
        QCOMPARE(w.TrayIcon1->balloonHint(), QString("Connection is OK."));
        QCOMPARE(w.TrayIcon1->balloonTitle(), QString("Brackenfold"));
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(w.ui()->m_icnGreen->pixmap())));
        QVERIFY(!w.isVisible()); // connecting does not bring the window back

        emit w.TrayIcon1->clicked();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());

        w.m_pmuiStop->trigger();
        QCOMPARE(m_folder->readFile("tskill.log"), QByteArray("Brknhttp\ntor\nBrknntlm\n"));
        QVERIFY(w.m_pmuiStart->isEnabled());
        QVERIFY(!w.m_pmuiStop->isEnabled());
        QVERIFY(w.ui()->m_btnStart->isEnabled());
        QCOMPARE(w.TrayIcon1->hint(), QString("Brackenfold\r\nStandby"));
        QVERIFY(w.TrayIcon1->balloonHint().isEmpty());
        QCOMPARE(imageOf(w.TrayIcon1->currentImage()), imageOf(QIcon(w.ui()->m_icnPurple->pixmap())));
        QCOMPARE(w.TrayIcon1->balloonsShown(), 1);
        QVERIFY(w.TrayIcon1->isVisible());
        QVERIFY(m_messages.isEmpty());
    }

    void exitFromTheTrayMenuWhileConnectingStopsFirst()
    {
        writeSettings("IsHide4Min=1\n");
        int torPid = 0;
        {
            TfrmMain w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.ui()->m_btnStart->click();
            QTRY_VERIFY_WITH_TIMEOUT(!m_folder->readFile("tor.pid").isEmpty(), 10000);
            torPid = m_folder->readFile("tor.pid").trimmed().toInt();
            QVERIFY(alive(torPid));
            QVERIFY(w.TrayIcon1->animate());
            w.m_pmuiExit->trigger();
            QVERIFY(!w.isVisible());
        }
        // The window is gone, and Stop ended the three programs on its way out.
        QCOMPARE(m_folder->readFile("tskill.log"), QByteArray("Brknhttp\ntor\nBrknntlm\n"));
        QVERIFY(!alive(torPid));
        QVERIFY(m_messages.isEmpty());
    }

private:
    void writeSettings(const QByteArray& lines)
    {
        const QString folder = m_config->filePath("config/Orlenmoor/Brackenfold");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + "/Brackenfold.ini");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Configuration]\n" + lines);
    }

    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<StandInFolder> m_folder;
    QStringList m_messages;
    QString m_originalFolder;
};

QTEST_MAIN(TrayStatesTest)
#include "TrayStatesTest.moc"
