#pragma once

#include "Daemons.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// What each test of the application on the private Tor network sets up: private settings and runtime
// folders, the servers (the network, an origin, the name server) and the application folder.
namespace PrivateRoad {

// XDG_CONFIG_HOME at config, its application folders 0700 as the application makes them, and an empty
// settings file.
inline bool useSettingsFolder(const QString& config) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    if (!QDir().mkpath(config + "/Orlenmoor/Brackenfold"))
        return false;
    for (const QString& level : {config, config + "/Orlenmoor", config + "/Orlenmoor/Brackenfold"})
        if (!QFile::setPermissions(level, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
    return TestFiles::write(config + "/Orlenmoor/Brackenfold/Brackenfold.ini", "[Configuration]\n");
}

// The private network in root/net (tornet.py with networkArgs), an origin serving root/www on
// originPort, and, with names, the name server that makes every name 127.0.0.1.
inline bool startServers(Daemons& daemons, const QTemporaryDir& root, const QStringList& networkArgs,
                         int originPort, bool names) {
    QProcess* network = daemons.start(
        "/usr/bin/python3",
        QStringList{BRKN_SOURCE_DIR "/tests/e2e/tornet.py", "run", root.filePath("net")} + networkArgs,
        root.filePath("tornet.log"));
    if (!network->waitForStarted(5000) || !QDir().mkpath(root.filePath("www")))
        return false;
    daemons.start("/usr/bin/python3",
                  {BRKN_SOURCE_DIR "/tests/e2e/origin.py", QString::number(originPort), root.filePath("www")},
                  root.filePath("origin.log"));
    if (names)
        daemons.start("/usr/bin/python3", {BRKN_SOURCE_DIR "/tests/e2e/dns.py", "53"},
                      root.filePath("dns.log"));
    return true;
}

// The application folder: the staged programs, Tor and its GeoIP file; it becomes the current folder,
// as the application's must be.
inline bool makeApplicationFolder(const QString& app, const QStringList& programs) {
    if (!QDir().mkpath(app))
        return false;
    for (const QString& name : programs)
        if (!QFile::copy(QStringLiteral(BRKN_STAGE_DIR "/") + name, app + "/" + name))
            return false;
    return QFile::link(QFile::symLinkTarget(BRKN_STAGE_DIR "/tor"), app + "/tor") &&
           QFile::link("/usr/share/tor/geoip", app + "/geoip") && QDir::setCurrent(app);
}

// Waits up to three minutes for the private network to publish what a client needs (net/ready).
inline bool waitForNetwork(const QTemporaryDir& root) {
    const QString ready = root.filePath("net/ready");
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(ready) && clock.elapsed() < 180000)
        QTest::qWait(200);
    return QFile::exists(ready);
}

} // namespace PrivateRoad
