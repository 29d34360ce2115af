/*
 * Tests how a browser is found, the Firefox preferences and command lines that send a browser
 * through a local proxy, the permissions of its profile folder, and how its process is started.
 * Each test builds its own temporary folders. makeProgram writes stub scripts for findBrowser to
 * find, and modeOf reads permission bits. The last test starts /bin/sh in place of a browser and
 * inspects the running process through /proc before killing it.
 */
#include "Browser.h"
#include "BrowserCommand.h"
#include "BrowserLaunch.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// QTest runs each private slot as a separate test case, in the order they are declared; a failed
// check ends only that slot.
class TestBrowser : public QObject {
    Q_OBJECT

private slots:
    void findsFirefoxBeforeChromium();
    void firefoxUserJsKeepsEveryRequestOnTheProxy();
    void argumentsKeepEachValueWhole();
    void profileIsPrivateAndNeverFollowsALink();
    void browserRunsInASessionOfItsOwnWithOnlyItsStandardStreams();
};

namespace {

// Writes a one-line shell script and gives it owner read plus execute, or owner read only when
// executable is false, so that a search for runnable files skips it. QVERIFY returns from this
// helper only, so the calling test records the failure and goes on.
void makeProgram(const QString& path, bool executable = true) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    QVERIFY(file.setPermissions(executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner));
}

// The mask 07777 keeps the setuid, setgid and sticky bits and drops the file type. lstat does not
// follow a final link, so a link reports its own mode. Returns -1 when lstat fails.
int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// chromium is in the first folder and firefox in the second, so the first call shows that the kind
// of browser outranks folder order. Once firefox is removed the answer is chromium, not the
// non-executable firefox-esr. With chromium also removed nothing is found.
void TestBrowser::findsFirefoxBeforeChromium() {
    QTemporaryDir first, second;
    makeProgram(first.filePath("chromium"));
    makeProgram(second.filePath("firefox-esr"), false);
    makeProgram(second.filePath("firefox"));
    const QStringList folders{first.path(), second.path()};

    auto found = findBrowser(folders);
    QVERIFY(found);
    QCOMPARE(found->kind, Browser::Kind::Firefox);
    QCOMPARE(found->path, second.filePath("firefox"));

    QFile::remove(second.filePath("firefox"));
    found = findBrowser(folders);
    QVERIFY(found);
    QCOMPARE(found->kind, Browser::Kind::Chromium);
    QCOMPARE(found->path, first.filePath("chromium"));

    QFile::remove(first.filePath("chromium"));
    QVERIFY(!findBrowser(folders));
}

// Every line that is not empty and not a comment must match the pattern, and no name may appear
// twice, so each value in prefs is the only one the file gives. Values keep their written form:
// strings with quotes, numbers and booleans bare.
void TestBrowser::firefoxUserJsKeepsEveryRequestOnTheProxy() {
    // Firefox ignores a line it cannot read and a port given as text: either would leave a leak.
    static const char* pattern = R"re(^user_pref\("([a-zA-Z0-9._-]+)", (true|false|-?\d+|"[^"\\]*")\);$)re";
    // The quoted-string branch refuses quotes and backslashes inside the value, so any escaped
    // string fails the match.
    static const QRegularExpression line(QString::fromLatin1(pattern));
    QHash<QString, QString> prefs;
    for (const QByteArray& text : BrowserCommand::firefoxUserJs().split('\n')) {
        if (text.isEmpty() || text.startsWith("//"))
            continue;
        const auto match = line.match(QString::fromUtf8(text));
        QVERIFY2(match.hasMatch(), text.constData());
        QVERIFY2(!prefs.contains(match.captured(1)), text.constData());
        prefs.insert(match.captured(1), match.captured(2));
    }
    // A preference missing from the file reads as an empty QString and fails the comparison.
    // Preferences not listed here may be present with any value.
    const QHash<QString, QString> required{
        {"network.proxy.type", "1"},
        {"network.proxy.http", "\"127.0.0.1\""},
        {"network.proxy.http_port", "6006"},
        {"network.proxy.ssl", "\"127.0.0.1\""},
        {"network.proxy.ssl_port", "6006"},
        {"network.proxy.no_proxies_on", "\"\""},
        {"network.proxy.allow_hijacking_localhost", "true"},
        {"network.proxy.failover_direct", "false"},
        {"media.peerconnection.enabled", "false"},
        {"network.dns.disablePrefetch", "true"},
        {"network.prefetch-next", "false"},
        {"network.http.speculative-parallel-limit", "0"},
        {"network.captive-portal-service.enabled", "false"},
        {"browser.privatebrowsing.autostart", "true"},
        {"privacy.firstparty.isolate", "true"},
        {"privacy.resistFingerprinting", "true"},
    };
    for (auto it = required.cbegin(); it != required.cend(); ++it)
        QCOMPARE(prefs.value(it.key()), it.value());
}

// The profile path holds blanks and quotes, and the URL holds a blank. Each must come back as one
// list element, neither split nor quoted.
void TestBrowser::argumentsKeepEachValueWhole() {
    const QString profile = QStringLiteral("/home/a b/.config/Orlenmoor/Brackenfold/browser/x \"y\"");
    const QString url = QStringLiteral("https://example.org/a b");

    const QStringList firefox = BrowserCommand::arguments(Browser::Kind::Firefox, profile, url);
    QCOMPARE(firefox, (QStringList{"-profile", profile, "--new-window", url}));

    // Called without a URL. The profile comes first as a single --user-data-dir= argument, and the
    // listed switches may stand anywhere after it.
    const QStringList chromium = BrowserCommand::arguments(Browser::Kind::Chromium, profile);
    QCOMPARE(chromium.first(), QStringLiteral("--user-data-dir=") + profile);
    for (const char* wanted : {"--proxy-server=http://127.0.0.1:6006", "--proxy-bypass-list=<-loopback>",
                               "--webrtc-ip-handling-policy=disable_non_proxied_udp",
                               "--disable-background-networking", "--incognito"})
        QVERIFY2(chromium.contains(QString::fromLatin1(wanted)), wanted);
    // When a URL is given, it is the last argument.
    QCOMPARE(BrowserCommand::arguments(Browser::Kind::Chromium, profile, url).last(), url);
}

// The browser folder starts at 0755, so prepareProfile must tighten it to 0700. user.js must be
// 0600 and hold exactly firefoxUserJs().
void TestBrowser::profileIsPrivateAndNeverFollowsALink() {
    QTemporaryDir work;
    const QString browserFolder = BrowserCommand::browserFolder(work.path());
    QVERIFY(QDir().mkdir(browserFolder));
    QVERIFY(::chmod(QFile::encodeName(browserFolder).constData(), 0755) == 0);
    QString error;
    QVERIFY2(BrowserLaunch::prepareProfile(work.path(), Browser::Kind::Firefox, &error), qPrintable(error));
    const QString profile = BrowserCommand::profileFolder(work.path(), Browser::Kind::Firefox);
    QCOMPARE(modeOf(browserFolder), 0700);
    QCOMPARE(modeOf(profile), 0700);
    QCOMPARE(modeOf(profile + "/user.js"), 0600);
    QFile userJs(profile + "/user.js");
    QVERIFY(userJs.open(QIODevice::ReadOnly));
    QCOMPARE(userJs.readAll(), BrowserCommand::firefoxUserJs());

    // Someone else's folder behind a link is never made ours.
    QTemporaryDir elsewhere, otherWork;
    QVERIFY(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755) == 0);
    // This time the browser folder is a link to a 0755 folder. prepareProfile must fail, leave the
    // target's mode alone and create nothing in it.
    QVERIFY(QFile::link(elsewhere.path(), BrowserCommand::browserFolder(otherWork.path())));
    QVERIFY(!BrowserLaunch::prepareProfile(otherWork.path(), Browser::Kind::Chromium, &error));
    QVERIFY(error.contains("is not a folder of this user"));
    QCOMPARE(modeOf(elsewhere.path()), 0755);
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

// The shell writes its pid to report.tmp and renames it, so the report appears only when complete.
// It then execs sleep, which keeps the pid. Every /proc read happens before SIGKILL and every
// check after it, so a failing check cannot leave sleep running.
void TestBrowser::browserRunsInASessionOfItsOwnWithOnlyItsStandardStreams() {
    QTemporaryDir dir;
    const QString report = dir.filePath("report");
    // A descriptor of ours that is open while the browser starts must not reach it.
    QFile held(dir.filePath("held"));
    QVERIFY(held.open(QIODevice::WriteOnly));
    QString error;
    qputenv("BRKN_BROWSER_TEST", "ours");
    QVERIFY2(BrowserLaunch::start("/bin/sh",
                                  {"-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30", report},
                                  {"BRKN_BROWSER_TEST=given"}, &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 10000);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    QVERIFY(pid > 0);
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    // Waiting until exe is sleep ensures the exec has happened, so the descriptors and environment
    // read below belong to the final process.
    QTRY_COMPARE_WITH_TIMEOUT(QFile::symLinkTarget(proc + "exe"), QStringLiteral("/usr/bin/sleep"), 10000);
    QFile stat(proc + "stat");
    QVERIFY(stat.open(QIODevice::ReadOnly));
    // Splitting on blanks works because the command name sleep has none. Field 3 is the parent pid
    // and field 5 the session id.
    const QList<QByteArray> fields = stat.readAll().split(' ');
    const QStringList fds =
        QDir(proc + "fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    QFile environ(proc + "environ");
    QVERIFY(environ.open(QIODevice::ReadOnly));
    const QList<QByteArray> entries = environ.readAll().split('\0');
    QStringList targets;
    for (const QString& fd : fds)
        targets << QFile::symLinkTarget(proc + "fd/" + fd);
    ::kill(pid, SIGKILL);
    QVERIFY(fields.size() > 6);
    QVERIFY(fields[3].toInt() != ::getpid()); // not our child
    QCOMPARE(fields[5].toInt(), pid);         // the leader of its own session
    // Only descriptors 0, 1 and 2 may be open, all on /dev/null, so the held file was not
    // inherited.
    QCOMPARE(targets, QStringList(3, QStringLiteral("/dev/null")));
    // Its environment is ours with the browser's entries in place of ours.
    QVERIFY(entries.contains("BRKN_BROWSER_TEST=given") && !entries.contains("BRKN_BROWSER_TEST=ours"));
    // PATH must be carried over unchanged from this process.
    QVERIFY(entries.contains("PATH=" + qgetenv("PATH")));
}

// Runs with a QCoreApplication but no GUI, so the QTRY_ macros can process events while they wait.
QTEST_GUILESS_MAIN(TestBrowser)
#include "BrowserTest.moc"
