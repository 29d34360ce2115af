/*
 * Runs Tor from a thread of its own and relays its output. run makes the pipe and the sealed
 * config file, then starts Tor. It emits each chunk it reads until ShowConnected sets
 * m_bConnected, and after that it only drains the pipe for the last warning. Every path out of run
 * emits ended. Each runner adds itself to a static list in its constructor and leaves it in its
 * destructor, which is how liveCount and waitForAll see the runners still alive.
 */
#include "Torthd.h"

#include "AnsiCodec.h"
#include "BootstrapMonitor.h"
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <array>
#include <cerrno>
#include <unistd.h>

namespace {

QList<TthdTor*>& runners() {
    static QList<TthdTor*> list;
    return list;
}

ssize_t readRetrying(int fd, char* buffer, size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

TthdTor::TthdTor(const QString& torArgs, const QByteArray& privateConfig)
    : m_strTorArgs(torArgs)
    , m_privateConfig(privateConfig) {
    runners().append(this);
    // Once run returns, finished leads to deleteLater, so the runner frees itself and nobody else
    // deletes it.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TthdTor::~TthdTor() {
    runners().removeOne(this);
}

int TthdTor::liveCount() {
    return static_cast<int>(runners().size());
}

bool TthdTor::waitForAll(std::chrono::milliseconds bound) {
    const QDeadlineTimer deadline(bound);
    while (!runners().isEmpty() && !deadline.hasExpired()) {
        // Deferred deletes are sent here explicitly, so runners whose thread has finished are
        // deleted and leave the list.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Running events also serves the blocking hand-overs a runner waits on; without this, a
        // runner stuck in emit output could never finish.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(1);
    }
    return runners().isEmpty();
}

void TthdTor::run() {
    const auto pipe = ChildProcess::createPipe();
    const int config = ChildProcess::sealedMemoryFile("tor-private-config", m_privateConfig);
    // From here the config exists only in the sealed file, so the runner's copy is cleared at
    // once.
    m_privateConfig.clear();
    if (!pipe || config < 0) {
        if (pipe) {
            ::close(pipe->readFd);
            ::close(pipe->writeFd);
        }
        if (config >= 0)
            ::close(config);
        const QString message = QStringLiteral("Error On CreatePipe() !");
        emit failed(message);
        // ended follows failed even here, so the receiver always learns that this attempt's output
        // is over.
        emit ended(QString(), message);
        return;
    }

    ChildProcess::Options options;
    options.outputFd = pipe->writeFd;
    options.newProcessGroup = true;
    options.detached = false;
    options.descriptor3 = config;
    // Started from this thread, which lives as long as Tor's output: Tor also ends when the
    // application does, even if it dies too suddenly to stop it.
    options.endWithStarter = true;
    QString error;
    const auto pid =
        ChildProcess::start(Ansi::fromUnicode(QStringLiteral("tor ") + m_strTorArgs), options, &error);
    // From here on only Tor holds the write end, so the read ends when Tor's output does.
    ::close(pipe->writeFd);
    ::close(config);
    if (!pid) {
        ::close(pipe->readFd);
        m_strOutput = QStringLiteral("Tor startup failed !");
        emit output(m_strOutput);
        emit ended(QString(), error);
        return;
    }
    emit started(*pid);

    Bootstrap::LastWarning warning;
    std::array<char, BufferSize> buffer;
    for (;;) {
        // The buffer is zeroed on each pass because the chunk below is read as a zero-terminated
        // string.
        buffer.fill('\0');
        // One byte less than the buffer, so the text always ends in a zero byte.
        if (readRetrying(pipe->readFd, buffer.data(), BufferSize - 1) <= 0)
            break;
        m_strOutput = Ansi::toUnicode(QByteArray(buffer.data()));
        warning.feed(m_strOutput);
        emit output(m_strOutput);
        // ShowConnected is called during the hand-over of this chunk, so the flag is already set
        // when emit returns.
        if (m_bConnected)
            break;
        QThread::yieldCurrentThread();
    }
    if (m_bConnected) {
        ssize_t n;
        // After connecting, the full buffer is used with the explicit length n, and only the
        // warning tracker sees the text.
        while ((n = readRetrying(pipe->readFd, buffer.data(), BufferSize)) > 0)
            warning.feed(Ansi::toUnicode(QByteArray(buffer.data(), n)));
    }
    ::close(pipe->readFd);
    // An empty startError marks a normal end of output rather than a failed start.
    emit ended(warning.line(), QString());
}

void TthdTor::ShowConnected() {
    m_bConnected = true;
}
