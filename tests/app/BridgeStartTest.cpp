// Start with bridges, driven through the main window with stand-ins for every child program
// (ConnectionFixture.h, WindowFixture.h): what each program gets, a bad line that stops Start, and Tor's
// warnings about bridges in the status line.
#include "BridgeList.h"
#include "Mainfrm.h"
#include "Password.h"
#include "RuntimeFolder.h"
#include "StartCommand.h"
#include "WindowFixture.h"
#include "ui_Mainfrm.h"

namespace {

// A complete obfs4 bridge line; the tests check that its cert never shows in the log or on Tor's
// command line.
const QByteArray Obfs4 =
    "obfs4 192.0.2.7:443 0123456789ABCDEF0123456789ABCDEF01234567 "
    "cert=ssH+9rP8dG2NLDN2XuFw63hIO/9MNNinLmxQDpVa+7kTOa9/m+tGWT1SmSYpQ9uTBGa6Hw iat-mode=0";

// Tor's private lines end with those of its control socket.
QByteArray controlLines(const TfrmMain& w) {
    // Empty when controlPlace finds no place, in which case the expected private lines end after
    // GeoIPExcludeUnknown.
    const auto place = StartCommand::controlPlace(runtimeFolder(), StartCommand::dataFolder(w.m_strWorkPath));
    return place ? StartCommand::controlConfig(*place).join(u'\n').toUtf8() + '\n' : QByteArray();
}

} // namespace

class BridgeStartTest : public QObject {
    Q_OBJECT

private slots:
    // Each test starts from a freshly set-up fixture and stops if the setup fails.
    void init() { QVERIFY(m_f.setUp()); }
    void cleanup() { m_f.tearDown(); }

    void obfs4BehindABasicLoginGoesThroughBrknntlm() {
        // The expected ClientTransportPlugin line names the installed obfs4proxy path, so the test
        // cannot run without it.
        if (FindTransportProgram(QStringLiteral("obfs4proxy")).isEmpty())
            QSKIP("obfs4proxy is not installed (scripts/install-deps brings it)");
        // The password contains a space, '#', '/', '%' and a non-ASCII letter. It must reach
        // Brknntlm's standard input as UTF-8 and appear in no argument and no log.
        const QString password = QStringLiteral("pa ss#/%zz\u00e9");
        // These settings turn on a manual parent proxy with a login, plus one bridge, so Start
        // launches Brknntlm and then Tor.
        m_f.writeSettings("Address=192.168.0.1\nPort=8080\nUsername=alice\nPassword=" +
                          EncodePassword(password).toLatin1() +
                          "\nbNoProxy=0\nbManualProxy=1\nbAuth=1\n[Bridges]\nUseBridges=1\nBridge1=Bridge " +
                          Obfs4 + "\n");
        TfrmMain w;
        w.ui()->m_btnStart->click();
        QVERIFY2(m_f.messages.isEmpty(), qPrintable(m_f.messages.join(u'\n')));
        // Tor's proxy options checked below use the same port 4114 that Brknntlm gets here.
        QCOMPARE(*m_f.folder->recordedArgs(QStringLiteral("Brknntlm")),
                 (QStringList{"-b", "-d", "", "-l", "4114", "-p", "-", "-u", "alice", "192.168.0.1:8080"}));
        QCOMPARE(m_f.folder->readFile(QStringLiteral("Brknntlm.stdin")), password.toUtf8());

        // Tor is launched after Brknntlm, so the test waits up to 10 seconds for its recorded
        // arguments.
        QTRY_VERIFY_WITH_TIMEOUT(m_f.folder->recordedArgs(QStringLiteral("tor")).has_value(), 10000);
        const QByteArray cmdline = m_f.folder->readFile(QStringLiteral("tor.cmdline"));
        QVERIFY(cmdline.contains("--HTTPProxy 127.0.0.1:4114 --HTTPSProxy 127.0.0.1:4114 "));
        // Bridge lines, the cert and the password must stay off Tor's command line; they belong
        // only in the private config checked next.
        QVERIFY(!cmdline.contains("Bridge") && !cmdline.contains("cert=") && !cmdline.contains("pa ss"));
        // The private config is compared byte for byte: bridge lines, transport plugin,
        // GeoIPExcludeUnknown, then the control socket lines.
        QCOMPARE(m_f.folder->readFile(QStringLiteral("tor.private")),
                 "UseBridges 1\nBridge " + Obfs4 + "\nClientTransportPlugin obfs4 exec " +
                     QFile::encodeName(FindTransportProgram(QStringLiteral("obfs4proxy"))) +
                     "\nGeoIPExcludeUnknown 0\n" + controlLines(w));
        // Neither the cert nor the password may appear in the log panel.
        QVERIFY(!w.ui()->m_mmInfo->toPlainText().contains(QStringLiteral("ssH+9rP8")));
        QVERIFY(!w.ui()->m_mmInfo->toPlainText().contains(QStringLiteral("pa ss")));
        w.ui()->m_btnStop->click();
    }

    void badLineLaunchesNothing() {
        // Bridge 2 has no port, so Start must refuse before launching anything.
        m_f.writeSettings("[Bridges]\nUseBridges=1\nBridge1=" + Obfs4 + "\nBridge2=192.0.2.9\n");
        TfrmMain w;
        w.ui()->m_btnStart->click();
        const QString said =
            QStringLiteral("Bridge line 2 cannot be used: the address \"192.0.2.9\" has no port; "
                           "it must be IP:PORT, like 192.0.2.1:443.");
        QCOMPARE(w.ui()->Label1->text(), said);
        QVERIFY(w.ui()->Label1->width() <= w.width()); // wrapped, not cut off
        QVERIFY(w.ui()->m_mmInfo->toPlainText().contains(said));
        // Start stays enabled and Stop disabled, because no attempt began.
        QVERIFY(w.ui()->m_btnStart->isEnabled());
        QVERIFY(!w.ui()->m_btnStop->isEnabled());
        // None of the three programs may have been launched.
        for (const QString& name :
             {QStringLiteral("Brknhttp"), QStringLiteral("Brknntlm"), QStringLiteral("tor")})
            QVERIFY2(m_f.pids(name).isEmpty(), qPrintable(name));
    }

    void bridgeWarningsShowInTheStatusLine() {
        // This bridge has a port, so Start goes on to Tor. The script makes Tor print a 5% notice
        // and then, after a pause, a stuck-bootstrap warning.
        m_f.writeSettings("[Bridges]\nUseBridges=1\nBridge1=192.0.2.9:9001\n");
        m_f.setScript(QStringLiteral("tor"),
                      "echo 'Dec 09 10:00:00.100 [notice] Bootstrapped 5% (conn): Connecting'\n"
                      "sleep 0.3\n"
                      "echo 'Dec 09 10:00:01.100 [warn] Problem bootstrapping. Stuck at 5% "
                      "(conn): Connecting to a relay. (Connection refused; CONNECTREFUSED; "
                      "count 1; recommendation warn; host 0123456789ABCDEF0123456789ABCDEF01234567 "
                      "at 192.0.2.9:9001)'\n");
        TfrmMain w;
        w.ui()->m_btnStart->click();
        // The label must show the plain words from TorWarnings' stuck-bootstrap rule, which
        // applies only when the attempt uses bridges.
        QTRY_COMPARE_WITH_TIMEOUT(
            w.ui()->Label1->text(),
            QStringLiteral("Bridge 192.0.2.9:9001 cannot be reached: Connection refused."), 10000);
        // The progress bar keeps the 5% from the earlier notice while the label shows the warning.
        QCOMPARE(w.ui()->ProgressBar1->value(), 5);
        w.ui()->m_btnStop->click();
    }

private:
    WindowFixture m_f;
};

QTEST_MAIN(BridgeStartTest)
#include "BridgeStartTest.moc"
