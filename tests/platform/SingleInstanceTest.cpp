#include "SingleInstance.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A runtime folder of our own keeps these locks and sockets apart from a real instance.
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

    void lockIsHeldUntilItsHolderGoes()
    {
        auto first = std::make_unique<SingleInstance>();
        QVERIFY(first->acquire());
        QVERIFY(first->acquire()); // taking it again is harmless
        SingleInstance second;
        QVERIFY(!second.acquire());
        first.reset();
        QVERIFY(second.acquire());
        QVERIFY(SingleInstance::lockFilePath().startsWith(m_runtime.path()));
    }

    void restoreMessageReachesTheListeningWindowOnly()
    {
        SingleInstance window;
        QVERIFY(window.listen("Brackenfold"));
        QSignalSpy restored(&window, &SingleInstance::restoreRequested);
        QVERIFY(!SingleInstance::signalWindow("Another caption"));
        QVERIFY(SingleInstance::signalWindow("Brackenfold"));
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, 5000);
        QVERIFY(SingleInstance::signalWindow("Brackenfold"));
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 2, 5000);
    }

    void noWindowMeansNobodyHears()
    {
        QVERIFY(!SingleInstance::signalWindow("Brackenfold"));
    }

    void secondListenerOnTheSameCaptionIsRefused()
    {
        SingleInstance first;
        SingleInstance second;
        QVERIFY(first.listen("Brackenfold"));
        QVERIFY(!second.listen("Brackenfold"));
    }

    void socketNameDependsOnTheRuntimeFolder()
    {
        const QByteArray here = SingleInstance::socketName("Brackenfold");
        QTemporaryDir other;
        qputenv("XDG_RUNTIME_DIR", other.path().toUtf8());
        const QByteArray there = SingleInstance::socketName("Brackenfold");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        QVERIFY(here != there);
        QVERIFY(here.startsWith("Brackenfold."));
    }

private:
    QTemporaryDir m_runtime;
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
