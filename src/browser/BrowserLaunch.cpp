/*
 * Gets the user's browser running on its own profile under the work folder. open finds the
 * browser, prepareProfile makes the folders private and, for Firefox, rewrites user.js, and start
 * spawns it detached in a new session. The profile must be prepared before start, because Firefox
 * reads user.js only when it starts. prepareProfile and open both ask
 * BrowserCommand::profileFolder for the folder, so they name the same one.
 */
#include "BrowserLaunch.h"

#include "AppDataFolder.h"
#include "AtomicFile.h"
#include "BrowserCommand.h"
#include "ChildProcess.h"
#include "RuntimeFolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace BrowserLaunch {

namespace {

// A folder of ours, not a link, for this user only: made when missing, set to 0700 when it is not.
bool privateFolder(const QString& path, QString* error) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    // The chmod runs only on a directory owned by this user that lstat sees itself, not through a
    // link. Whether the folder is usable is then decided by isPrivateFolder alone, checked after
    // any chmod.
    if (makePrivateFolder(path) && ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid() && (st.st_mode & 07777) != 0700)
        ::chmod(name.constData(), 0700);
    if (isPrivateFolder(path))
        return true;
    *error = QStringLiteral("%1 is not a folder of this user, or cannot be made one").arg(path);
    return false;
}

} // namespace

QString notFoundText() {
    return QStringLiteral("No Firefox or Chromium found: install firefox-esr or chromium");
}

bool prepareProfile(const QString& workPath, Browser::Kind kind, QString* error) {
    const QString profile = BrowserCommand::profileFolder(workPath, kind);
    // The parent is made private before the profile inside it; the first failure stops here with
    // *error already set by privateFolder.
    if (!privateFolder(BrowserCommand::browserFolder(workPath), error) || !privateFolder(profile, error))
        return false;
    if (kind != Browser::Kind::Firefox)
        return true;
    const QString userJs = QDir(profile).filePath(QStringLiteral("user.js"));
    // The file is written again at every open, so pref changes the user made in the profile since
    // are replaced by firefoxUserJs's values.
    if (!replaceFileAtomically(userJs, BrowserCommand::firefoxUserJs())) {
        *error = QStringLiteral("Unable to write to %1").arg(userJs);
        return false;
    }
    return true;
}

bool start(const QString& program, const QStringList& args, const QStringList& environment, QString* error) {
    // argv[0] is the program path in the file-name encoding; the arguments go in the locale's
    // 8-bit encoding.
    QList<QByteArray> argv{QFile::encodeName(program)};
    for (const QString& arg : args)
        argv << arg.toLocal8Bit();
    ChildProcess::Options options;
    options.detached = true;
    options.newSession = true;
    for (const QString& entry : environment)
        options.environment << entry.toLocal8Bit();
    return ChildProcess::start(argv, options, error).has_value();
}

std::optional<QStringList> open(const QString& workPath, const QString& url, QString* error) {
    const std::optional<Browser> browser = findBrowser();
    if (!browser) {
        *error = notFoundText();
        return std::nullopt;
    }
    if (!prepareProfile(workPath, browser->kind, error))
        return std::nullopt;
    const QString profile = BrowserCommand::profileFolder(workPath, browser->kind);
    const QStringList args = BrowserCommand::arguments(browser->kind, profile, url);
    if (!start(browser->path, args, BrowserCommand::environment(browser->kind, profile), error))
        return std::nullopt;
    // The browser is already started here; the list is for the log.
    return QStringList{browser->path} + args;
}

} // namespace BrowserLaunch
