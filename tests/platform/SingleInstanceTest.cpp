#include "SingleInstance.h"
#include "ChildRecord.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A runtime folder of our own keeps these locks and sockets apart from a real instance.
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

    void lockIsHeldUntilItsHolderGoes() {
        auto first = std::make_unique<SingleInstance>();
        QVERIFY(first->acquire());
        QVERIFY(first->acquire()); // taking it again is harmless
        SingleInstance second;
        QVERIFY(!second.acquire());
        first.reset();
        QVERIFY(second.acquire());
        QVERIFY(SingleInstance::lockFilePath().startsWith(m_runtime.path()));
    }

    void restoreMessageReachesTheListeningWindowOnly() {
        SingleInstance window;
        QVERIFY(window.listen("Brackenfold"));
        QSignalSpy restored(&window, &SingleInstance::restoreRequested);
        QVERIFY(!SingleInstance::signalWindow("Another caption"));
        QVERIFY(SingleInstance::signalWindow("Brackenfold"));
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, 5000);
        QVERIFY(SingleInstance::signalWindow("Brackenfold"));
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 2, 5000);
    }

    void noWindowMeansNobodyHears() { QVERIFY(!SingleInstance::signalWindow("Brackenfold")); }

    void secondListenerOnTheSameCaptionIsRefused() {
        SingleInstance first;
        SingleInstance second;
        QVERIFY(first.listen("Brackenfold"));
        QVERIFY(!second.listen("Brackenfold"));
    }

    void socketNameDependsOnTheRuntimeFolder() {
        const QByteArray here = SingleInstance::socketName("Brackenfold");
        QTemporaryDir other;
        qputenv("XDG_RUNTIME_DIR", other.path().toUtf8());
        const QByteArray there = SingleInstance::socketName("Brackenfold");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        QVERIFY(here != there);
        QVERIFY(here.startsWith("Brackenfold."));
    }

    void lockAndRecordsStayWhereRunningInstancesLook() {
        // An instance already running holds its lock and writes its records at these places; one
        // started later must look in the very same ones, with a runtime folder and without.
        QCOMPARE(SingleInstance::lockFilePath(),
                 m_runtime.path() + QStringLiteral("/SingleBrackenfoldRun.lock"));
        QCOMPARE(ChildRecord::folder(), m_runtime.path() + QStringLiteral("/brackenfold"));
        const QString uid = QString::number(::getuid());
        for (const QByteArray& runtime : {QByteArray(), QFile::encodeName(m_runtime.filePath("missing"))}) {
            qputenv("XDG_RUNTIME_DIR", runtime);
            QCOMPARE(SingleInstance::lockFilePath(),
                     QStringLiteral("/tmp/SingleBrackenfoldRun-%1.lock").arg(uid));
            QCOMPARE(ChildRecord::folder(), QStringLiteral("/tmp/brackenfold-%1").arg(uid));
        }
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

private:
    QTemporaryDir m_runtime;
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
