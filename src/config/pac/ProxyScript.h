#pragma once

#include "PacFunctions.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The destination the script is asked about. Nothing is ever fetched from it.
inline const QString ProxyScriptDestination = QStringLiteral("http://www.torproject.org/");

// How far a lookup may go.
struct ProxyScriptLimits {
    int fetchMilliseconds = 30000; // the whole download, redirects included
    int runMilliseconds = 5000;    // the script and its FindProxyForURL together
    qint64 maxScriptBytes = 1 << 20;
};

// One lookup's two steps: fetching the script and running it. Each call stands alone: its own
// network access (no proxy, no cookies or credentials kept) and its own JavaScript engine. Neither
// step sends credentials: a server that asks for them gets none and the fetch fails.
//
// The script runs in a process of its own (PacChild.h) with its CPU time and memory limited,
// killed when it outlives its time limit or when the application quits. Both steps wait in a local
// event loop that holds user input back until they are done, so the windows repaint and timers run
// meanwhile, but the user cannot start anything new. Events that are not user input (timers, tray
// menu actions arriving over D-Bus) are still handled; a lookup started from one of them fails at
// once.
class ProxyScript {
public:
    explicit ProxyScript(ProxyScriptLimits limits = {}, PacFunctions::Clock clock = {});

    // The answer of FindProxyForURL for ProxyScriptDestination, or nothing (see errorText()).
    std::optional<QString> findProxy(const QString& scriptUrl);

    // The script's text from an http, https or file URL.
    std::optional<QString> fetch(const QString& scriptUrl);

    // Runs the script, then FindProxyForURL(url, host); its answer if that is a text. The clock, if
    // any, is read once: the script sees that time throughout.
    std::optional<QString> run(const QString& script, const QString& url, const QString& host);

    // Why the last step gave nothing.
    QString errorText() const { return m_error; }

private:
    std::optional<QString> fail(const QString& error);

    ProxyScriptLimits m_limits;
    PacFunctions::Clock m_clock;
    QString m_error;
};

// What the proxy auto-config script at scriptUrl chose for ProxyScriptDestination (see PacAnswer.h
// for how its answer is read). Failed carries the reason in words: the script could not be fetched
// or run, it named no HTTP proxy, or the proxy it named has no usable port.
struct ProxyScriptAnswer {
    enum class Kind { Proxy, Direct, Failed };
    Kind kind = Kind::Failed;
    QString address;
    QString port;
    QString error;
};
ProxyScriptAnswer LookUpProxyScript(const QString& scriptUrl, const ProxyScriptLimits& limits = {});

// Asks the proxy auto-config script at scriptUrl which proxy it chooses for ProxyScriptDestination
// and splits the answer (see PacAnswer.h). True when the script answered: with a proxy, address and
// port are set from it; with a direct connection they are left as they are. False when there is no
// script URL or the script cannot be fetched or run, or names a proxy without a usable port; the
// outputs are then left as they are. Blocks the caller, but the windows keep repainting meanwhile.
bool GetProxyFromScript(const QString& scriptUrl, QString& address, QString& port,
                        const ProxyScriptLimits& limits = {});
