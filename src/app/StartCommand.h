#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class Settings;

// Composing the command lines of Tor and the two local proxies from one reading of the settings.
// Nothing here touches a file, a process or a control.
namespace StartCommand {

// The settings one Start works with, read fresh at every Start.
struct Snapshot {
    QString address;
    int port = 0;
    QString scriptUrl;
    QString username;
    QString password; // decoded from its stored letter form
    QString domain;
    bool noProxy = true;
    bool manualProxy = false;
    bool scriptMode = false;
    bool auth = false;
    int timeOut = 300;
    bool random = true;
    QString country = QStringLiteral("US");
};

// Reads the thirteen keys in their order, each with its default. A stored password that is not a
// letter form (odd length, only possible in a hand-edited file) gives false and *error says so.
bool readSnapshot(const Settings& settings, Snapshot* snapshot, QString* error);

// The connect timer's interval. TimeOut is in seconds; values whose milliseconds do not fit an int,
// and negative ones, are the default 300 seconds. 0 means no timeout.
int connectTimeoutMs(int timeOut);

// The items in braces, joined by commas; an item holding a blank, a control character, a comma or
// a quote is put in quotes with its quotes doubled.
QString exitNodeList(const QStringList& countries);

// The data folder Tor is given.
QString dataFolder(const QString& workPath);

// The parent proxy's address and port texts (A and P): the manual ones, what the script lookup
// fills in, or empty, by the mode; empty when no parent proxy is used.
struct ParentProxy {
    QString address;
    QString port;
};
using ScriptLookup = std::function<void(const QString& scriptUrl, QString& address, QString& port)>;
ParentProxy resolveParent(const Snapshot& snapshot, const ScriptLookup& lookup);

// What a Start launches: Tor's argument text, and the NTLM proxy's when that proxy is used.
struct Commands {
    QString torArgs;
    QString ntlmArgs;
    bool useNtlm = false;
};

Commands compose(const Snapshot& snapshot, const QString& dataFolder, const ParentProxy& parent);

// The HTTP front proxy's fixed option text.
QString httpProxyOptions();

} // namespace StartCommand
