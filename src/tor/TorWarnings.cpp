/*
 * Maps Tor's warning lines about bridges, pluggable transports and the parent proxy to short
 * sentences. rules holds an ordered table of patterns, each paired with a function that builds the
 * sentence from its captures. plainWords tries them in order on a [warn] line, and the first match
 * wins. firstInChunk and statusOfChunk apply this to a chunk of output for the status line.
 * exitReason applies it to the last warning when Tor exits and falls back to the raw message.
 */
#include "TorWarnings.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace TorWarnings {

namespace {

// The program's name from the path Tor quotes; empty when Tor has none ("N/A").
QString programName(const QString& path) {
    // QFileInfo keeps only the last path component, so a quoted path ending in /obfs4proxy gives
    // obfs4proxy.
    return path == u"N/A" ? QString() : QFileInfo(path).fileName();
}

QString transportProgram(const QString& path) {
    const QString name = programName(path);
    return name.isEmpty() ? QStringLiteral("A bridge transport program")
                          : QStringLiteral("The bridge transport program %1").arg(name);
}

// "Bridge 192.0.2.7:443", or "A bridge" when Tor scrubbed the address; in lower case inside a sentence.
QString bridge(const QString& address, bool first = true) {
    // Any address containing "scrubbed" is replaced by the general wording, so the bracketed
    // placeholder never appears in a sentence.
    if (address.contains(u"scrubbed"))
        return first ? QStringLiteral("A bridge") : QStringLiteral("a bridge");
    return (first ? QStringLiteral("Bridge %1") : QStringLiteral("bridge %1")).arg(address);
}

struct Rule {
    QRegularExpression pattern;
    // This is a plain function pointer, which works because the lambdas in the table capture
    // nothing.
    QString (*words)(const QRegularExpressionMatch& m);
};

QString cap(const QRegularExpressionMatch& m, int n) {
    return m.captured(n).trimmed();
}

const QList<Rule>& rules() {
    // Built on the first call and reused afterwards, so each pattern is compiled only once.
    static const QList<Rule> list = {
        {QRegularExpression(QStringLiteral(
             R"re(Managed proxy "([^"]*)" having PID \d+ terminated with status code (-?\d+))re")),
         [](const QRegularExpressionMatch& m) {
             // The status may be negative, hence -?. A status code of -1 gives "... stopped
             // (status -1).".
             return QStringLiteral("%1 stopped (status %2).").arg(transportProgram(cap(m, 1)), cap(m, 2));
         }},
        {QRegularExpression(QStringLiteral(R"re(Managed proxy at '([^']*)' died in state)re")),
         [](const QRegularExpressionMatch& m) {
             return QStringLiteral("%1 stopped.").arg(transportProgram(cap(m, 1)));
         }},
        {QRegularExpression(QStringLiteral(
             R"re((?:Could not launch managed proxy executable at|Managed proxy at) '([^']*)'(?: \(| failed at launch))re")),
         [](const QRegularExpressionMatch& m) {
             // Covers both a failed exec, where the path is followed by " (", and a failure
             // reported at launch.
             return QStringLiteral("%1 could not be started.").arg(transportProgram(cap(m, 1)));
         }},
        {QRegularExpression(QStringLiteral(
             R"re(Managed proxy failed to configure the pluggable transport's outgoing proxy\. \((.*)\))re")),
         [](const QRegularExpressionMatch& m) {
             // The greedy (.*) runs to the last closing parenthesis, so a reason with its own
             // parentheses stays whole.
             return QStringLiteral("The bridge transport cannot use the parent proxy (%1).").arg(cap(m, 1));
         }},
        {QRegularExpression(
             QStringLiteral(R"re(Managed proxy at '([^']*)' failed the configuration protocol)re")),
         [](const QRegularExpressionMatch& m) {
             return QStringLiteral("%1 failed to set up.").arg(transportProgram(cap(m, 1)));
         }},
        {QRegularExpression(QStringLiteral(
             R"re(Can't use bridge at (\S+): there is no configured transport called "([^"]*)")re")),
         [](const QRegularExpressionMatch& m) {
             // The second capture is the transport name Tor quotes, such as obfs4.
             return QStringLiteral("%1 is not used: its %2 transport is not running.")
                 .arg(bridge(cap(m, 1)), cap(m, 2));
         }},
        {QRegularExpression(QStringLiteral(R"re(Not using bridge at (\S+): it is in ExcludeNodes)re")),
         [](const QRegularExpressionMatch& m) {
             return QStringLiteral("%1 is not used: it lies in an excluded country (cn, hk, mo).")
                 .arg(bridge(cap(m, 1)));
         }},
        {QRegularExpression(QStringLiteral(
             R"re(unable to connect OR connection \(handshaking \(proxy\)\) with (\S+) .*\("([^"]*)"\))re")),
         [](const QRegularExpressionMatch& m) {
             // bridge(..., false) gives the lower-case form, because the address sits inside the
             // sentence.
             return QStringLiteral("The transport cannot reach %1 (%2).")
                 .arg(bridge(cap(m, 1), false), cap(m, 2));
         }},
        {QRegularExpression(QStringLiteral(
             R"re(Problem bootstrapping\. Stuck at .*\(([^;()]*);[^()]*; host \S+ at (\S+)\))re")),
         [](const QRegularExpressionMatch& m) {
             // The greedy .* backs up to the last '(' followed by text before a ';'. For the
             // stuck-bootstrap line in the tests, that gives "Connection refused", and capture 2
             // is the address after "at", without the closing parenthesis.
             return QStringLiteral("%1 cannot be reached: %2.").arg(bridge(cap(m, 2)), cap(m, 1));
         }},
        {QRegularExpression(
             QStringLiteral(R"re(The connection to the HTTPS? proxy server at (\S+) just failed)re")),
         [](const QRegularExpressionMatch& m) {
             // HTTPS? matches the message for both HTTP and HTTPS proxies.
             return QStringLiteral("The parent proxy %1 cannot be reached.").arg(cap(m, 1));
         }},
        {QRegularExpression(QStringLiteral(R"re(proxy sent back an unexpected status code 407)re")),
         [](const QRegularExpressionMatch&) {
             // 407 is HTTP's Proxy Authentication Required status.
             return QStringLiteral("The parent proxy refused the login.");
         }},
    };
    return list;
}

} // namespace

std::optional<QString> plainWords(const QString& line) {
    // Lines without "[warn]" are skipped before any pattern is tried, so notices and [err] lines
    // never get plain words.
    if (!line.contains(u"[warn]"))
        return std::nullopt;
    for (const Rule& rule : rules()) {
        const QRegularExpressionMatch match = rule.pattern.match(line);
        if (match.hasMatch())
            return rule.words(match);
    }
    return std::nullopt;
}

std::optional<QString> firstInChunk(const QString& chunk) {
    // The first line with plain words wins, even if later lines also match.
    for (const QString& line : chunk.split(u'\n')) {
        if (auto words = plainWords(line))
            return words;
    }
    return std::nullopt;
}

std::optional<QString> statusOfChunk(const QString& chunk, bool usesBridges) {
    // Without bridges nothing is returned, whatever the chunk holds.
    return usesBridges ? firstInChunk(chunk) : std::nullopt;
}

QString exitReason(const QString& lastWarning, bool usesBridges) {
    const auto words = usesBridges ? plainWords(lastWarning) : std::nullopt;
    // The fallback is the text after "] ". For "[warn] Bad thing", indexOf returns 5 and mid(7)
    // gives "Bad thing". With no ']', indexOf returns -1 and mid(1) drops only the first
    // character.
    return words.value_or(lastWarning.mid(lastWarning.indexOf(u']') + 2));
}

} // namespace TorWarnings
