#pragma once

#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringView>
#include <QVariantMap>
#include <functional>

class QJSEngine;

// shExpMatch: the whole text against a shell expression where "*" is any run of characters (UTF-16
// units), "?" exactly one, and every other character itself. Linear in each, so a hostile pattern
// cannot make it backtrack.
bool shellExpressionMatches(QStringView text, QStringView pattern);

// The helper functions a proxy auto-config script may call (isPlainHostName, dnsDomainIs,
// localHostOrDomainIs, isResolvable, isInNet, dnsResolve, myIpAddress, dnsDomainLevels, shExpMatch,
// weekdayRange, dateRange, timeRange, convert_addr, alert), with the classic Netscape meanings.
// Most are JavaScript; this object supplies what JavaScript cannot know: names, addresses and the
// time. It must live in the thread that runs the engine.
//
// The range functions are inclusive at their own precision (timeRange(9, 17) holds until 17:59:59)
// and wrap around when the first bound is later than the second (weekdayRange("FRI", "MON"),
// timeRange(22, 6)). Wrong arguments make them false rather than throw.
class PacFunctions : public QObject {
    Q_OBJECT
public:
    // The current time; local fields are read in the time's own zone, "GMT" fields in UTC.
    using Clock = std::function<QDateTime()>;

    explicit PacFunctions(Clock clock = {}, QObject* parent = nullptr);

    // Defines the helpers in the engine's global object. False if the engine refused them.
    bool install(QJSEngine& engine);

    // Name lookups give up (no address) when the deadline passes, so a dead name server cannot hold
    // the script past its time limit.
    void setResolveDeadline(QDeadlineTimer deadline) { m_resolveDeadline = deadline; }

    // For the JavaScript side only.
    Q_INVOKABLE QString resolve(const QString& host) const;
    Q_INVOKABLE QString localAddress() const;
    Q_INVOKABLE bool shellExpressionMatch(const QString& text, const QString& pattern) const;
    Q_INVOKABLE QVariantMap now(bool gmt) const;

private:
    Clock m_clock;
    QDeadlineTimer m_resolveDeadline = QDeadlineTimer::Forever;
};
