/*
 * Turns one reading of the settings into the argument text for Tor and, when an NTLM domain is
 * set, for the NTLM proxy. readSnapshot fills the Snapshot and decodes the password; resolveParent
 * picks the parent proxy's address and port from that snapshot; compose then appends exit-country
 * and parent-proxy options to Tor's fixed arguments. connectTimeoutMs and httpProxyOptions depend
 * on nothing but their arguments.
 */
#include "StartCommand.h"

#include "CommaList.h"
#include "Password.h"
#include "Settings.h"

namespace StartCommand {

namespace {

// "{cn},{hk},{mo}" is excluded always; everything after the data folder up to the exit countries.
const QString TorFirst = QStringLiteral("-f dummy --AvoidDiskWrites 1 --DataDirectory \"");
// TorFirst ends with an opening quote and TorSecond starts with the closing one, so the data
// folder sits between them quoted even when its path holds blanks.
const QString TorSecond =
    QStringLiteral("\" --SocksListenAddress 127.0.0.1 GeoIPFile geoip ExcludeNodes \"{cn},{hk},{mo}\" ");

} // namespace

bool readSnapshot(const Settings& settings, Snapshot* s, QString* error)
{
    s->address = settings.readText(Key::Address, QString());
    s->port = settings.readInteger(Key::Port, 0);
    s->scriptUrl = settings.readText(Key::ScriptURL, QString());
    s->username = settings.readText(Key::Username, QString());
    const QString stored = settings.readText(Key::Password, QString());
    s->domain = settings.readText(Key::Domain, QString());
    s->noProxy = settings.readBoolean(Key::NoProxy, true);
    s->manualProxy = settings.readBoolean(Key::ManualProxy, false);
    s->scriptMode = settings.readBoolean(Key::ScriptMode, false);
    s->auth = settings.readBoolean(Key::Auth, false);
    s->timeOut = settings.readInteger(Key::TimeOut, 300);
    s->random = settings.readBoolean(Key::Random, true);
    s->country = settings.readText(Key::Country, QStringLiteral("US"));

    // An undecodable password fails the whole read, though every other field has already been
    // written into *s.
    const std::optional<QString> password = DecodePassword(stored);
    if (!password) {
        *error = QStringLiteral("The stored parent proxy password cannot be read. "
                                "Please enter it again in Parent Proxy Settings.");
        return false;
    }
    s->password = *password;
    return true;
}

int connectTimeoutMs(int timeOut)
{
    // 2147483 * 1000 = 2147483000 stays under INT_MAX 2147483647; 2147484 would overflow, so it
    // and anything larger become 300, giving 300000.
    constexpr int MaxSeconds = 2147483; // the most whose milliseconds still fit an int
    if (timeOut < 0 || timeOut > MaxSeconds)
        timeOut = 300;
    return timeOut * 1000;
}

QString exitNodeList(const QStringList& countries)
{
    QStringList braced;
    // Each item is braced before JoinCommaList joins them, so "US" becomes "{US}".
    for (const QString& country : countries)
        braced << u'{' + country + u'}';
    return JoinCommaList(braced);
}

QString dataFolder(const QString& workPath)
{
    return workPath + QStringLiteral("/cache");
}

ParentProxy resolveParent(const Snapshot& s, const ScriptLookup& lookup)
{
    ParentProxy parent;
    // With noProxy set, the manual and script flags are not looked at and both texts stay empty.
    if (s.noProxy)
        return parent;
    if (s.manualProxy) {
        parent.address = s.address;
        parent.port = QString::number(s.port);
    } else if (s.scriptMode) {
        // The lookup writes straight into the result; when neither manual nor script mode is set,
        // address and port stay empty.
        lookup(s.scriptUrl, parent.address, parent.port);
    }
    return parent;
}

Commands compose(const Snapshot& s, const QString& dataFolder, const ParentProxy& proxy)
{
    Commands commands;
    QString& t = commands.torArgs;
    t = TorFirst + dataFolder + TorSecond;

    const QStringList countries = SplitCommaList(s.country);
    // Exits are restricted only when random is off and the list is not empty; "US,DE" then adds
    // "StrictExitNodes 1 ExitNodes " followed by the braced list.
    if (!s.random && !countries.isEmpty())
        t += QStringLiteral("StrictExitNodes 1 ExitNodes ") + exitNodeList(countries) + u' ';

    // Without a parent proxy Tor gets no proxy options at all.
    if (s.noProxy)
        return commands;
    const QString parent = proxy.address + u':' + proxy.port;
    const QString login = s.username + u':' + s.password;
    // Without auth the parent goes to both HTTP and HTTPS options; auth with no domain also passes
    // the login as authenticator for each.
    if (!s.auth) {
        t += QStringLiteral("--HTTPProxy ") + parent + u' ' + QStringLiteral("--HTTPSProxy ") + parent + u' ';
    } else if (s.domain.isEmpty()) {
        t += QStringLiteral("--HTTPProxy ") + parent + u' ' + QStringLiteral("--HTTPProxyAuthenticator ") +
             login + u' ' + QStringLiteral("--HTTPSProxy ") + parent + u' ' +
             QStringLiteral("--HTTPSProxyAuthenticator ") + login + u' ';
    } else {
        // With a domain Tor talks to the local proxy on port 4114, and the real parent, domain and
        // login go to that proxy in ntlmArgs instead.
        t += QStringLiteral("--HTTPProxy 127.0.0.1:4114 ") + QStringLiteral("--HTTPSProxy 127.0.0.1:4114");
        commands.ntlmArgs = QStringLiteral("-d ") + s.domain + QStringLiteral(" -l 4114 ") +
                            QStringLiteral(" -p ") + s.password + QStringLiteral(" -u ") + s.username + u' ' +
                            parent;
        commands.useNtlm = true;
    }
    return commands;
}

QString httpProxyOptions()
{
    // Built once on the first call; every call joins the same items with single blanks.
    static const QStringList items = {
        QStringLiteral("--"),
        QStringLiteral("proxyAddress=\"127.0.0.1\""),
        QStringLiteral("proxyPort=6006"),
        QStringLiteral("allowedClients=127.0.0.1"),
        QStringLiteral("allowedPorts=1-65535"),
        QStringLiteral("proxyName=\"localhost\""),
        QStringLiteral("cacheIsShared=false"),
        QStringLiteral("socksParentProxy=\"localhost:9050\""),
        QStringLiteral("socksProxyType=socks5"),
        QStringLiteral("chunkHighMark=33554432"),
        QStringLiteral("diskCacheRoot=\"\""),
        QStringLiteral("localDocumentRoot=\"\""),
        QStringLiteral("disableLocalInterface=true"),
        QStringLiteral("disableConfiguration=true"),
        QStringLiteral("censoredHeaders=from,accept-language,x-pad,link"),
        QStringLiteral("censorReferer=maybe"),
        QStringLiteral("maxConnectionAge=5m"),
        QStringLiteral("maxConnectionRequests=120"),
        QStringLiteral("serverMaxSlots=8"),
        QStringLiteral("serverSlots=2"),
        QStringLiteral("tunnelAllowedPorts=1-65535"),
    };
    return items.join(u' ');
}

} // namespace StartCommand
