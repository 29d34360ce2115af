/*
 * Finds the proxy that a proxy auto-config file chooses for ProxyScriptDestination. fetch
 * downloads the script with no proxy, no cookies and no cache, capped in size and time. run hands
 * the script to a fresh copy of this executable and reads back one result frame. LookUpProxyScript
 * turns the answer into direct, an address and port, or an error text. Each failing step stores
 * its message through fail() and returns nothing, so callers read errorText() after a nullopt. A
 * file-wide flag allows only one findProxy at a time.
 */
#include "ProxyScript.h"

#include "PacAnswer.h"
#include "PacChild.h"
#include "PacEvaluation.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <memory>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcProxyScript, "brackenfold.proxyscript")

namespace {

// The agent name the lookup introduces itself with.
const QByteArray AgentName = QByteArrayLiteral("WinHTTP Example/1.0");

// How long a killed process that ran the script may take to go.
constexpr int KillMilliseconds = 5000;

// A lookup runs nested event loops; one started from an event inside them would run inside the first.
bool g_lookupRunning = false;

// Strict UTF-8 is tried first. Any invalid byte makes the whole script read as Latin-1, which
// accepts every byte.
QString decodeScript(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // Older scripts are often saved in a Latin-1 code page.
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

ProxyScript::ProxyScript(ProxyScriptLimits limits, PacFunctions::Clock clock)
    : m_limits(limits)
    , m_clock(std::move(clock)) {}

std::optional<QString> ProxyScript::fail(const QString& error) {
    m_error = error;
    return std::nullopt;
}

std::optional<QString> ProxyScript::findProxy(const QString& scriptUrl) {
    if (g_lookupRunning)
        return fail(QStringLiteral("Another proxy script lookup is still running."));
    g_lookupRunning = true;
    // The guard clears the flag on every return, including after a failed fetch.
    const auto done = qScopeGuard([] { g_lookupRunning = false; });

    const auto script = fetch(scriptUrl);
    if (!script)
        return std::nullopt;
    // The script is asked about the fixed destination URL and its host, not about scriptUrl.
    return run(*script, ProxyScriptDestination, QUrl(ProxyScriptDestination).host());
}

std::optional<QString> ProxyScript::fetch(const QString& scriptUrl) {
    m_error.clear();
    const QString text = scriptUrl.trimmed();
    if (text.isEmpty())
        return fail(QStringLiteral("No script URL."));
    QUrl url(text);
    // Credentials are never sent, not even those written into the URL, nor shown in messages.
    url.setUserInfo(QString());
    // An invalid URL is shown as typed, since it has no parsed form to display.
    const QString shown = url.isValid() ? url.toDisplayString() : text;
    const QString scheme = url.scheme().toLower();
    // Relative URLs and other schemes are refused before any network access.
    if (!url.isValid() || url.isRelative() || (scheme != u"http" && scheme != u"https" && scheme != u"file"))
        return fail(QStringLiteral("The script URL %1 is not an http, https or file URL.").arg(shown));

    QNetworkAccessManager manager;
    // NoProxy overrides any application-wide proxy, so the request goes out directly.
    manager.setProxy(QNetworkProxy::NoProxy);
    // Redirects are followed at most 5 times, and never from https to http.
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(5);
    request.setHeader(QNetworkRequest::UserAgentHeader, AgentName);
    // Manual authentication reuse and cookie saving keep stored credentials out of the request and
    // leave this reply's cookies unsaved. AlwaysNetwork bypasses any cache.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QByteArray body;
    bool tooBig = false;
    bool timedOut = false;
    // This check runs twice: with the announced Content-Length when the headers arrive, and with
    // the running body size. Only the first overrun aborts. A missing header reads as 0 and never
    // trips it.
    const auto stopIfTooBig = [&](qint64 size) {
        if (size > m_limits.maxScriptBytes && !tooBig) {
            tooBig = true;
            reply->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged,
                     [&] { stopIfTooBig(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
        if (tooBig)
            return;
        // Reads at most one byte past the limit. With maxScriptBytes at 1000, the body never holds
        // more than 1001 bytes, and 1001 proves the overrun.
        body += reply->read(m_limits.maxScriptBytes + 1 - body.size());
        stopIfTooBig(body.size());
    });

    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        timedOut = true;
        reply->abort();
    });
    // A reply that has already finished needs no wait. Otherwise the timer bounds the whole fetch,
    // redirects included.
    if (!reply->isFinished()) {
        limit.start(m_limits.fetchMilliseconds);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    limit.stop();
    // The application quitting ends every event loop of its thread, this one included.
    if (!reply->isFinished()) {
        reply->abort();
        return fail(QStringLiteral("The fetch of %1 was cut short: the application is quitting.").arg(shown));
    }

    // One pass of arg() each: a URL may hold "%2" and the like.
    const QString limitText = QString::number(m_limits.maxScriptBytes);
    // These flags are checked before the network error, because abort() itself leaves an
    // operation-canceled error; tooBig and timedOut give the real cause.
    if (tooBig)
        return fail(QStringLiteral("The script at %1 is larger than %2 bytes.").arg(shown, limitText));
    if (timedOut)
        return fail(QStringLiteral("The script at %1 did not arrive within %2 ms.")
                        .arg(shown, QString::number(m_limits.fetchMilliseconds)));
    if (reply->error() != QNetworkReply::NoError)
        return fail(
            QStringLiteral("The script at %1 cannot be fetched: %2").arg(shown, reply->errorString()));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // File URLs carry no status attribute, so only HTTP replies are judged by it. A status outside
    // 200 to 299 that remains after redirects counts as a failure.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return fail(QStringLiteral("The script at %1 cannot be fetched: HTTP status %2.")
                        .arg(shown, QString::number(status.toInt())));
    // Reads the bytes still buffered when finished arrived. The same read of one byte past the
    // limit catches a body that outgrew the limit here.
    body += reply->read(m_limits.maxScriptBytes + 1 - body.size());
    if (body.size() > m_limits.maxScriptBytes)
        return fail(QStringLiteral("The script at %1 is larger than %2 bytes.").arg(shown, limitText));
    return decodeScript(body);
}

std::optional<QString> ProxyScript::run(const QString& script, const QString& url, const QString& host) {
    m_error.clear();
    // The clock, when set, is read once here and frozen for the child's whole run.
    PacRequest request{script, url, host, m_limits.runMilliseconds, m_clock ? m_clock() : QDateTime()};

    // The script runs in a process of its own: neither the engine's interrupt nor a thread can stop a
    // regular expression that backtracks for minutes, or memory that grows without end; a kill can.
    QProcess child;
    // The executable started again with the marker argument runs in its child mode and never
    // reaches main().
    child.setProgram(QString::fromLatin1(PacChild::Program));
    child.setArguments({QString::fromLatin1(PacChild::Argument)});
    // The child's error output is discarded; only the frame on its standard output is read.
    child.setStandardErrorFile(QProcess::nullDevice());
    const pid_t parent = ::getpid();
    // The run time is cut to whole seconds and 2 are added: 5000 ms gives 7 s of CPU, more than
    // the watchdog's wall-clock limit.
    const rlim_t cpuSeconds = static_cast<rlim_t>(m_limits.runMilliseconds) / 1000 + 2;
    // The modifier runs in the forked child before exec. It gets this process's pid so the child
    // can tell whether its parent has already gone.
    child.setChildProcessModifier([parent, cpuSeconds] { PacChild::limitBeforeExec(parent, cpuSeconds); });

    QByteArray output;
    bool tooMuch = false;
    bool timedOut = false;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
        // This is the same read of one byte past the limit as in fetch. At most MaxResultBytes + 1
        // bytes are kept, and reaching that kills the child.
        output += child.read(PacEvaluation::MaxResultBytes + 1 - output.size());
        if (output.size() > PacEvaluation::MaxResultBytes && !tooMuch) {
            tooMuch = true;
            child.kill();
        }
    });
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // A coarse timer may fire 5 % late: a quarter of a second more of a runaway script.
    watchdog.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        child.kill();
    });
    // Only FailedToStart ends the loop here, since finished is not emitted for a process that
    // never started. A crash still arrives through finished.
    QObject::connect(&child, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    // Written while the process starts, so nothing here waits outside the event loop.
    child.start(QIODevice::ReadWrite);
    child.write(PacEvaluation::encodeRequest(request));
    // Closing the write channel gives the child end-of-file once the buffered frame is delivered;
    // the child's request reader stops only there.
    child.closeWriteChannel();
    // Starting the watchdog after the write means its limit covers both the child's startup and
    // the run.
    watchdog.start(m_limits.runMilliseconds);
    // A process that has already failed to start would leave the loop waiting for a finished
    // signal that never comes.
    if (child.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    watchdog.stop();
    if (child.error() == QProcess::FailedToStart)
        return fail(QStringLiteral("The proxy script cannot be run: %1").arg(child.errorString()));
    // The loop also ends when the application quits; the script must not keep the exit waiting.
    const bool quitting = child.state() != QProcess::NotRunning;
    if (quitting) {
        child.kill();
        // The wait is bounded, so the application's exit is held at most KillMilliseconds.
        child.waitForFinished(KillMilliseconds);
        return fail(QStringLiteral("The proxy script was stopped: the application is quitting."));
    }
    // Collects output still buffered after finished, under the same cap.
    output += child.read(PacEvaluation::MaxResultBytes + 1 - output.size());

    // The CPU limit ends the child with SIGXCPU. That is read here as a CrashExit with SIGXCPU as
    // the code, and counts as running out of time, the same as the watchdog.
    const bool outOfTime = child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGXCPU;
    // Time is checked before the other causes, because the watchdog's kill() also leaves a
    // CrashExit that would otherwise read as a crash.
    if (timedOut || outOfTime)
        return fail(QStringLiteral("The proxy script ran longer than %1 ms and was stopped.")
                        .arg(m_limits.runMilliseconds));
    if (tooMuch)
        return fail(QStringLiteral("The proxy script's run answered more than %1 bytes.")
                        .arg(PacEvaluation::MaxResultBytes));
    // Any remaining signal death or nonzero exit falls here; MemoryBytes >> 20 prints as 256.
    if (child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0)
        return fail(
            QStringLiteral("The proxy script's run ended abnormally: it crashed or used more than its "
                           "%1 MB of memory.")
                .arg(PacChild::MemoryBytes >> 20));
    // Even exit status 0 needs exactly one well-formed frame. A script error arrives as an E frame
    // and becomes m_error.
    const auto result = PacEvaluation::decodeResult(output);
    if (!result)
        return fail(QStringLiteral("The proxy script's run gave an answer that cannot be read."));
    if (result->answer)
        return result->answer;
    return fail(result->error);
}

ProxyScriptAnswer LookUpProxyScript(const QString& scriptUrl, const ProxyScriptLimits& limits) {
    ProxyScriptAnswer result;
    ProxyScript lookup(limits);
    const auto answer = lookup.findProxy(scriptUrl);
    if (!answer) {
        result.error = lookup.errorText();
        return result;
    }
    const PacChoice choice = choosePacProxy(*answer);
    switch (choice.kind) {
    case PacChoice::Kind::Direct:
        result.kind = ProxyScriptAnswer::Kind::Direct;
        return result;
    case PacChoice::Kind::Proxy:
        // "a:3128" gives address a and port 3128. "a" has no port and becomes an error instead.
        if (splitProxyString(choice.proxy, result.address, result.port)) {
            result.kind = ProxyScriptAnswer::Kind::Proxy;
            return result;
        }
        result.error =
            QStringLiteral("The proxy script chose %1, which has no usable port.").arg(choice.proxy);
        return result;
    case PacChoice::Kind::None:
        break;
    }
    // Only None reaches this point: an empty answer, or one with only SOCKS or unrecognized
    // entries.
    result.error =
        QStringLiteral("The proxy script answered \"%1\", which names no HTTP proxy.").arg(*answer);
    return result;
}

bool GetProxyFromScript(const QString& scriptUrl, QString& address, QString& port,
                        const ProxyScriptLimits& limits) {
    const ProxyScriptAnswer answer = LookUpProxyScript(scriptUrl, limits);
    switch (answer.kind) {
    case ProxyScriptAnswer::Kind::Proxy:
        address = answer.address;
        port = answer.port;
        return true;
    // Direct returns true with address and port left untouched, so the caller keeps whatever
    // values they held.
    case ProxyScriptAnswer::Kind::Direct:
        return true;
    case ProxyScriptAnswer::Kind::Failed:
        break;
    }
    // Only failures are logged, at info level under lcProxyScript, as the bare message text.
    qCInfo(lcProxyScript).noquote() << answer.error;
    return false;
}
