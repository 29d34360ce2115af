/*
 * Exercises the single-instance guard: a lock that only one SingleInstance holds at a time, a
 * local socket per caption that signalWindow uses to raise restoreRequested in the listening
 * instance, and the folder where the lock, the sockets and ChildRecord records are kept.
 * initTestCase points XDG_RUNTIME_DIR at a temporary folder before any test builds a
 * SingleInstance. Tests that clear XDG_RUNTIME_DIR or set TMPDIR restore both at their end, so
 * later tests resolve the same folder again. QTest runs the slots in declaration order.
 */
#include "SingleInstance.h"
#include "ChildRecord.h"
#include "RuntimeFolder.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A runtime folder of our own keeps these locks and sockets apart from a real instance.
        QVERIFY(m_runtime.isValid());
        // The paths are read from the environment when lockFilePath, socketName and
        // ChildRecord::folder are called, so setting it here covers every later test.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

    void lockIsHeldUntilItsHolderGoes() {
        auto first = std::make_unique<SingleInstance>();
        QVERIFY(first->acquire());
        // A second acquire by the holder still returns true rather than failing against its own
        // lock.
        QVERIFY(first->acquire()); // taking it again is harmless
        SingleInstance second;
        QVERIFY(!second.acquire());
        // Destroying the holder is what frees the lock, since second succeeds right after with no
        // other step.
        first.reset();
        QVERIFY(second.acquire());
        QVERIFY(SingleInstance::lockFilePath().startsWith(m_runtime.path()));
    }

    void restoreMessageReachesTheListeningWindowOnly() {
        SingleInstance window;
        QVERIFY(window.listen("Brackenfold"));
        QSignalSpy restored(&window, &SingleInstance::restoreRequested);
        // No instance listens on this caption, so the message reaches nobody and signalWindow
        // reports false.
        QVERIFY(!SingleInstance::signalWindow("Another caption"));
        QVERIFY(SingleInstance::signalWindow("Brackenfold"));
        // Delivery goes through the event loop, so the spy is polled for up to 5000 ms rather than
        // checked at once.
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 1, 5000);
        // The listener keeps accepting after its first message, so a second one raises the signal
        // again.
        QVERIFY(SingleInstance::signalWindow("Brackenfold"));
        QTRY_COMPARE_WITH_TIMEOUT(restored.size(), 2, 5000);
    }

    // The window from the previous test has been destroyed by now, so its socket no longer
    // answers.
    void noWindowMeansNobodyHears() { QVERIFY(!SingleInstance::signalWindow("Brackenfold")); }

    void secondListenerOnTheSameCaptionIsRefused() {
        SingleInstance first;
        SingleInstance second;
        QVERIFY(first.listen("Brackenfold"));
        // While the first listens on the caption, a second listen on it is refused.
        QVERIFY(!second.listen("Brackenfold"));
    }

    void lockSocketAndRecordsShareOnePrivateFolder() {
        // Running instances meet at these places, with a session runtime folder and without.
        const QString folder = m_runtime.path() + QStringLiteral("/brackenfold");
        QCOMPARE(SingleInstance::lockFilePath(), folder + QStringLiteral("/SingleBrackenfoldRun.lock"));
        QCOMPARE(SingleInstance::socketName("Brackenfold"),
                 QFile::encodeName(folder + "/Brackenfold.socket"));
        QCOMPARE(ChildRecord::folder(), folder);
        QVERIFY(isPrivateFolder(folder));

        // With XDG_RUNTIME_DIR empty, the folder falls back to TMPDIR plus brackenfold-<uid>, e.g.
        // uid 1000 gives <temp>/brackenfold-1000.
        QTemporaryDir temp;
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        qputenv("XDG_RUNTIME_DIR", QByteArray());
        const QString fallback = temp.path() + QStringLiteral("/brackenfold-%1").arg(::getuid());
        QCOMPARE(ChildRecord::folder(), fallback);
        QCOMPARE(SingleInstance::lockFilePath(), fallback + QStringLiteral("/SingleBrackenfoldRun.lock"));
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        qunsetenv("TMPDIR");
    }

    void aTakenFolderNameIsLeftAloneAndAPrivateOneUsed() {
        // Whoever comes first in the shared temporary folder must not get the lock, the socket or the
        // records: a link, a folder open to others, or (as root) one that another user owns.
        QTemporaryDir temp, elsewhere;
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        qputenv("XDG_RUNTIME_DIR", QByteArray());
        const QString name = temp.path() + QStringLiteral("/brackenfold-%1").arg(::getuid());
        // Puts something at the expected folder name: 0 makes it a symbolic link to elsewhere, 1 a
        // folder with mode 0755, 2 a folder owned by uid 65534. It returns whether that setup
        // succeeded.
        const auto taken = [&](int how) {
            // QFile::remove deletes a link itself, not its target, so elsewhere is untouched.
            QFile::remove(name); // a link, never followed
            QDir(name).removeRecursively();
            if (how == 0)
                return QFile::link(elsewhere.path(), name);
            if (!QDir().mkdir(name))
                return false;
            if (how == 1)
                return ::chmod(QFile::encodeName(name).constData(), 0755) == 0;
            return ::chown(QFile::encodeName(name).constData(), 65534, 65534) == 0;
        };
        // Handing a folder to another user with chown needs root, so the third case runs only as
        // root.
        for (int how = 0; how < (::getuid() == 0 ? 3 : 2); ++how) {
            QVERIFY(taken(how));
            const QString folder = runtimeFolder();
            QVERIFY2(folder.startsWith(name + u'.') && isPrivateFolder(folder), qPrintable(folder));
            // A second call returns the same folder, so separate instances still find each other's
            // socket.
            QCOMPARE(runtimeFolder(), folder); // every instance meets there
            SingleInstance window;
            QVERIFY(window.listen("Brackenfold"));
            QVERIFY(SingleInstance::signalWindow("Brackenfold"));
            QVERIFY(QFile::exists(folder + QStringLiteral("/Brackenfold.socket")));
            // Nothing was written through the link into its target.
            QVERIFY(QDir(elsewhere.path()).isEmpty());
            // Removes the chosen folder so the next case starts with only its own taken name.
            QDir(folder).removeRecursively();
        }
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        qunsetenv("TMPDIR");
    }

    void aSocketLeftByADeadInstanceIsTakenOver() {
        const QByteArray path = SingleInstance::socketName("Brackenfold");
        // Binding a path creates the socket file; closing without listen leaves a file that nobody
        // answers on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd); // bound, never listened: what a killed instance leaves
        SingleInstance window;
        // listen must succeed over the leftover file, and signalWindow must then reach the new
        // listener.
        QVERIFY(window.listen("Brackenfold"));
        QVERIFY(SingleInstance::signalWindow("Brackenfold"));
    }

private:
    QTemporaryDir m_runtime;
};

// Runs the tests with a QCoreApplication event loop and no GUI.
QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
