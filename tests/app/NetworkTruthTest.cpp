// What the window says after "connected", from what Tor tells on its control connection: a stand-in
// tor that answers SAFECOOKIE and sends the events the test gives it (stand_in_tor_control.py), a
// stand-in Brknhttp that records SIGUSR1. Lost and regained network, New Identity, Stop while lost,
// the Network window, and an opened browser that Stop leaves running.
#include "Mainfrm.h"
#include "NetworkModel.h"
#include "Networkfrm.h"
#include "TrayIcon.h"
#include "WindowFixture.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>

namespace {

// The exact texts the window puts in Label1 for a lost connection and for an established one.
const QString Lost = QStringLiteral("Tor lost its connection to the network; retrying...");
const QString Established = QStringLiteral("Connection established successfully.");

} // namespace

class NetworkTruthTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_f.setUp());
        const QByteArray dir = QFile::encodeName(m_f.folder->path());
        QVERIFY(TestFiles::write(
            m_f.folder->filePath(QStringLiteral("usr1.py")),
            "import signal, socket, sys, time\n"
            "signal.signal(signal.SIGUSR1, lambda *a: open(sys.argv[1], 'a').write('USR1\\n'))\n"
            "s = socket.socket()\n"
            "s.bind(('127.0.0.1', 6006))\n"
            "s.listen()\n"
            "while True:\n"
            "    time.sleep(1)\n"));
        // The Brknhttp script replaces itself with the Python script, passing the file the signals
        // are written to.
        m_f.setScript(QStringLiteral("Brknhttp"),
                      "exec python3 '" + dir + "/usr1.py' '" + dir + "/Brknhttp.signals' 300.$$\n");
        // The tor script prints a bootstrap-complete line and then runs the control-connection
        // script from the source tree on the fixture folder.
        m_f.setScript(QStringLiteral("tor"),
                      "echo 'Dec 09 10:00:01.000 [notice] Bootstrapped 100% (done): Done'\n"
                      "exec python3 '" BRKN_SOURCE_DIR "/tests/support/stand_in_tor_control.py' '" +
                          dir + "' 300.$$\n");
        // With IsHide4Min=1 the tray icon is visible, so its hint and balloons can be checked.
        m_f.writeSettings("IsHide4Min=1\n");
    }
    void cleanup() { m_f.tearDown(); }

    void lostNetworkShowsConnectingUntilTorIsBack() {
        TfrmMain w;
        w.ui()->m_btnStart->click();
        // New Identity waits for the control connection as well as for the bootstrap.
        QTRY_VERIFY_WITH_TIMEOUT(w.m_muiNewIdentity->isEnabled(), 10000);
        QVERIFY(w.m_pmuiNewIdentity->isEnabled());
        QCOMPARE(w.ui()->Label1->text(), Established);
        // The control script records one command per line: the three handshake steps, then
        // ownership, the event subscription and the connection-status query.
        const QList<QByteArray> commands = control();
        QCOMPARE(commands.size(), 6);
        QCOMPARE(commands[0], QByteArray("PROTOCOLINFO 1"));
        QVERIFY(commands[1].startsWith("AUTHCHALLENGE SAFECOOKIE "));
        QVERIFY(commands[2].startsWith("AUTHENTICATE "));
        QCOMPARE(commands.mid(3),
                 (QList<QByteArray>{"TAKEOWNERSHIP", "SETEVENTS STATUS_CLIENT NETWORK_LIVENESS ORCONN NOTICE",
                                    "GETINFO orconn-status"}));
        // The balloon count is taken now, so exactly one new balloon can be checked below.
        const int balloons = w.TrayIcon1->balloonsShown();

        QElapsedTimer told;
        told.start();
        send("650 NETWORK_LIVENESS DOWN\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(w.ui()->Label1->text(), Lost, 5000);
        qInfo("network down told to the window in %lld ms", static_cast<long long>(told.elapsed()));
        const Ui::TfrmMain* ui = w.ui();
        // While lost, only the yellow image shows, and the progress bar replaces Label2 and the
        // splitter.
        QVERIFY(ui->m_imgRed->isHidden() && !ui->m_imgYellow->isHidden() && ui->m_imgGreen->isHidden());
        QVERIFY(ui->Label2->isHidden() && !ui->ProgressBar1->isHidden() && ui->Splitter1->isHidden());
        QVERIFY(w.TrayIcon1->animate());
        QCOMPARE(w.TrayIcon1->hint(), QStringLiteral("Brackenfold\r\nConnecting..."));
        QCOMPARE(w.TrayIcon1->balloonHint(), Lost);
        QCOMPARE(w.TrayIcon1->balloonsShown(), balloons + 1);
        QVERIFY(!w.m_muiNewIdentity->isEnabled() && !w.m_pmuiNewIdentity->isEnabled());
        QVERIFY(!ui->m_btnStart->isEnabled() && ui->m_btnStop->isEnabled());
        // Timer1 stays inactive both while lost and after the connection is regained.
        QVERIFY(!w.Timer1->isActive());

        send("650 STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(w.ui()->Label1->text(), Established, 5000);
        QVERIFY(ui->m_imgYellow->isHidden() && !ui->m_imgGreen->isHidden() && !ui->Label2->isHidden());
        QVERIFY(!w.TrayIcon1->animate());
        QCOMPARE(w.TrayIcon1->hint(), QStringLiteral("Brackenfold\r\nConnected"));
        QCOMPARE(w.TrayIcon1->balloonHint(), QStringLiteral("Connection is OK."));
        QVERIFY(w.m_muiNewIdentity->isEnabled());
        QVERIFY(!w.Timer1->isActive());

        // Stop works while the network is lost, and Tor, owned by the control connection, ends.
        send("650 STATUS_CLIENT NOTICE CIRCUIT_NOT_ESTABLISHED REASON=CLOCK_JUMPED\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(w.ui()->Label1->text(), Lost, 5000);
        ui->m_btnStop->click();
        QVERIFY(!ui->m_imgRed->isHidden());
        QVERIFY(!w.m_muiNewIdentity->isEnabled());
        // Stop logs that tor ended, which shows the process was ended while the network was down.
        QVERIFY(ui->m_mmInfo->toPlainText().contains(QStringLiteral("End TOR successful.")));
    }

    void newIdentityRenewsTorAndBrknhttp() {
        TfrmMain w;
        QVERIFY(!w.m_muiNewIdentity->isEnabled());
        w.ui()->m_btnStart->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.m_muiNewIdentity->isEnabled(), 10000);

        w.m_muiNewIdentity->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(w.ui()->Label1->text(),
                                  QStringLiteral("New identity: new circuits for every site."), 5000);
        QCOMPARE(control().last(), QByteArray("SIGNAL NEWNYM"));
        // Brknhttp gets one SIGUSR1 for each New Identity, and the script appends one line per
        // signal.
        QTRY_COMPARE(m_f.folder->readFile(QStringLiteral("Brknhttp.signals")), QByteArray("USR1\n"));

        // Tor rate-limits the second: the window says so, and Brknhttp is renewed all the same.
        w.m_pmuiNewIdentity->trigger();
        QTRY_COMPARE(control().count("SIGNAL NEWNYM"), 2);
        QTRY_COMPARE(m_f.folder->readFile(QStringLiteral("Brknhttp.signals")), QByteArray("USR1\nUSR1\n"));
        QTest::qWait(200);
        // The 6 seconds in the notice reappear in the window's text.
        send("650 NOTICE Rate limiting NEWNYM request: delaying by 6 second(s)\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(
            w.ui()->Label1->text(),
            QStringLiteral("New identity: Tor allows one every few seconds; new circuits in 6 seconds."),
            5000);
        w.ui()->m_btnStop->click();
    }

    void networkWindowFollowsTorWhileOpen() {
        TfrmMain w;
        w.show();
        const QList<QAction*> items = w.ui()->m_muOptions->actions();
        // value() returns null when the index is past the end, so a missing Network item fails
        // this comparison.
        QCOMPARE(items.value(items.indexOf(w.ui()->m_muiBridges) + 1), w.ui()->m_muiNetwork);
        QCOMPARE(w.ui()->m_muiNetwork->text(), QStringLiteral("Network..."));
        w.m_pmuiNetwork->trigger();
        TfrmNetwork* network = w.networkWindow();
        // The Network window opened from the tray menu is shown and is not modal.
        QVERIFY(network && network->isVisible() && !network->isModal());
        QCOMPARE(network->windowTitle(), QStringLiteral("Brackenfold Network"));
        QVERIFY(network->m_lblTor->text().startsWith(QStringLiteral("Tor is not running.")));
        QVERIFY(!network->m_btnNewIdentity->isEnabled());
        // A second click raises the same window.
        w.ui()->m_muiNetwork->trigger();
        QCOMPARE(w.networkWindow(), network);

        // Open at Start: Tor's events for the window come with the first subscription.
        w.ui()->m_btnStart->click();
        QTRY_VERIFY_WITH_TIMEOUT(network->m_btnNewIdentity->isEnabled(), 10000);
        // While the window is open, the subscription adds BW, CIRC, STREAM and STREAM_BW to the
        // four base events.
        QTRY_VERIFY(control().contains(
            "SETEVENTS STATUS_CLIENT NETWORK_LIVENESS ORCONN NOTICE BW CIRC STREAM STREAM_BW"));
        QTRY_VERIFY(network->m_lblTor->text().startsWith(QStringLiteral("Tor 0.4.7.13")));
        // Whether the network is live is the main window's judgement, relay connections included.
        QVERIFY(network->m_lblTor->text().contains(QStringLiteral("Network: live.")));
        // A failed relay connection makes both windows report the network lost, and a connected
        // one makes it live again.
        send("650 ORCONN $AAAA~guard FAILED REASON=CONNECTREFUSED NCIRCS=0\r\n");
        QTRY_VERIFY(network->m_lblTor->text().contains(QStringLiteral("Network: down; Tor is retrying.")));
        QCOMPARE(w.ui()->Label1->text(), Lost);
        send("650 ORCONN $AAAA~guard CONNECTED NCIRCS=0\r\n");
        QTRY_VERIFY(network->m_lblTor->text().contains(QStringLiteral("Network: live.")));
        // BW reading 2097152 bytes shows as 2097152 / 1048576 = 2.00 MiB/s. STREAM_BW's 5000 shows
        // as 5000 / 1024 ≈ 4.88 KiB for stream 9, whose site is taken from SOCKS_USERNAME and
        // whose circuit is 4.
        send("650 BW 2097152 1024\r\n"
             "650 CIRC 4 BUILT $1111111111111111111111111111111111111111~guard1,"
             "$2222222222222222222222222222222222222222~middle1,$3333333333333333333333333333333333333333~"
             "exit1 "
             "BUILD_FLAGS=NEED_CAPACITY PURPOSE=GENERAL TIME_CREATED=2026-12-13T11:28:15.403112\r\n"
             "650 STREAM 9 SUCCEEDED 4 127.0.0.1:80 PURPOSE=USER SOCKS_USERNAME=\"example.com\"\r\n"
             "650 STREAM_BW 9 100 5000 2026-12-13T11:28:16.000000\r\n");
        QTRY_COMPARE(network->m_tvSites->topLevelItemCount(), 1);
        const QTreeWidgetItem* row = network->m_tvSites->topLevelItem(0);
        QCOMPARE(row->text(TfrmNetwork::ColSite), QStringLiteral("example.com"));
        // Each question mark is escaped so the pair is not read as a trigraph.
        QCOMPARE(row->text(TfrmNetwork::ColCircuit),
                 QStringLiteral("#4: guard1 (\?\?), middle1 (\?\?), exit1 (\?\?)"));
        QCOMPARE(row->text(TfrmNetwork::ColDown), QStringLiteral("4.88 KiB"));
        QVERIFY(network->m_lblTraffic->text().contains(QStringLiteral("Download: <b>2.00 MiB/s</b>")));

        // Closed, the window costs Tor nothing: its events are dropped.
        network->close();
        // Closing the window drops its extra events, so the subscription returns to the four base
        // events.
        QTRY_COMPARE(control().last(), QByteArray("SETEVENTS STATUS_CLIENT NETWORK_LIVENESS ORCONN NOTICE"));
        w.m_pmuiNetwork->trigger();
        // Reopening the window queries Tor's state keys again.
        QTRY_COMPARE(control().last(), QByteArray("GETINFO " + NetworkModel::StateKeys));
        // The window's own New Identity button still sends NEWNYM after it is reopened.
        network->m_btnNewIdentity->click();
        QTRY_VERIFY(control().contains("SIGNAL NEWNYM"));

        // Stop: the window says Tor is not running; and it closes with the main window.
        w.ui()->m_btnStop->click();
        QVERIFY(network->m_lblTor->text().startsWith(QStringLiteral("Tor is not running.")));
        // Stop also empties the site list.
        QCOMPARE(network->m_tvSites->topLevelItemCount(), 0);
        w.close();
        // Closing the main window closes the Network window too.
        QVERIFY(!network->isVisible());
    }

    void openedBrowserOutlivesStop() {
        // A browser on PATH that says how it was started, then stays.
        const QString bin = m_f.folder->filePath(QStringLiteral("bin"));
        const QString args = m_f.folder->filePath(QStringLiteral("browser.args"));
        QVERIFY(QDir().mkpath(bin));
        // The script writes its pid and then its arguments, one per line, and execs sleep, so the
        // pid stays that of the same running process.
        QVERIFY(TestFiles::write(bin + "/chromium", "#!/bin/sh\necho $$ > '" + QFile::encodeName(args) +
                                                        ".pid'\nprintf '%s\\n' \"$@\" > '" +
                                                        QFile::encodeName(args) + "'\nexec /bin/sleep 60\n"));
        QVERIFY(QFile::setPermissions(bin + "/chromium", QFile::ReadOwner | QFile::ExeOwner));
        qputenv("PATH", QFile::encodeName(bin));

        TfrmMain w;
        QVERIFY(!w.m_muiOpenBrowser->isEnabled());
        w.ui()->m_btnStart->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.m_pmuiOpenBrowser->isEnabled(), 10000);
        w.m_pmuiOpenBrowser->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(args), 10000);
        const QString profile = w.m_strWorkPath + "/browser/chromium";
        // The first argument the browser got is the profile folder under the work path.
        QTRY_COMPARE(TestFiles::read(args).split('\n').value(0),
                     "--user-data-dir=" + QFile::encodeName(profile));
        QVERIFY(w.ui()->m_mmInfo->toPlainText().contains(bin + "/chromium --user-data-dir="));

        w.ui()->m_btnStop->click();
        QVERIFY(!w.m_muiOpenBrowser->isEnabled());
        QVERIFY(w.ui()->m_mmInfo->toPlainText().contains(
            QStringLiteral("The browser stays open but is cut off: the proxy 127.0.0.1:6006 is gone")));
        // Still running, which Stop's end of its children would not have left.
        const QByteArray pid = TestFiles::read(args + ".pid").trimmed();
        QVERIFY(!pid.isEmpty());
        // /proc/<pid>/cmdline starting with /bin/sleep shows the browser process is still running
        // after Stop.
        QVERIFY(TestFiles::read("/proc/" + pid + "/cmdline").startsWith("/bin/sleep"));
        ::kill(pid.toInt(), SIGKILL);
    }

private:
    QList<QByteArray> control() const {
        // Splitting on the trailing newline leaves an empty last item, which removeAll drops.
        QList<QByteArray> lines = m_f.folder->readFile(QStringLiteral("tor.control")).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    // What the stand-in tor sends next on its control connection.
    void send(const QByteArray& events) {
        // The events are written to a side file and then renamed into place, so the control script
        // never reads a half-written file.
        QVERIFY(TestFiles::write(m_f.folder->filePath(QStringLiteral("tor.events.new")), events));
        QVERIFY(QFile::rename(m_f.folder->filePath(QStringLiteral("tor.events.new")),
                              m_f.folder->filePath(QStringLiteral("tor.events"))));
    }

    // The fixture provides the temporary folder, the fake executables and the settings file for
    // each case.
    WindowFixture m_f;
};

QTEST_MAIN(NetworkTruthTest)
#include "NetworkTruthTest.moc"
