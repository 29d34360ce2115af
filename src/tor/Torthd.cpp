#include "Torthd.h"

#include "AnsiCodec.h"
#include "BootstrapMonitor.h"
#include "BootstrapView.h"
#include "ChildProcess.h"
#include "Messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <array>
#include <cerrno>
#include <unistd.h>

namespace {

QList<TthdTor*>& runners()
{
    static QList<TthdTor*> list;
    return list;
}

ssize_t readRetrying(int fd, char* buffer, size_t size)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

TthdTor::TthdTor(bool createSuspended, const QString& torArgs, BootstrapView* view)
    : m_strTorArgs(torArgs)
    , m_view(view)
{
    runners().append(this);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    if (!createSuspended)
        start();
}

TthdTor::~TthdTor()
{
    runners().removeOne(this);
}

int TthdTor::liveCount()
{
    return static_cast<int>(runners().size());
}

void TthdTor::forgetView(BootstrapView* view)
{
    for (TthdTor* runner : std::as_const(runners())) {
        if (runner->m_view == view)
            runner->m_view = nullptr;
    }
}

bool TthdTor::waitForAll(std::chrono::milliseconds bound)
{
    const QDeadlineTimer deadline(bound);
    while (!runners().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(1);
    }
    return runners().isEmpty();
}

void TthdTor::handOver()
{
    QMetaObject::invokeMethod(this, &TthdTor::HandleTorOutput, Qt::BlockingQueuedConnection);
}

void TthdTor::run()
{
    const auto pipe = ChildProcess::createPipe();
    if (!pipe) {
        QMetaObject::invokeMethod(
            qApp, [] { Messages::error(QStringLiteral("Error On CreatePipe() !")); }, Qt::QueuedConnection);
        return;
    }

    ChildProcess::Options options;
    options.outputFd = pipe->writeFd;
    options.newProcessGroup = true;
    const bool started =
        ChildProcess::start(Ansi::fromUnicode(QStringLiteral("tor ") + m_strTorArgs), options).has_value();
    // From here on only Tor holds the write end, so the read ends when Tor's output does.
    ::close(pipe->writeFd);
    if (!started) {
        ::close(pipe->readFd);
        m_strOutput = QStringLiteral("Tor startup failed !");
        handOver();
        return;
    }

    std::array<char, BufferSize> buffer;
    for (;;) {
        buffer.fill('\0');
        // One byte less than the buffer, so the text always ends in a zero byte.
        if (readRetrying(pipe->readFd, buffer.data(), BufferSize - 1) <= 0)
            break;
        m_strOutput = Ansi::toUnicode(QByteArray(buffer.data()));
        handOver();
        if (m_bConnected)
            break;
        QThread::yieldCurrentThread();
    }
    if (m_bConnected) {
        while (readRetrying(pipe->readFd, buffer.data(), BufferSize) > 0) {
        }
    }
    ::close(pipe->readFd);
}

void TthdTor::HandleTorOutput()
{
    if (!m_view)
        return;
    m_view->appendLog(Bootstrap::Separator);
    m_view->appendLog(m_strOutput);
    const Bootstrap::Reading reading = Bootstrap::readChunk(m_strOutput);
    if (reading.connected) {
        ShowConnected();
        return;
    }
    if (reading.status)
        m_view->setStatusText(*reading.status);
    if (reading.progress)
        m_view->setProgress(*reading.progress);
}

void TthdTor::ShowConnected()
{
    m_view->showConnected();
    m_bConnected = true;
}
