// The single-instance rule between real processes of the staged application.
#include "Mainfrm.h"
#include "Messages.h"
#include "SingleInstance.h"
#include "TestFiles.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The staged executable that each case starts as a separate process.
const QString Application = QStringLiteral(BRKN_STAGE_DIR "/brackenfold");

// True once somebody holds the instance lock (tried without keeping it).
bool lockIsHeld() {
    SingleInstance probe;
    return !probe.acquire();
}

} // namespace

class InstanceProcessTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        TestFiles::usePrivateUserFolders(*m_dir);
        // Messages from the window built inside this process are discarded; these cases judge only
        // by process and window state.
        Messages::setHandler([](Messages::Kind, const QString&) {});
    }

    void cleanup() {
        // Every child is killed and waited for even if the case failed, so none outlives the case
        // or keeps holding the instance lock.
        for (QProcess* p : std::as_const(m_processes)) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
        m_processes.clear();
        Messages::setHandler({});
    }

    void secondStartWakesTheRunningWindowAndEnds() {
        // This test process holds the lock itself, so a started child sees a running instance and
        // signals this window.
        SingleInstance lock;
        QVERIFY(lock.acquire());
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The window is minimized first, so seeing it restored later is evidence that the second
        // start reached it.
        w.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(w.isMinimized(), 5000);

        QProcess* second = start();
        // The event loop must run while the second instance talks to this window.
        QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, 10000);
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isMinimized() && w.isVisible(), 5000);
    }

    void secondProcessEndsWhileTheFirstRuns() {
        QProcess* first = start();
        // The case waits until the first child both holds the lock and answers the window signal,
        // so the second start meets a complete first instance.
        QTRY_VERIFY_WITH_TIMEOUT(lockIsHeld() && SingleInstance::signalWindow("Brackenfold"), 10000);
        QProcess* second = start();
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        // The first instance keeps running after the second one has ended.
        QCOMPARE(first->state(), QProcess::Running);
    }

    void killedFirstInstanceDoesNotBlockTheNext() {
        QProcess* first = start();
        QTRY_VERIFY_WITH_TIMEOUT(lockIsHeld(), 10000);
        ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(5000));
        // SIGKILL gives the child no chance to release the lock, yet the lock is free once the
        // process is gone.
        QVERIFY(!lockIsHeld());

        QProcess* next = start();
        // It runs as the one instance: it takes the lock and its window answers.
        QTRY_VERIFY_WITH_TIMEOUT(lockIsHeld() && SingleInstance::signalWindow("Brackenfold"), 10000);
        QCOMPARE(next->state(), QProcess::Running);
    }

    void lockWithoutAWindowGivesAFullInstance() {
        SingleInstance stale;
        // This process holds the lock but runs no window named Brackenfold, and the child still
        // becomes a full instance whose window answers.
        QVERIFY(stale.acquire());
        QProcess* next = start();
        QTRY_VERIFY_WITH_TIMEOUT(SingleInstance::signalWindow("Brackenfold"), 10000);
        QCOMPARE(next->state(), QProcess::Running);
    }

private:
    QProcess* start() {
        auto* p = new QProcess;
        m_processes << p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the children run without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(QStringLiteral(BRKN_STAGE_DIR));
        p->start(Application, {});
        // A failed start only warns; the waits that follow then fail the case.
        if (!p->waitForStarted(5000))
            qWarning("could not start %s", qPrintable(Application));
        return p;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QList<QProcess*> m_processes;
};

QTEST_MAIN(InstanceProcessTest)
#include "InstanceProcessTest.moc"
