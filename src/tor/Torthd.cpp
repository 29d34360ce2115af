#include "Torthd.h"

#include "AnsiCodec.h"
#include "BootstrapMonitor.h"
#include "BootstrapView.h"
#include "ChildProcess.h"
#include "Messages.h"
#include "TorWarnings.h"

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

TthdTor::TthdTor(bool createSuspended, const QString& torArgs, const QByteArray& privateConfig,
                 quint64 attempt, BootstrapView* view)
    : m_strTorArgs(torArgs)
    , m_privateConfig(privateConfig)
    , m_attempt(attempt)
    , m_view(view) {
    runners().append(this);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    if (!createSuspended)
        start();
}

TthdTor::~TthdTor() {
    runners().removeOne(this);
}

int TthdTor::liveCount() {
    return static_cast<int>(runners().size());
}

void TthdTor::forgetView(BootstrapView* view) {
    for (TthdTor* runner : std::as_const(runners())) {
        if (runner->m_view == view)
            runner->m_view = nullptr;
    }
}

bool TthdTor::waitForAll(std::chrono::milliseconds bound) {
    const QDeadlineTimer deadline(bound);
    while (!runners().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(1);
    }
    return runners().isEmpty();
}

void TthdTor::handOver() {
    QMetaObject::invokeMethod(this, &TthdTor::HandleTorOutput, Qt::BlockingQueuedConnection);
}

void TthdTor::reportStarted(qint64 pid) {
    QMetaObject::invokeMethod(
        this,
        [this, pid] {
            if (m_view)
                m_view->torStarted(m_attempt, pid);
        },
        Qt::BlockingQueuedConnection);
}

void TthdTor::reportEnded(const QString& lastWarning, const QString& startError) {
    QMetaObject::invokeMethod(
        this,
        [this, lastWarning, startError] {
            if (m_view)
                m_view->torOutputEnded(m_attempt, lastWarning, startError);
        },
        Qt::BlockingQueuedConnection);
}

void TthdTor::run() {
    const auto pipe = ChildProcess::createPipe();
    const int config = ChildProcess::sealedMemoryFile("tor-private-config", m_privateConfig);
    m_privateConfig.clear();
    if (!pipe || config < 0) {
        if (pipe) {
            ::close(pipe->readFd);
            ::close(pipe->writeFd);
        }
        if (config >= 0)
            ::close(config);
        QMetaObject::invokeMethod(
            qApp, [] { Messages::error(QStringLiteral("Error On CreatePipe() !")); }, Qt::QueuedConnection);
        reportEnded(QString(), QStringLiteral("Error On CreatePipe() !"));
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
        handOver();
        reportEnded(QString(), error);
        return;
    }
    reportStarted(*pid);

    Bootstrap::LastWarning warning;
    std::array<char, BufferSize> buffer;
    for (;;) {
        buffer.fill('\0');
        // One byte less than the buffer, so the text always ends in a zero byte.
        if (readRetrying(pipe->readFd, buffer.data(), BufferSize - 1) <= 0)
            break;
        m_strOutput = Ansi::toUnicode(QByteArray(buffer.data()));
        warning.feed(m_strOutput);
        handOver();
        if (m_bConnected)
            break;
        QThread::yieldCurrentThread();
    }
    if (m_bConnected) {
        ssize_t n;
        while ((n = readRetrying(pipe->readFd, buffer.data(), BufferSize)) > 0)
            warning.feed(Ansi::toUnicode(QByteArray(buffer.data(), n)));
    }
    ::close(pipe->readFd);
    reportEnded(warning.line(), QString());
}

void TthdTor::HandleTorOutput() {
    if (!m_view)
        return;
    m_view->appendLog(Bootstrap::Separator);
    m_view->appendLog(m_strOutput);
    // Output of an attempt that is over is kept in the log, but the window no longer follows it.
    if (!m_view->isCurrentAttempt(m_attempt))
        return;
    const Bootstrap::Reading reading = Bootstrap::readChunk(m_strOutput);
    if (reading.connected) {
        ShowConnected();
        return;
    }
    if (reading.status)
        m_view->setStatusText(*reading.status);
    if (reading.progress)
        m_view->setProgress(*reading.progress);
    if (m_view->usesBridges()) {
        if (const auto words = TorWarnings::firstInChunk(m_strOutput))
            m_view->setStatusText(*words);
    }
}

void TthdTor::ShowConnected() {
    m_view->showConnected();
    m_bConnected = true;
}
