#pragma once

#include "BridgeList.h"
#include "SettingsTable.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Settings;
struct ProxyScriptAnswer;

// Composing the command lines of Tor and the two local proxies from what one Start reads of the
// settings: the snapshot of section Configuration (readSnapshot, through the Settings it is given),
// and the bridges, which BridgeCommand::read takes from the file in a second reading. Nothing else
// here touches a file, a process or a control.
//
// No secret goes on a command line, which every local user can read in /proc: Tor reads the proxy
// logins from private torrc lines handed to it as a file in memory (torConfig, named on its command
// line as TorPrivateConfig), and Brknntlm reads its password on its standard input.
namespace StartCommand {

// The settings one Start works with, read fresh at every Start.
// A default-made snapshot is what a missing settings file reads as.
struct Snapshot {
    QString address = Key::Address.defaultValue();
    int port = Key::Port.defaultValue();
    QString scriptUrl = Key::ScriptURL.defaultValue();
    QString username = Key::Username.defaultValue();
    QString password; // decoded from its stored letter form
    QString domain = Key::Domain.defaultValue();
    bool noProxy = Key::NoProxy.defaultValue();
    bool manualProxy = Key::ManualProxy.defaultValue();
    bool scriptMode = Key::ScriptMode.defaultValue();
    bool auth = Key::Auth.defaultValue();
    int timeOut = Key::TimeOut.defaultValue();
    bool random = Key::Random.defaultValue();
    QString country = Key::Country.defaultValue();
};

// Reads the thirteen keys in their order, each with its default. A stored password that is not a
// letter form (odd length, only possible in a hand-edited file) gives false and *error says so.
bool readSnapshot(const Settings& settings, Snapshot* snapshot, QString* error);

// The connect timer's interval. TimeOut is in seconds; values whose milliseconds do not fit an int,
// and negative ones, are the default 300 seconds. 0 means no timeout.
int connectTimeoutMs(int timeOut);

// Why the exit countries cannot be used, or nothing when they can (or are not used at all): with
// Random off, every item of Country must be a two-letter code once trimmed. Only a hand-edited
// settings file holds anything else, and it must never reach Tor's command line.
QString exitCountryProblem(const Snapshot& snapshot);

// The items, trimmed, in braces and joined by commas.
QString exitNodeList(const QStringList& countries);

// The data folder Tor is given.
QString dataFolder(const QString& workPath);

// The parent proxy's address and port texts (A and P): the manual ones, what the proxy script
// chose, or empty, by the mode. When none can be used, problem says why in words for the status
// line, and Start launches nothing: Tor would only exit at once with "--HTTPProxy :".
struct ParentProxy {
    QString address;
    QString port;
    bool direct = false; // the proxy script chose a direct connection: Tor gets no parent proxy
    QString problem;
};
using ScriptLookup = std::function<ProxyScriptAnswer(const QString& scriptUrl)>;
ParentProxy resolveParent(const Snapshot& snapshot, const ScriptLookup& lookup);

// Where Tor finds its private torrc lines: the descriptor the runner hands it as number 3.
inline const QString TorPrivateConfig = QStringLiteral("/dev/fd/3");
// Shown in the log pane in place of the password.
inline const QString PasswordMask = QStringLiteral("********");

// What a Start launches.
struct Commands {
    // Tor's argument text as Tor gets it (without the executable's name); holds no secret.
    QString torArgs;
    // Private torrc lines ("Keyword value"), read by Tor from TorPrivateConfig; empty when none.
    QStringList torConfig;
    // The same lines as the log pane shows them, the password masked.
    QStringList torConfigShown;
    // Brknntlm's argument text as it gets it: "-p -" reads the password from standard input.
    QString ntlmArgs;
    // Its argument text as the log pane shows it, with the password masked.
    QString ntlmShown;
    // What Brknntlm reads on its standard input.
    QString ntlmPassword;
    bool useNtlm = false;
};

// ownerPid is the application's process id: Tor ends by itself once that process has gone.
// The exit countries must have passed exitCountryProblem.
// bridges: the bridges in use, nothing when they are off. Their lines join the private torrc lines;
// with a transport and a login without a domain, the login goes through Brknntlm in its Basic-only
// mode, so the transport program gets the parent proxy without the login in it.
// socksPort: where Tor's SOCKS port is to listen; any port but TorSocksPort is appended at the end
// of Tor's command line.
Commands compose(const Snapshot& snapshot, const QString& dataFolder, const ParentProxy& parent,
                 qint64 ownerPid, const std::optional<BridgeList>& bridges = std::nullopt,
                 quint16 socksPort = 9050);

// Why Brknntlm cannot be given this login, or nothing when it can (or is not used): it refuses a
// domain or user name that begins with "-", which could be taken for one of its options, or that
// holds a control character.
QString ntlmLoginProblem(const Snapshot& snapshot, const Commands& commands);

// A torrc value that Tor reads back exactly: in double quotes, with backslashes, quotes and control
// characters escaped (unquoted, Tor would end it at a '#' and trim its blanks).
QString torrcQuoted(const QString& value);

// Where Tor's control socket and the cookie that opens it go: in the private runtime folder, or in
// the private data folder when the socket's path would not fit a Unix socket address (107 bytes) or
// could not be written in a torrc line; nothing when neither can hold it (Tor then runs without).
struct ControlPlace {
    QString socket;
    QString cookie;
};
std::optional<ControlPlace> controlPlace(const QString& runtimeFolder, const QString& dataFolder);

// The private torrc lines that open the control socket with cookie authentication.
QStringList controlConfig(const ControlPlace& place);

// The HTTP front proxy's fixed option text, then socksIsolation=site, then the port of Tor's SOCKS
// port when it is not TorSocksPort.
QString httpProxyOptions(quint16 socksPort = 9050);

// Tor's SOCKS port, which Brknhttp's fixed options name; when another program holds it (the
// system's Tor service), the first free port from SpareSocksPort on (where Tor Browser's Tor
// listens) is used for that attempt.
constexpr quint16 TorSocksPort = 9050;
constexpr quint16 SpareSocksPort = 9150;

// The ports the two local proxies listen on (their command lines name them).
constexpr quint16 HttpProxyPort = 6006;
constexpr quint16 NtlmProxyPort = 4114;

} // namespace StartCommand
