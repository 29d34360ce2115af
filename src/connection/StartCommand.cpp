/*
 * Turns the settings one Start reads into checked values, and those into the command lines and
 * private torrc lines for Tor, Brknntlm and Brknhttp. readSnapshot fills a Snapshot.
 * exitCountryProblem, resolveParent and ntlmLoginProblem each return an empty text when their part
 * can be used, or else a sentence for the status line. compose builds Commands from the snapshot
 * and a resolved ParentProxy, and ntlmLoginProblem reads those Commands, so it runs after compose.
 * torrcQuoted escapes every value written into torrc lines here, both the proxy logins and the
 * control socket paths.
 */
#include "StartCommand.h"

#include "BridgeCommand.h"
#include "CommaList.h"
#include "CommandLine.h"
#include "Password.h"
#include "ProxyScript.h"
#include "Settings.h"

#include <QFile>

#include <algorithm>

namespace StartCommand {

namespace {

// Before the data folder, which stands in quotes; "{cn},{hk},{mo}" is excluded always; everything
// after the data folder up to the exit countries.
const QString TorFirst = QStringLiteral("-f dummy --AvoidDiskWrites 1 --DataDirectory ");
const QString TorSecond =
    QStringLiteral(" --SocksListenAddress 127.0.0.1 GeoIPFile geoip ExcludeNodes \"{cn},{hk},{mo}\" ");

} // namespace

// Every field is read before the password is decoded, so on a false return the snapshot already
// holds the new values except password, which keeps what it held.
bool readSnapshot(const Settings& settings, Snapshot* s, QString* error) {
    s->address = settings.readText(Key::Address);
    s->port = settings.readInteger(Key::Port);
    s->scriptUrl = settings.readText(Key::ScriptURL);
    s->username = settings.readText(Key::Username);
    const QString stored = settings.readText(Key::Password);
    s->domain = settings.readText(Key::Domain);
    s->noProxy = settings.readBoolean(Key::NoProxy);
    s->manualProxy = settings.readBoolean(Key::ManualProxy);
    s->scriptMode = settings.readBoolean(Key::ScriptMode);
    s->auth = settings.readBoolean(Key::Auth);
    s->timeOut = settings.readInteger(Key::TimeOut);
    s->random = settings.readBoolean(Key::Random);
    s->country = settings.readText(Key::Country);

    const std::optional<QString> password = DecodePassword(stored);
    if (!password) {
        *error = QStringLiteral("The stored parent proxy password cannot be read. "
                                "Please enter it again in Parent Proxy Settings.");
        return false;
    }
    s->password = *password;
    return true;
}

// Out-of-range seconds fall back to the key's default rather than being clamped. 2147483 gives
// 2147483000 ms, just under the int limit of 2147483647, while 2147484 would give 2147484000 and
// overflow, so it becomes the default, as does any negative value. Zero passes through as 0.
int connectTimeoutMs(int timeOut) {
    constexpr int MaxSeconds = 2147483; // the most whose milliseconds still fit an int
    if (timeOut < 0 || timeOut > MaxSeconds)
        timeOut = Key::TimeOut.defaultValue();
    return timeOut * 1000;
}

namespace {

// Exactly two ASCII letters of either case: "de" and "DE" pass, while "d1", "deu" and "dé" fail.
bool isCountryCode(const QString& item) {
    return item.size() == 2 && std::all_of(item.begin(), item.end(), [](QChar c) {
               return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
           });
}

} // namespace

// With Random on, the list is never looked at. Otherwise the first bad item stops the scan: for "
// de ,deu" the first item trims to "de" and passes, and the second yields "\"deu\" is not a
// two-letter country code". An item that trims to nothing makes the message quote the whole list
// instead.
QString exitCountryProblem(const Snapshot& s) {
    if (s.random)
        return QString();
    for (const QString& item : SplitCommaList(s.country)) {
        const QString code = item.trimmed();
        if (isCountryCode(code))
            continue;
        // The quoted texts are cut to 80 and 40 characters so that a hand-edited value cannot
        // flood the status line.
        const QString what =
            code.isEmpty() ? QStringLiteral("The list \"%1\" has an empty item").arg(s.country.left(80))
                           : QStringLiteral("\"%1\" is not a two-letter country code").arg(code.left(40));
        return QStringLiteral(
                   "Exit countries: %1. Please choose them again in Options, IP Address Countries.")
            .arg(what);
    }
    return QString();
}

// Each item is trimmed again here, so [" us", "de "] gives "{us},{de}". An empty list gives an
// empty text.
QString exitNodeList(const QStringList& countries) {
    QStringList braced;
    for (const QString& country : countries)
        braced << u'{' + country.trimmed() + u'}';
    return braced.join(u',');
}

QString dataFolder(const QString& workPath) {
    return workPath + QStringLiteral("/cache");
}

namespace {

// A host name, an IPv4 address or an IPv6 address in brackets: the address goes into command lines,
// where anything else (a blank, a quote, a leading dash) would turn into words of its own.
bool isHostText(const QString& address) {
    if (address.isEmpty() || address.startsWith(u'-'))
        return false;
    // Only ASCII letters, digits and . - _ : [ ] pass. The brackets and colons let an IPv6 literal
    // such as [::1] through, but where they stand is not checked.
    return std::all_of(address.begin(), address.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'.' || c == u'-' || c == u'_' || c == u':' || c == u'[' || c == u']';
    });
}

// Why the parent proxy address:port cannot be used, or nothing when it can.
QString addressProblem(const QString& address, const QString& port) {
    if (address.trimmed().isEmpty())
        return QStringLiteral("no address is set");
    if (!isHostText(address))
        return QStringLiteral("\"%1\" is not a host name or address").arg(address);
    bool ok = false;
    // The port arrives as text in both modes. In manual mode it is the int's own text, so 0 or
    // 70000 fail the range check here, and a script's "80x" fails toInt.
    const int number = port.toInt(&ok);
    if (!ok || number < 1 || number > 65535)
        return QStringLiteral("port %1 is out of range (1 to 65535)").arg(port);
    return QString();
}

} // namespace

// The modes are tested in a fixed order: noProxy wins over manualProxy, and manualProxy over
// scriptMode. Only script mode calls lookup. With noProxy, the result has an empty address and no
// problem.
ParentProxy resolveParent(const Snapshot& s, const ScriptLookup& lookup) {
    ParentProxy parent;
    if (s.noProxy)
        return parent;
    if (s.manualProxy) {
        parent.address = s.address;
        parent.port = QString::number(s.port);
        const QString problem = addressProblem(parent.address, parent.port);
        if (!problem.isEmpty())
            parent.problem =
                QStringLiteral("Parent proxy: %1. Please check Options, Parent Proxy Settings.").arg(problem);
    } else if (s.scriptMode) {
        const ProxyScriptAnswer answer = lookup(s.scriptUrl);
        switch (answer.kind) {
        case ProxyScriptAnswer::Kind::Direct:
            parent.direct = true;
            break;
        case ProxyScriptAnswer::Kind::Failed:
            parent.problem = QStringLiteral("Proxy script: %1").arg(answer.error);
            break;
        case ProxyScriptAnswer::Kind::Proxy: {
            parent.address = answer.address;
            parent.port = answer.port;
            const QString problem = addressProblem(parent.address, parent.port);
            if (!problem.isEmpty())
                parent.problem = QStringLiteral("Proxy script: it chose %1:%2, but %3.")
                                     .arg(parent.address, parent.port, problem);
            break;
        }
        }
    } else {
        // With no mode flag set, the result is a problem. A non-empty problem is therefore the
        // only way an empty address can come back, apart from noProxy and a direct answer.
        parent.problem = QStringLiteral("Parent proxy: neither a manual proxy nor a proxy script is chosen. "
                                        "Please check Options, Parent Proxy Settings.");
    }
    // The login checks run only when a parent proxy will really be used with auth, and an earlier
    // problem is kept as it is. A colon in the user name is refused only without a domain: Basic
    // joins the two as "user:password", and the receiver splits that at the first colon.
    if (parent.problem.isEmpty() && !parent.direct && s.auth) {
        const QChar zero(u'\0');
        if (s.username.contains(zero) || s.password.contains(zero) || s.domain.contains(zero))
            parent.problem =
                QStringLiteral("Parent proxy: the user name, password or domain holds a character "
                               "that cannot be sent. Please enter them again.");
        else if (s.domain.isEmpty() && s.username.contains(u':'))
            parent.problem = QStringLiteral("Parent proxy: a user name with a colon cannot be sent in a "
                                            "Basic login. Please check Options, Parent Proxy Settings.");
    }
    return parent;
}

QString torrcQuoted(const QString& value) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            quoted += QStringLiteral("\\\\");
            break;
        case u'"':
            quoted += QStringLiteral("\\\"");
            break;
        case u'\n':
            quoted += QStringLiteral("\\n");
            break;
        case u'\r':
            quoted += QStringLiteral("\\r");
            break;
        case u'\t':
            quoted += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                quoted += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                quoted += c;
        }
    }
    return quoted + u'"';
}

// The parts are built in a fixed order: the fixed Tor options around the data folder, then exit
// nodes, then the parent proxy, then the defaults-torrc and owner options, and a non-default SOCKS
// port at the very end. In torConfig, the login lines come before the bridge lines.
Commands compose(const Snapshot& s, const QString& dataFolder, const ParentProxy& proxy, qint64 ownerPid,
                 const std::optional<BridgeList>& bridges, quint16 socksPort) {
    Commands commands;
    QString& t = commands.torArgs;
    t = TorFirst + quoteArgument(dataFolder, true) + TorSecond;

    const QStringList countries = SplitCommaList(s.country);
    // An empty Country adds no ExitNodes, even with Random off.
    if (!s.random && !countries.isEmpty())
        t += QStringLiteral("StrictExitNodes 1 ExitNodes ") + exitNodeList(countries) + u' ';

    // With noProxy or a script's direct answer, Tor gets no proxy options and no login lines.
    if (!s.noProxy && !proxy.direct) {
        const QString parent = proxy.address + u':' + proxy.port;
        // Example: with auth on, an empty domain and bridges that use a transport,
        // basicForTransport is true and the login goes through Brknntlm with -b. The same settings
        // with no bridges, or with bridges but no transport, put the login in the private torrc
        // lines instead.
        const bool basicForTransport =
            s.auth && s.domain.isEmpty() && bridges && BridgeCommand::usesTransports(*bridges);
        if (s.auth && (!s.domain.isEmpty() || basicForTransport)) {
            t +=
                QStringLiteral("--HTTPProxy 127.0.0.1:4114 ") + QStringLiteral("--HTTPSProxy 127.0.0.1:4114");
            // The password's place holds "-": Brknntlm reads it from its standard input. -b keeps it
            // to Basic, the scheme of a login without a domain. The domain and the user name reach it
            // as one argument each, whatever they hold.
            const QString before = (basicForTransport ? QStringLiteral("-b ") : QString()) +
                                   QStringLiteral("-d ") + quoteArgument(s.domain) +
                                   QStringLiteral(" -l 4114  -p ");
            const QString after = QStringLiteral(" -u ") + quoteArgument(s.username) + u' ' + parent;
            // ntlmArgs and ntlmShown share before and after, so the log pane shows the launched
            // text exactly, except that the "-" is replaced by the mask.
            commands.ntlmArgs = before + u'-' + after;
            commands.ntlmShown = before + PasswordMask + after;
            commands.ntlmPassword = s.password;
            commands.useNtlm = true;
        } else {
            t += QStringLiteral("--HTTPProxy ") + parent + u' ' + QStringLiteral("--HTTPSProxy ") + parent +
                 u' ';
            if (s.auth) {
                for (const QString& key :
                     {QStringLiteral("HTTPProxyAuthenticator"), QStringLiteral("HTTPSProxyAuthenticator")}) {
                    // The user name and password are joined by a colon and quoted as one torrc
                    // value. The HTTP and HTTPS keys get the same value, and the shown lines
                    // replace only the password.
                    commands.torConfig << key + u' ' + torrcQuoted(s.username + u':' + s.password);
                    commands.torConfigShown << key + u' ' + torrcQuoted(s.username + u':' + PasswordMask);
                }
            }
        }
    }

    if (bridges) {
        commands.torConfig << BridgeCommand::torrcLines(*bridges);
        commands.torConfigShown << BridgeCommand::torrcLinesShown(*bridges);
    }

    // Appended after everything the settings give: where the private lines are, and the process
    // whose end ends Tor too (Tor looks every 15 seconds).
    if (!t.endsWith(u' '))
        t += u' ';
    t += QStringLiteral("--defaults-torrc ") + TorPrivateConfig +
         QStringLiteral(" __OwningControllerProcess ") + QString::number(ownerPid);
    // Only a port other than TorSocksPort is named, so a run on the default port has no
    // --SocksPort option.
    if (socksPort != TorSocksPort)
        t += QStringLiteral(" --SocksPort 127.0.0.1:") + QString::number(socksPort);
    return commands;
}

// Only the domain and user name are checked, not the password, which travels on standard input. An
// empty domain passes, since it neither starts with "-" nor holds any character.
QString ntlmLoginProblem(const Snapshot& s, const Commands& commands) {
    if (!commands.useNtlm)
        return QString();
    const auto unusable = [](const QString& value) {
        return value.startsWith(u'-') || std::any_of(value.begin(), value.end(), [](QChar c) {
                   return c.unicode() < 0x20 || c.unicode() == 0x7f;
               });
    };
    if (!unusable(s.domain) && !unusable(s.username))
        return QString();
    return QStringLiteral(
        "Parent proxy: a domain or user name that begins with \"-\" or holds a control character "
        "cannot be used. Please check Options, Parent Proxy Settings.");
}

std::optional<ControlPlace> controlPlace(const QString& runtimeFolder, const QString& dataFolder) {
    constexpr qsizetype MaxSocketPath = 107; // sun_path holds 108 bytes with the closing zero
    // The runtime folder is tried first, and the data folder only when that fails. For example, a
    // runtime folder whose socket path encodes to 110 bytes is skipped even though the path is
    // well formed. An empty folder is skipped rather than giving "/tor-control" at the root.
    for (const QString& folder : {runtimeFolder, dataFolder}) {
        const QString socket = folder + QStringLiteral("/tor-control");
        // An unquoted torrc value ends at a '#'; control characters have no place in a path we made.
        const bool writable = std::none_of(socket.begin(), socket.end(), [](QChar c) {
            return c == u'#' || c.unicode() < 0x20 || c.unicode() == 0x7f;
        });
        // The length is measured on the file-name encoding, so a non-ASCII character counts as all
        // of its encoded bytes. The cookie path is not measured.
        if (!folder.isEmpty() && writable && QFile::encodeName(socket).size() <= MaxSocketPath)
            return ControlPlace{socket, socket + QStringLiteral(".cookie")};
    }
    return std::nullopt;
}

QStringList controlConfig(const ControlPlace& place) {
    // A unix: path in quotes may hold blanks; Tor reads C escapes in it.
    return {QStringLiteral("ControlPort unix:") + torrcQuoted(place.socket),
            QStringLiteral("CookieAuthentication 1"),
            QStringLiteral("CookieAuthFile ") + torrcQuoted(place.cookie)};
}

QString httpProxyOptions(quint16 socksPort) {
    // The list is built once, on the first call. Each item is one word, with "--" first, and they
    // are joined by blanks.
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
    // After the fixed items: each site on Tor circuits of its own (Brknhttp's SOCKS user name).
    QString text = items.join(u' ') + QStringLiteral(" socksIsolation=site");
    // As on Tor's command line, only a port other than TorSocksPort adds anything. It goes after
    // the fixed socksParentProxy item.
    if (socksPort != TorSocksPort)
        text += QStringLiteral(" socksParentPort=") + QString::number(socksPort);
    return text;
}

} // namespace StartCommand
