/*
 * Supplies the PAC helper functions to a QJSEngine. A JavaScript closure defines them on the
 * global object and keeps this object as its private native side. That native side is called only
 * for name resolution, the local address, shell-pattern matching and the clock. install must run
 * before the script is loaded. Each range function reads the clock once per call through now(),
 * which reports months 0 to 11 and weekdays 0 to 6 from Sunday, so the JavaScript tables index
 * them directly. dateRange compares bounds field by field in year, month, day order, using only
 * the fields the first bound names.
 */
#include "PacFunctions.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QJSEngine>
#include <QNetworkInterface>
#include <QTimer>

namespace {

// Called with the global object and the native side; defines the helpers as globals. The native
// side stays reachable only through this closure.
const char* const Helpers = R"JS(
(function (g, native) {
    var DAYS = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
    var MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

    function ipv4(text) {
        var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(String(text));
        if (m === null)
            return null;
        var bytes = [+m[1], +m[2], +m[3], +m[4]];
        for (var i = 0; i < 4; ++i)
            if (bytes[i] > 255)
                return null;
        return bytes;
    }

    function resolve(host) {
        var address = native.resolve(String(host));
        return address === '' ? null : address;
    }

    function integer(value) {
        if (typeof value === 'number')
            return value >= 0 && Math.floor(value) === value ? value : null;
        var text = String(value).trim();
        return /^\d{1,9}$/.test(text) ? parseInt(text, 10) : null;
    }

    // Arguments of a range function: the values, and the current time, in UTC if the last is "GMT".
    function rangeArguments(args) {
        var values = Array.prototype.slice.call(args);
        var gmt = values.length > 0 && values[values.length - 1] === 'GMT';
        if (gmt)
            values.pop();
        return { values: values, now: native.now(gmt) };
    }

    function within(value, first, last) {
        return first <= last ? first <= value && value <= last : value >= first || value <= last;
    }

    g.isPlainHostName = function (host) {
        return !/[.:]/.test(String(host));
    };

    g.dnsDomainIs = function (host, domain) {
        host = String(host);
        domain = String(domain);
        return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
    };

    g.localHostOrDomainIs = function (host, hostdom) {
        host = String(host);
        hostdom = String(hostdom);
        return host === hostdom || (host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0);
    };

    g.dnsResolve = function (host) {
        return resolve(host);
    };

    g.isResolvable = function (host) {
        return resolve(host) !== null;
    };

    g.myIpAddress = function () {
        return native.localAddress();
    };

    g.dnsDomainLevels = function (host) {
        return String(host).split('.').length - 1;
    };

    g.convert_addr = function (address) {
        var b = String(address).split('.');
        return (((b[0] & 255) << 24) | ((b[1] & 255) << 16) | ((b[2] & 255) << 8) | (b[3] & 255)) >>> 0;
    };

    g.isInNet = function (host, pattern, mask) {
        var address = ipv4(host);
        if (address === null) {
            var resolved = resolve(host);
            address = resolved === null ? null : ipv4(resolved);
        }
        var net = ipv4(pattern), bits = ipv4(mask);
        if (address === null || net === null || bits === null)
            return false;
        for (var i = 0; i < 4; ++i)
            if ((address[i] & bits[i]) !== (net[i] & bits[i]))
                return false;
        return true;
    };

    g.shExpMatch = function (text, pattern) {
        return native.shellExpressionMatch(String(text), String(pattern));
    };

    g.weekdayRange = function () {
        var a = rangeArguments(arguments);
        if (a.values.length < 1 || a.values.length > 2)
            return false;
        var first = DAYS.indexOf(String(a.values[0]).toUpperCase());
        var last = a.values.length === 2 ? DAYS.indexOf(String(a.values[1]).toUpperCase()) : first;
        return first >= 0 && last >= 0 && within(a.now.weekday, first, last);
    };

    // Each bound is a day (1-31), a month name, a year (above 31), or day and month, month and year,
    // or all three; both bounds name the same fields. Bounds compare by year, then month, then day.
    g.dateRange = function () {
        var a = rangeArguments(arguments), n = a.values.length;
        if (n !== 1 && n !== 2 && n !== 4 && n !== 6)
            return false;
        function bound(values) {
            var fields = {};
            for (var i = 0; i < values.length; ++i) {
                var month = MONTHS.indexOf(String(values[i]).toUpperCase());
                var number = integer(values[i]);
                var field = month >= 0 ? 'month' : number === null || number === 0 ? null
                          : number <= 31 ? 'day' : 'year';
                if (field === null || field in fields)
                    return null;
                fields[field] = month >= 0 ? month : number;
            }
            if ('day' in fields && 'year' in fields && !('month' in fields))
                return null;
            return fields;
        }
        var half = n === 1 ? 1 : n / 2;
        var first = bound(a.values.slice(0, half));
        var last = bound(n === 1 ? a.values : a.values.slice(half));
        if (first === null || last === null)
            return false;
        var order = ['year', 'month', 'day'].filter(function (f) { return f in first; });
        for (var i = 0; i < order.length; ++i)
            if (!(order[i] in last))
                return false;
        var today = { year: a.now.year, month: a.now.month, day: a.now.day };
        function compare(x, y) {
            for (var i = 0; i < order.length; ++i)
                if (x[order[i]] !== y[order[i]])
                    return x[order[i]] < y[order[i]] ? -1 : 1;
            return 0;
        }
        if (compare(first, last) <= 0)
            return compare(first, today) <= 0 && compare(today, last) <= 0;
        // A span like DEC to FEB wraps around the year's end; one that names years cannot.
        return !('year' in first) && (compare(today, first) >= 0 || compare(today, last) <= 0);
    };

    g.timeRange = function () {
        var a = rangeArguments(arguments), v = [];
        for (var i = 0; i < a.values.length; ++i) {
            v.push(integer(a.values[i]));
            if (v[i] === null)
                return false;
        }
        var first, last;
        switch (v.length) {
        case 1: first = v[0] * 3600; last = first + 3599; break;
        case 2: first = v[0] * 3600; last = v[1] * 3600 + 3599; break;
        case 4: first = v[0] * 3600 + v[1] * 60; last = v[2] * 3600 + v[3] * 60 + 59; break;
        case 6: first = v[0] * 3600 + v[1] * 60 + v[2]; last = v[3] * 3600 + v[4] * 60 + v[5]; break;
        default: return false;
        }
        return within(a.now.hour * 3600 + a.now.minute * 60 + a.now.second, first, last);
    };

    // Scripts written for browsers call alert() to trace themselves; there is nobody to show it to.
    g.alert = function () {};
})
)JS";

} // namespace

// Only a match of the whole text counts: "*.ab" fails on "x.ab.c", because text remains after the
// pattern is used up.
bool shellExpressionMatches(QStringView text, QStringView pattern) {
    // Greedy, remembering only the last star: a later star can match everything an earlier one could,
    // so going back further never finds a match the last one misses. At worst text × pattern steps.
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype star = -1;
    qsizetype resume = 0;
    // Example: "abXc" against "a*c". The a's match. The star sets star 1 and resume 1. 'c' then
    // fails against b and against X; each time resume grows by one and p returns to 2. At t 3 the
    // 'c' matches and the pattern ends, so the result is true.
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            // The star first matches nothing. resume marks where its match ends, so a later
            // mismatch can extend it.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star >= 0) {
            // On a mismatch after a star, the star takes one more character and the rest of the
            // pattern is retried from just after it.
            p = star + 1;
            t = ++resume;
        } else {
            // With no star to fall back on, a character before any star differs, so there can be
            // no match.
            return false;
        }
    }
    // Once the text is used up, only trailing stars may remain, since they match empty text: "ab*"
    // matches "ab", but "ab?" does not.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

PacFunctions::PacFunctions(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })) {}

bool PacFunctions::install(QJSEngine& engine) {
    // CppOwnership keeps the engine's garbage collector from deleting this object once it is
    // wrapped by newQObject below; the caller owns it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    QJSValue define = engine.evaluate(QString::fromLatin1(Helpers), QStringLiteral("pac-helpers.js"));
    // The helper text must evaluate to the closure; anything else means the engine could not
    // compile it.
    if (!define.isCallable())
        return false;
    const QJSValue result = define.call({engine.globalObject(), engine.newQObject(this)});
    // shExpMatch is defined after most of the other helpers, so finding it callable shows that the
    // closure ran through its definitions.
    return !result.isError() && engine.globalObject().property(QStringLiteral("shExpMatch")).isCallable();
}

QString PacFunctions::resolve(const QString& host) const {
    const QHostAddress literal(host);
    // A literal address is answered without a lookup. IPv4 text comes back as QHostAddress prints
    // it; an IPv6 literal gives empty text, which the JavaScript side turns into null.
    if (!literal.isNull())
        return literal.protocol() == QAbstractSocket::IPv4Protocol ? literal.toString() : QString();
    // Once the deadline has expired, every later lookup answers at once with no address instead of
    // waiting.
    if (host.isEmpty() || m_resolveDeadline.hasExpired())
        return {};

    // Asynchronous so the wait can end at the deadline; a literal address never gets here, because
    // the lookup would turn it into a reverse query.
    QEventLoop loop;
    QHostInfo info;
    bool answered = false;
    // answered guards against a result that arrives before the loop starts. The callback copies
    // the result and ends the wait.
    const int id = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo& result) {
        info = result;
        answered = true;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A Forever deadline starts no timer, so the wait ends only when an answer arrives or the loop
    // is told to quit.
    if (!m_resolveDeadline.isForever())
        limit.start(std::max<qint64>(1, m_resolveDeadline.remainingTime()));
    if (!answered)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!answered) {
        // Aborting the timed-out lookup stops its result from being delivered later.
        QHostInfo::abortHostLookup(id);
        return {};
    }
    // Takes the first IPv4 address in the order the resolver returned them. A name with only IPv6
    // addresses resolves to empty text, which is null in JavaScript.
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return {};
}

bool PacFunctions::shellExpressionMatch(const QString& text, const QString& pattern) const {
    return shellExpressionMatches(text, pattern);
}

QString PacFunctions::localAddress() const {
    // Takes the first IPv4 address of the first interface that is up and not loopback, in the
    // order Qt lists them. With none, it falls back to the loopback address, so myIpAddress always
    // gets a text.
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return entry.ip().toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

QVariantMap PacFunctions::now(bool gmt) const {
    // toUTC converts the instant for "GMT" ranges; otherwise the fields are read in the clock
    // time's own zone.
    const QDateTime time = gmt ? m_clock().toUTC() : m_clock();
    const QDate date = time.date();
    const QTime clock = time.time();
    // month - 1 and dayOfWeek % 7 give the 0-based indexes the JavaScript tables use. December
    // (12) becomes 11 for MONTHS, and Sunday (7) becomes 0 for DAYS.
    return {
        {QStringLiteral("year"), date.year()},
        {QStringLiteral("month"), date.month() - 1},
        {QStringLiteral("day"), date.day()},
        {QStringLiteral("weekday"), date.dayOfWeek() % 7}, // Qt counts Monday 1 to Sunday 7
        {QStringLiteral("hour"), clock.hour()},
        {QStringLiteral("minute"), clock.minute()},
        {QStringLiteral("second"), clock.second()},
    };
}
