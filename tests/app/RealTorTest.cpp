// Debian's tor started through Start from a staged folder, and ended again through Stop with the
// staged tskill. Runs in private PID and network namespaces (tests/e2e/isolated), so "tskill tor"
// can meet no tor but ours; outside them it skips. There is no internet: Tor only begins its
// bootstrap, which is all this needs.
//
// Tor writes its first lines in quick bursts, and only the first line of each chunk read moves the
// status line, so the 0% line may pass unseen. A parent proxy that refuses connections (nothing
// listens on it in the private network) makes Tor print "Bootstrapped 3% (conn_proxy)" a second
// later, alone, and exercises the obsolete and deprecated options of the command line as well.
#include "Mainfrm.h"
#include "Messages.h"
#include "StandInFolder.h"
#include "TestFiles.h"
#include "Torthd.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;

class RealTorTest : public QObject {
    Q_OBJECT

private slots:
    void startAndStopTheRealTor();

private:
    static QList<int> processesNamed(const QByteArray& name);
};

QList<int> RealTorTest::processesNamed(const QByteArray& name)
{
    QList<int> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open || text.mid(open + 1, close - open - 1) != name)
            continue;
        if (text.mid(close + 2, 1) != "Z")
            pids << pid;
    }
    return pids;
}

void RealTorTest::startAndStopTheRealTor()
{
    if (qEnvironmentVariable("BRKN_ISOLATED") != QStringLiteral("1"))
        QSKIP("needs private namespaces (run through tests/e2e/isolated): Stop ends every tor of this user");
    const QString tor = QStringLiteral("/usr/sbin/tor");
    if (!QFileInfo(tor).isExecutable())
        QSKIP("Debian's tor is not installed");
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 9050))
            QSKIP("127.0.0.1:9050, Tor's SOCKS port, is in use");
    }
    QVERIFY(processesNamed("tor").isEmpty());

    // The staged folder: tor, tskill, dummy and geoip from the stage; a stand-in for the HTTP front
    // proxy. PATH leaves out /usr/sbin, as an ordinary user's does: the staged link must be found.
    StandInFolder folder;
    QVERIFY(folder.isValid());
    for (const char* name : {"tor", "tskill", "dummy", "geoip"}) {
        const QString staged = QStringLiteral(BRKN_STAGE_DIR "/") + QLatin1String(name);
        QVERIFY2(QFileInfo::exists(staged), qPrintable(staged));
        QVERIFY(QFile::link(staged, folder.filePath(QLatin1String(name))));
    }
    QVERIFY(folder.addScript(QStringLiteral("Brknhttp"), "exec sleep 300\n"));
    const QString original = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    QTemporaryDir config;
    QVERIFY(config.isValid());
    TestFiles::usePrivateUserFolders(config);
    qputenv("PATH", "/usr/bin:/bin");
    QVERIFY(TestFiles::write(TestFiles::settingsFile(config),
                             "[Configuration]\nAddress=127.0.0.1\nPort=3128\nbNoProxy=0\nbManualProxy=1\n"
                             "Random=0\nCountry=FR,DE\n"));
    QStringList messages;
    Messages::setHandler([&](Messages::Kind, const QString& text) { messages << text; });

    {
        TfrmMain w;
        QVERIFY(w.isReady());
        w.ui()->m_btnStart->click();
        QVERIFY(messages.isEmpty());

        // Tor took the command line: its first lines reach the log, and the bootstrap begins.
        const QRegularExpression bootstrapped(QStringLiteral("^Bootstrapped \\d+% \\(\\w+\\): "));
        QTRY_VERIFY2_WITH_TIMEOUT(bootstrapped.match(w.ui()->Label1->text()).hasMatch(),
                                  qPrintable(w.ui()->m_mmInfo->toPlainText()), 60000);
        const QString log = w.ui()->m_mmInfo->toPlainText();
        QVERIFY2(log.contains(QStringLiteral("--------------------------------------\n")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("[notice] Tor 0.")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("[err]")), qPrintable(log));
        qInfo("status line: %s", qPrintable(w.ui()->Label1->text()));
        QCOMPARE(processesNamed("tor").size(), 1);
        QVERIFY(QFileInfo(w.m_strWorkPath + QStringLiteral("/cache")).isDir());

        w.ui()->m_btnStop->click();
        QVERIFY(messages.isEmpty());
        QVERIFY(processesNamed("tor").isEmpty());
        QVERIFY(w.ui()->m_btnStart->isEnabled());
        QVERIFY(w.ui()->m_mmInfo->toPlainText().endsWith(
            QStringLiteral("End Brknhttp successful.\nEnd TOR successful.\nEnd Brknntlm successful.")));
        QVERIFY(TthdTor::waitForAll(30s));
    }
    QVERIFY(processesNamed("tor").isEmpty());
    QVERIFY(processesNamed("Brknhttp").isEmpty());
    Messages::setHandler({});
    QVERIFY(QDir::setCurrent(original));
}

QTEST_MAIN(RealTorTest)
#include "RealTorTest.moc"
