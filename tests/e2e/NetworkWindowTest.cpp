// The Network window on the private Tor network with two exits: sites fetched through Brknhttp get
// rows of their own, on circuits that can leave through different exits, and each row counts the
// bytes its site downloaded; New Identity puts the sites' next requests on new circuits. With
// BRKN_SCREENSHOTS set to a folder (run under xvfb-run), the window is also pictured in standby,
// during a 50 MiB download and after New Identity.
// Runs inside private PID and network namespaces (tests/e2e/isolated).
#include "Connection.h"
#include "Daemons.h"
#include "Mainfrm.h"
#include "Messages.h"
#include "NetworkWatch.h"
#include "Networkfrm.h"
#include "PrivateRoad.h"
#include "TestFiles.h"
#include "ui_Mainfrm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Connected = QStringLiteral("Connection established successfully.");
constexpr int OriginPort = 8080;
// Large enough that the last bytes Tor writes as a stream closes, which STREAM_BW may not count
// (up to some 130 kB seen), stay well inside the 10%.
constexpr qint64 PageSize = 8 << 20;
// Each its own site. Tor picks either exit for each as often as the other (tornet.py sees to it), so
// fetching goes on until two differ: twenty alike would be a chance of one in half a million.
const QStringList Hosts = {"www.example.com",    "www.example.org", "www.example.net",   "www.example.edu",
                           "www.example.info",   "www.example.biz", "www.example.co.uk", "www.example.de",
                           "www.example.fr",     "www.example.nl",  "www.example.it",    "www.example.es",
                           "www.example.com.au", "www.example.ca",  "www.example.co.jp", "www.example.ch",
                           "www.example.se",     "www.example.no",  "www.example.dk",    "www.example.pl"};

QString siteOf(const QString& host) {
    return host.mid(4);
}

} // namespace

class NetworkWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sitesShowTheirExitsAndTheirBytes();
    void newIdentityShowsNewCircuits();

private:
    const NetworkModel& model() const { return m_window->connection()->networkWatch()->model(); }
    std::optional<CircuitTable::Row> row(const QString& site) const;
    QStringList curlArguments(const QString& host, const QString& page) const;
    // The bytes curl got through 127.0.0.1:6006 (head and body), or -1.
    qint64 fetch(const QString& host, const QString& page);
    void picture(const QString& name);

    QTemporaryDir m_root;
    QString m_www;
    QString m_pictures;
    Daemons m_daemons;
    std::unique_ptr<TfrmMain> m_window;
    TfrmNetwork* m_network = nullptr;
    QStringList m_sites;
};

void NetworkWindowTest::initTestCase() {
    if (qEnvironmentVariable("BRKN_ISOLATED") != "1")
        QSKIP("runs only inside private namespaces: tests/e2e/isolated");
    m_pictures = qEnvironmentVariable("BRKN_SCREENSHOTS");
    QVERIFY(m_root.isValid());
    m_www = m_root.filePath("www");
    QVERIFY(PrivateRoad::useSettingsFolder(m_root.filePath("config")));
    QVERIFY(TestFiles::usePrivateRuntimeFolder(m_root.filePath("runtime")));
    QVERIFY(PrivateRoad::startServers(m_daemons, m_root, {"--exits", "2"}, OriginPort, true));
    QVERIFY(TestFiles::write(m_www + "/page.bin", QByteArray(PageSize, 'p')));
    const QString app = m_root.filePath("app");
    QVERIFY(PrivateRoad::makeApplicationFolder(app, {"Brknhttp", "tskill"}));
    Messages::setHandler(
        [](Messages::Kind, const QString& text) { qWarning("message: %s", qPrintable(text)); });

    m_window = std::make_unique<TfrmMain>();
    QVERIFY(m_window->isReady());
    m_window->show();
    m_window->ui()->m_muiNetwork->trigger();
    m_network = m_window->networkWindow();
    QVERIFY(m_network && QTest::qWaitForWindowExposed(m_network));
    picture("network-standby.png");

    QVERIFY2(PrivateRoad::waitForNetwork(m_root), TestFiles::read(m_root.filePath("tornet.log")).constData());
    // A link of 4 MiB/s each way, so that a large download runs for a while.
    QVERIFY(TestFiles::write(app + "/dummy", TestFiles::read(m_root.filePath("net/client-torrc")) +
                                                 "BandwidthRate 4 MBytes\nBandwidthBurst 4 MBytes\n"));
    m_window->ui()->m_btnStart->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->ui()->Label1->text(), Connected, 120000);
    QTRY_VERIFY_WITH_TIMEOUT(model().traffic().hasTotals(), 10000);
}

void NetworkWindowTest::cleanupTestCase() {
    if (m_window)
        m_window->m_btnStopClick();
    m_window.reset();
    Messages::setHandler({});
    m_daemons.stopAll();
}

std::optional<CircuitTable::Row> NetworkWindowTest::row(const QString& site) const {
    for (const CircuitTable::Row& r : model().circuits().rows())
        if (r.site == site)
            return r;
    return std::nullopt;
}

QStringList NetworkWindowTest::curlArguments(const QString& host, const QString& page) const {
    return {"-s",
            "-o",
            "/dev/null",
            "-w",
            "%{size_header} %{size_download}",
            "-x",
            "http://127.0.0.1:6006",
            QString("http://%1:%2/%3").arg(host).arg(OriginPort).arg(page)};
}

qint64 NetworkWindowTest::fetch(const QString& host, const QString& page) {
    QProcess curl;
    curl.start("curl", QStringList{"--max-time", "60"} + curlArguments(host, page));
    if (!curl.waitForFinished(70000))
        curl.kill();
    const QList<QByteArray> sizes = curl.readAllStandardOutput().split(' ');
    if (curl.exitCode() != 0 || sizes.size() != 2)
        return -1;
    return sizes[0].toLongLong() + sizes[1].toLongLong();
}

void NetworkWindowTest::picture(const QString& name) {
    if (m_pictures.isEmpty())
        return;
    m_network->refresh();
    QVERIFY(m_network->grab().save(QDir(m_pictures).filePath(name)));
}

void NetworkWindowTest::sitesShowTheirExitsAndTheirBytes() {
    const quint64 downBefore = model().traffic().totals().down;
    QMap<QString, qint64> fetched;
    QMap<QByteArray, QString> siteOfExit;
    for (const QString& host : Hosts) {
        const qint64 bytes = fetch(host, "page.bin");
        QVERIFY2(bytes > PageSize, qPrintable(host));
        const QString site = siteOf(host);
        fetched.insert(site, bytes);
        QTRY_VERIFY_WITH_TIMEOUT(row(site) && row(site)->path.size() == 3, 10000);
        const auto shown = row(site);
        QVERIFY(shown);
        siteOfExit.insert(shown->path.last().fingerprint, site);
        qInfo("%s left through %s", qPrintable(site), qPrintable(shown->path.last().nickname));
        if (siteOfExit.size() == 2)
            break;
    }
    QVERIFY2(siteOfExit.size() == 2, "every site left through the same exit");
    m_sites = siteOfExit.values();

    // Each row counts what its site's streams read: the page and its head, within 10%. Tor tells a
    // stream's bytes once a second: the last of them come a second after the fetch at most.
    for (const QString& site : std::as_const(m_sites))
        QTRY_VERIFY_WITH_TIMEOUT(row(site) && row(site)->down >= fetched.value(site) * 0.9, 10000);
    QTest::qWait(1500);
    for (const QString& site : std::as_const(m_sites)) {
        const qint64 bytes = fetched.value(site);
        const auto shown = row(site);
        QVERIFY(shown);
        const CircuitTable::Row r = *shown;
        QVERIFY2(r.down >= bytes * 0.9 && r.down <= bytes * 1.1,
                 qPrintable(QString("%1: %2 of %3").arg(site).arg(r.down).arg(bytes)));
        QVERIFY(r.built && !r.path.last().nickname.isEmpty());
        qInfo("%s: exit %s, row counts %llu bytes, curl got %lld", qPrintable(site),
              qPrintable(r.path.last().nickname), r.down, bytes);
    }
    const auto first = row(m_sites[0]);
    const auto second = row(m_sites[1]);
    QVERIFY(first && second);
    QVERIFY(first->path.last().fingerprint != second->path.last().fingerprint);
    // Tor's own total counts cells and TLS too: at least what was fetched.
    qint64 all = 0;
    for (const qint64 bytes : std::as_const(fetched))
        all += bytes;
    QTRY_VERIFY_WITH_TIMEOUT(model().traffic().totals().down - downBefore >= quint64(all), 5000);
    qInfo("%lld sites fetched %lld bytes; Tor's total grew by %llu", qlonglong(fetched.size()), all,
          model().traffic().totals().down - downBefore);
}

void NetworkWindowTest::newIdentityShowsNewCircuits() {
    QVERIFY(m_sites.size() == 2);
    if (!m_pictures.isEmpty()) {
        // A download that runs a while, slowed so that the graph shows its course.
        QVERIFY(TestFiles::write(m_www + "/big.bin", QByteArray(50 << 20, 'b')));
        QProcess curl;
        curl.start("curl", QStringList{"--max-time", "120"} + curlArguments("www." + m_sites[0], "big.bin"));
        QTest::qWait(9000);
        picture("network-download.png");
        QVERIFY(curl.waitForFinished(120000));
        QCOMPARE(curl.readAllStandardOutput().split(' ').value(1), QByteArray::number(50 << 20));
    }

    QVERIFY(row(m_sites[0]) && row(m_sites[1]));
    const QByteArray before[] = {row(m_sites[0])->circuit, row(m_sites[1])->circuit};
    QVERIFY(m_network->m_btnNewIdentity->isEnabled());
    m_network->m_btnNewIdentity->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->ui()->Label1->text(),
                              QStringLiteral("New identity: new circuits for every site."), 5000);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(fetch("www." + m_sites[i], "page.bin") > PageSize);
        QTRY_VERIFY_WITH_TIMEOUT(
            row(m_sites[i]) && row(m_sites[i])->circuit != before[i] && row(m_sites[i])->built, 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(row(m_sites[1]) && row(m_sites[1])->path.last().address == "127.0.0.1", 5000);
    picture("network-new-identity.png");
}

QTEST_MAIN(NetworkWindowTest)
#include "NetworkWindowTest.moc"
