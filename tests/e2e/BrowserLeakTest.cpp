// Firefox ESR and Chromium started as Open Browser starts them, offline, inside private PID, mount and
// network namespaces (tests/e2e/isolated): an origin over http and https, a STUN port and a name server
// that log everything, and on the fixed ports Brknhttp in front of microsocks, which stands in for Tor's
// SOCKS port. Every connect and send of the browser's processes is traced (strace): a page with WebRTC
// and prefetch hints must reach nothing but the proxy, and nothing at all once the proxy is gone.
// The browsers draw on a virtual display (Xvfb), with a session bus as a desktop has.
#include "Browser.h"
#include "BrowserCommand.h"
#include "BrowserLaunch.h"
#include "CommandLine.h"
#include "Daemons.h"
#include "ExecutableSearch.h"
#include "StartCommand.h"
#include "SyscallTrace.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::read;
using TestFiles::write;

// Packets sent out by the interface that has the default route.
const QString OutPackets = QStringLiteral("/sys/class/net/brkn0/statistics/tx_packets");

// Lines of a daemon's log that name a request or query made by anything but microsocks.
QStringList notThroughTheProxy(const QString& log, const QString& marker) {
    QStringList out;
    for (const QByteArray& line : read(log).split('\n')) {
        if (line.contains(marker.toUtf8()) && !line.contains("by=microsocks"))
            out << QString::fromUtf8(line);
    }
    return out;
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The processes the browser runs as, outside the test's own tree: started detached in sessions of their
// own, they belong to the namespace's first process, with everything they started in their sessions.
// topNames gets the names of the first ones.
QList<pid_t> browserProcesses(QStringList* topNames = nullptr) {
    struct Process {
        pid_t pid, parent, session;
    };
    QList<Process> all;
    pid_t ownSession = ::getsid(0);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        const QByteArray stat = read("/proc/" + entry + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        // pid (comm) state ppid pgrp session ...
        const QList<QByteArray> f = stat.mid(close + 2).split(' ');
        if (number && pid > 1 && close > 0 && f.size() > 3)
            all.append({pid, f[1].toInt(), f[3].toInt()});
    }
    QList<pid_t> sessions;
    for (const Process& p : std::as_const(all)) {
        if (p.parent == 1 && p.pid != ::getpid() && p.session > 1 && p.session != ownSession) {
            sessions << p.session;
            if (topNames)
                *topNames << QString::fromUtf8(read(QStringLiteral("/proc/%1/comm").arg(p.pid)).trimmed());
        }
    }
    QList<pid_t> out;
    for (const Process& p : std::as_const(all)) {
        if (sessions.contains(p.session) && p.pid != ::getpid())
            out << p.pid;
    }
    return out;
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(200);
    }
    return true;
}

// The first line of a daemon's log that matches, once it is there.
QString firstLine(const QString& log, const QRegularExpression& pattern, int ms) {
    QString found;
    waitFor(
        [&] {
            for (const QByteArray& line : read(log).split('\n')) {
                if (const auto m = pattern.match(QString::fromUtf8(line)); m.hasMatch()) {
                    found = m.captured(m.lastCapturedIndex());
                    return true;
                }
            }
            return false;
        },
        ms);
    return found;
}

} // namespace

Q_DECLARE_METATYPE(Browser::Kind)

class BrowserLeakTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void browserReachesNothingButTheProxy_data();
    void browserReachesNothingButTheProxy();

private:
    bool run(const QString& program, const QStringList& args);
    void launch(Browser::Kind kind, const QString& url);
    void screenshot(const QString& name);

    QTemporaryDir m_shared;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<Daemons> m_daemons;
    QProcess* m_proxy = nullptr;
    QProcess m_strace;
    QString m_home;
    QString m_work;
    QString m_display;
    QByteArray m_outPackets;
};

bool BrowserLeakTest::run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        qWarning("%s: %s", qPrintable(program), p.readAll().constData());
    return ok;
}

void BrowserLeakTest::initTestCase() {
    if (qEnvironmentVariable("BRKN_ISOLATED") != "1")
        QSKIP("runs only inside private namespaces: tests/e2e/isolated");
    // The namespace's own resolver configuration: every name a process looks up reaches dns.py.
    const QString resolv = m_shared.filePath("resolv.conf");
    QVERIFY(write(resolv, "nameserver 127.0.0.1\n"));
    QVERIFY(run("mount", {"--bind", resolv, "/etc/resolv.conf"}));

    // A network interface with the default route, as a real machine has: browsers gather WebRTC
    // candidates only on such. It is one end of a virtual ethernet pair whose other end is in the
    // namespace too, with nothing behind it: whatever goes out there is counted and dropped. No IPv6
    // on it, so that the kernel itself sends nothing there.
    QVERIFY(run("ip", {"link", "add", "brkn0", "type", "veth", "peer", "name", "brkn1"}));
    for (const char* end : {"brkn0", "brkn1"})
        QVERIFY(write(QStringLiteral("/proc/sys/net/ipv6/conf/%1/disable_ipv6").arg(end), "1\n"));
    QVERIFY(run("ip", {"address", "add", "10.254.0.1/24", "dev", "brkn0"}));
    QVERIFY(run("ip", {"link", "set", "brkn1", "up"}));
    QVERIFY(run("ip", {"link", "set", "brkn0", "up"}));
    QVERIFY(run("ip", {"route", "add", "default", "dev", "brkn0"}));

    // A certificate authority of the test's own, trusted by each browser's profile, and the origin's
    // certificate for 127.0.0.1.
    const QString d = m_shared.path();
    QVERIFY(write(d + "/server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                     "extendedKeyUsage=serverAuth\n"));
    QVERIFY(
        run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out",
                        d + "/ca.pem", "-days", "2", "-subj", "/CN=Brackenfold test CA", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}));
    QVERIFY(run("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out",
                            d + "/server.csr", "-subj", "/CN=127.0.0.1"}));
    QVERIFY(run("openssl",
                {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                 "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/server.ext"}));
}

void BrowserLeakTest::init() {
    m_root = std::make_unique<QTemporaryDir>();
    m_daemons = std::make_unique<Daemons>();
    const QString root = m_root->path();
    m_home = root + "/home";
    m_work = m_home + "/.config/Orlenmoor/Brackenfold";
    QVERIFY(QDir().mkpath(m_work) && QDir().mkpath(root + "/site"));
    QVERIFY(QFile::copy(BRKN_SOURCE_DIR "/tests/e2e/leak_page.html", root + "/site/page.html"));
    qputenv("HOME", QFile::encodeName(m_home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home + "/.config"));

    const QString e2e = QStringLiteral(BRKN_SOURCE_DIR "/tests/e2e/");
    m_daemons->start("python3", {e2e + "dns.py", "53"}, root + "/dns.log");
    m_daemons->start("python3", {e2e + "stun.py", "3478", "127.0.0.1", "10.254.0.1"}, root + "/stun.log");
    m_daemons->start("python3", {e2e + "origin.py", "8080", root + "/site"}, root + "/http.log");
    m_daemons->start("python3",
                     {e2e + "origin.py", "8443", root + "/site", m_shared.filePath("server.pem"),
                      m_shared.filePath("server.key")},
                     root + "/https.log");
    m_daemons->start("microsocks", {"-i", "127.0.0.1", "-p", "9050"}, root + "/socks.log");
    // Brknhttp with the application's own options, but without SOCKS logins: microsocks takes none.
    QStringList proxyArgs;
    for (const QByteArray& arg : splitCommandLine(StartCommand::httpProxyOptions(9050).toLocal8Bit()))
        proxyArgs << QString::fromLocal8Bit(arg);
    proxyArgs.replace(proxyArgs.indexOf("socksIsolation=site"), "socksIsolation=none");
    m_proxy = m_daemons->start(BRKN_STAGE_DIR "/Brknhttp", proxyArgs, root + "/Brknhttp.log");

    m_daemons->start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x900x24"},
                     root + "/xvfb.log");
    const QString display = firstLine(root + "/xvfb.log", QRegularExpression("^(\\d+)$"), 20000);
    QVERIFY2(!display.isEmpty(), read(root + "/xvfb.log").constData());
    m_display = ":" + display;
    qputenv("DISPLAY", m_display.toLatin1());
    // Firefox hands a second start over to the running instance on the session bus.
    m_daemons->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"}, root + "/dbus.log");
    const QString bus = firstLine(root + "/dbus.log", QRegularExpression("^(unix:.*)$"), 20000);
    QVERIFY2(!bus.isEmpty(), read(root + "/dbus.log").constData());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.toUtf8());

    // Everything listens before the trace begins, so that the trace holds the browser's doings only.
    QVERIFY(waitFor(
        [] {
            const QByteArray tcp = read("/proc/net/tcp");
            for (const char* port : {":1F90 ", ":20FB ", ":235A ", ":1776 "}) // 8080 8443 9050 6006
                if (!tcp.contains(QByteArray("0100007F") + port))
                    return false;
            const QByteArray udp = read("/proc/net/udp");
            return udp.contains("0100007F:0035 ") && udp.contains("0100FE0A:0D96 "); // 53 3478
        },
        20000));
    m_outPackets = read(OutPackets).trimmed();
    m_strace.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_strace.start("strace",
                   {"-f", "-ff", "-qq", "-yy", "-s", "0", "-e", "trace=connect,sendto,sendmsg,sendmmsg", "-o",
                    root + "/trace", "-p", QString::number(::getpid())});
    QVERIFY(waitFor([] { return !read("/proc/self/status").contains("TracerPid:\t0\n"); }, 20000));
}

void BrowserLeakTest::cleanup() {
    // The browser is ours here: it ends with the case, by the ids found.
    for (pid_t pid : browserProcesses()) {
        if (pid > 1)
            ::kill(pid, SIGKILL);
    }
    waitFor([] { return browserProcesses().isEmpty(); }, 10000);
    m_strace.terminate();
    m_strace.waitForFinished(10000);
    m_daemons.reset();
    m_root.reset();
}

void BrowserLeakTest::launch(Browser::Kind kind, const QString& url) {
    const QString program = findExecutable(kind == Browser::Kind::Firefox ? QStringLiteral("firefox-esr")
                                                                          : QStringLiteral("chromium"));
    QVERIFY2(!program.isEmpty(), "install-deps installs firefox-esr and chromium");
    QString error;
    QVERIFY2(BrowserLaunch::prepareProfile(m_work, kind, &error), qPrintable(error));
    const QString profile = BrowserCommand::profileFolder(m_work, kind);
    QStringList args = BrowserCommand::arguments(kind, profile, url);
    // Chromium refuses to run as root (the namespaces need it) unless its sandbox is off.
    if (kind == Browser::Kind::Chromium && ::geteuid() == 0)
        args.insert(args.size() - 1, QStringLiteral("--no-sandbox"));
    QVERIFY2(BrowserLaunch::start(program, args, BrowserCommand::environment(kind, profile), &error),
             qPrintable(error));
}

void BrowserLeakTest::screenshot(const QString& name) {
    const QString folder = qEnvironmentVariable("BRKN_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        run("import", {"-display", m_display, "-window", "root", folder + "/" + name});
}

void BrowserLeakTest::browserReachesNothingButTheProxy_data() {
    QTest::addColumn<Browser::Kind>("kind");
    QTest::newRow("Firefox ESR") << Browser::Kind::Firefox;
    QTest::newRow("Chromium") << Browser::Kind::Chromium;
}

void BrowserLeakTest::browserReachesNothingButTheProxy() {
    QFETCH(Browser::Kind, kind);
    const QString root = m_root->path();
    const QString name =
        kind == Browser::Kind::Firefox ? QStringLiteral("firefox") : QStringLiteral("chromium");
    const QString profile = BrowserCommand::profileFolder(m_work, kind);

    // The profile trusts the test's authority as a user would have it trust one.
    QString error;
    QVERIFY2(BrowserLaunch::prepareProfile(m_work, kind, &error), qPrintable(error));
    const QString nssdb = kind == Browser::Kind::Firefox ? profile : m_home + "/.pki/nssdb";
    QVERIFY(QDir().mkpath(nssdb));
    QVERIFY(run("certutil", {"-N", "-d", "sql:" + nssdb, "--empty-password"}));
    QVERIFY(run("certutil", {"-A", "-d", "sql:" + nssdb, "-t", "C,,", "-n", "Brackenfold test CA", "-i",
                             m_shared.filePath("ca.pem")}));

    const QRegularExpression report(QStringLiteral("\"GET /report\\?([^ ]*) HTTP"));
    launch(kind, "http://127.0.0.1:8080/page.html");
    const QString httpResult = firstLine(root + "/http.log", report, 90000);
    QVERIFY2(!httpResult.isEmpty(), read(root + "/http.log").constData());
    // The page's own account: no WebRTC at all, or no candidate that could reveal an address.
    const QString gathered = QUrl::fromPercentEncoding(httpResult.toUtf8());
    qInfo("%s over http: %s", qPrintable(name), qPrintable(gathered));
    QVERIFY2(gathered.startsWith("no WebRTC") || gathered.contains(" 0 candidates"), qPrintable(gathered));

    // A second click: a new window of the same browser, which loads the page over https.
    launch(kind, "https://127.0.0.1:8443/page.html");
    const QString httpsResult = firstLine(root + "/https.log", report, 60000);
    QVERIFY2(!httpsResult.isEmpty(), read(root + "/https.log").constData());
    QStringList top;
    QVERIFY(waitFor(
        [&] {
            top.clear();
            browserProcesses(&top);
            return top.count(kind == Browser::Kind::Firefox ? "firefox-esr" : "chromium") == 1;
        },
        20000));
    screenshot("open-browser-page-" + name + ".png");

    // The proxy is gone (Stop): a new load fails there and goes nowhere else.
    m_proxy->terminate();
    QVERIFY(m_proxy->waitForFinished(10000));
    launch(kind, "http://127.0.0.1:8080/page.html?after-stop");
    QTest::qWait(8000);
    screenshot("open-browser-stopped-" + name + ".png");
    QVERIFY(!read(root + "/http.log").contains("after-stop"));

    // The next Start: the same browser, untouched, is on the proxy again.
    m_proxy =
        m_daemons->start(BRKN_STAGE_DIR "/Brknhttp", m_proxy->arguments(), root + "/Brknhttp-again.log");
    QVERIFY(waitFor([] { return read("/proc/net/tcp").contains("0100007F:1776 00000000:0000 0A"); }, 10000));
    launch(kind, "http://127.0.0.1:8080/page.html?after-restart");
    QVERIFY(!firstLine(root + "/http.log", QRegularExpression("(after-restart)"), 60000).isEmpty());

    // Nothing went around the proxy: no datagram at the STUN port, no name looked up but by the
    // SOCKS server, no request at the origins but through it, no socket connected elsewhere.
    QCOMPARE(read(root + "/stun.log"), QByteArray());
    QCOMPARE(notThroughTheProxy(root + "/dns.log", "query "), QStringList());
    QCOMPARE(notThroughTheProxy(root + "/http.log", "\"GET "), QStringList());
    QCOMPARE(notThroughTheProxy(root + "/https.log", "\"GET "), QStringList());
    // The proxy started again is the test's, traced as its child; its way to the SOCKS server is not
    // the browser's.
    const SyscallTrace::Result trace = SyscallTrace::read(root, {m_proxy->processId()});
    QVERIFY2(trace.leaks.isEmpty(), qPrintable(trace.leaks.join(u'\n')));
    QVERIFY(trace.proxied > 0);
    QCOMPARE(read(OutPackets).trimmed(), m_outPackets);
    qInfo("%s: %d connects and sends to %s; UDP connects without a packet sent (routing probes): %s",
          qPrintable(name), trace.proxied, qPrintable(SyscallTrace::Proxy),
          qPrintable(trace.probes.join(u' ')));

    // Its own profile, private; the everyday one untouched.
    QCOMPARE(modeOf(BrowserCommand::browserFolder(m_work)), 0700);
    QCOMPARE(modeOf(profile), 0700);
    // Firefox's crash helper writes its log under ~/.config/mozilla whatever it is told; nothing else
    // may appear there.
    const QString helperLog =
        QStringLiteral("/.config/mozilla/firefox-esr/Crash Reports/crash_helper_server.log");
    QStringList touched;
    for (const char* everyday : {"/.mozilla", "/.config/mozilla", "/.config/chromium"}) {
        QDirIterator it(m_home + everyday, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next().mid(m_home.size());
            if (file != helperLog)
                touched << file;
        }
    }
    QCOMPARE(touched, QStringList());
    QVERIFY(!QFile::exists(m_home + "/.mozilla") && !QFile::exists(m_home + "/.config/chromium"));
}

QTEST_GUILESS_MAIN(BrowserLeakTest)
#include "BrowserLeakTest.moc"
