#include "BrowserCommand.h"

#include <QDir>

namespace BrowserCommand {

namespace {

// Brknhttp's fixed address (StartCommand gives it the same).
const QString ProxyHost = QStringLiteral("127.0.0.1");
constexpr int ProxyPort = 6006;

struct Pref {
    const char* name;
    QByteArray value;
};

// Each name is checked against Firefox ESR 153: a name it does not know is kept without a word, so a
// renamed pref would silently stop protecting.
QList<Pref> firefoxPrefs() {
    const QByteArray host = '"' + ProxyHost.toLatin1() + '"';
    const QByteArray port = QByteArray::number(ProxyPort);
    return {
        // Manual proxy for http and https, for every host, loopback too, and no way around it.
        {"network.proxy.type", "1"},
        {"network.proxy.http", host},
        {"network.proxy.http_port", port},
        {"network.proxy.ssl", host},
        {"network.proxy.ssl_port", port},
        {"network.proxy.share_proxy_settings", "true"},
        {"network.proxy.socks", "\"\""},
        {"network.proxy.socks_remote_dns", "true"},
        {"network.proxy.no_proxies_on", "\"\""},
        {"network.proxy.allow_hijacking_localhost", "true"},
        {"network.proxy.failover_direct", "false"},
        {"network.proxy.allow_bypass", "false"},
        // HTTP/3 is UDP, which an HTTP proxy does not carry.
        {"network.http.http3.enable", "false"},
        // WebRTC sends UDP to STUN servers itself and reveals the real address.
        {"media.peerconnection.enabled", "false"},
        {"media.peerconnection.ice.proxy_only", "true"},
        // Names are resolved on the proxy's side only. With a manual HTTP proxy Firefox 153 looks up
        // no name itself; network.dns.disabled keeps it so should a feature or add-on try.
        {"network.dns.disabled", "true"},
        {"network.dns.native_https_query", "false"},
        {"network.dns.echconfig.enabled", "false"},
        {"network.dns.http3_echconfig.enabled", "false"},
        {"network.dns.use_https_rr_as_altsvc", "false"},
        {"network.dns.disablePrefetch", "true"},
        {"network.dns.disablePrefetchFromHTTPS", "true"},
        {"network.trr.mode", "5"},
        {"network.prefetch-next", "false"},
        {"network.http.speculative-parallel-limit", "0"},
        {"browser.urlbar.speculativeConnect.enabled", "false"},
        {"browser.places.speculativeConnect.enabled", "false"},
        {"browser.send_pings", "false"},
        // No checks of the network of its own.
        {"network.captive-portal-service.enabled", "false"},
        {"network.connectivity-service.enabled", "false"},
        {"captivedetect.canonicalURL", "\"\""},
        // No reports, studies or lookups sent behind the user's back.
        {"toolkit.telemetry.enabled", "false"},
        {"toolkit.telemetry.unified", "false"},
        {"toolkit.telemetry.archive.enabled", "false"},
        {"datareporting.healthreport.uploadEnabled", "false"},
        {"datareporting.policy.dataSubmissionEnabled", "false"},
        {"datareporting.usage.uploadEnabled", "false"},
        {"app.normandy.enabled", "false"},
        {"app.shield.optoutstudies.enabled", "false"},
        {"browser.tabs.crashReporting.sendReport", "false"},
        {"browser.safebrowsing.malware.enabled", "false"},
        {"browser.safebrowsing.phishing.enabled", "false"},
        {"browser.safebrowsing.downloads.remote.enabled", "false"},
        {"extensions.getAddons.cache.enabled", "false"},
        // Nothing kept between sessions, no site told apart by what it can learn of the machine.
        {"browser.privatebrowsing.autostart", "true"},
        {"privacy.firstparty.isolate", "true"},
        {"privacy.resistFingerprinting", "true"},
        // A browser for browsing: no first-run pages.
        {"browser.shell.checkDefaultBrowser", "false"},
        {"browser.aboutwelcome.enabled", "false"},
        {"browser.startup.homepage_override.mstone", "\"ignore\""},
    };
}

} // namespace

QString browserFolder(const QString& workPath) {
    return QDir(workPath).filePath(QStringLiteral("browser"));
}

QString profileFolder(const QString& workPath, Browser::Kind kind) {
    return QDir(browserFolder(workPath))
        .filePath(kind == Browser::Kind::Firefox ? QStringLiteral("firefox") : QStringLiteral("chromium"));
}

QStringList arguments(Browser::Kind kind, const QString& profile, const QString& url) {
    QStringList args;
    if (kind == Browser::Kind::Firefox) {
        args = {QStringLiteral("-profile"), profile, QStringLiteral("--new-window")};
    } else {
        const QString proxy = QStringLiteral("http://%1:%2").arg(ProxyHost).arg(ProxyPort);
        args = {
            QStringLiteral("--user-data-dir=") + profile,
            QStringLiteral("--proxy-server=") + proxy,
            // Chromium sends loopback addresses past any proxy unless told not to.
            QStringLiteral("--proxy-bypass-list=<-loopback>"),
            // Chromium 156 knows this one; --force-webrtc-ip-handling-policy is gone.
            QStringLiteral("--webrtc-ip-handling-policy=disable_non_proxied_udp"),
            QStringLiteral("--disable-quic"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-domain-reliability"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--no-pings"),
            QStringLiteral("--incognito"),
            QStringLiteral("--new-window"),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"),
        };
    }
    if (!url.isEmpty())
        args << url;
    return args;
}

QStringList environment(Browser::Kind kind, const QString& profile) {
    // Firefox keeps its application data (crash reports, pending pings) beside profiles.ini unless
    // MOZ_APP_DATA names another folder.
    if (kind == Browser::Kind::Firefox)
        return {QStringLiteral("MOZ_CRASHREPORTER_DISABLE=1"),
                QStringLiteral("MOZ_APP_DATA=") + QDir(profile).filePath(QStringLiteral("appdata"))};
    return {QStringLiteral("BREAKPAD_DUMP_LOCATION=") +
            QDir(profile).filePath(QStringLiteral("Crash Reports"))};
}

QByteArray firefoxUserJs() {
    QByteArray text =
        "// Written by Brackenfold at each start of this browser: it keeps every request on the\n"
        "// proxy 127.0.0.1:6006. Changes made here are overwritten.\n";
    for (const Pref& pref : firefoxPrefs())
        text += "user_pref(\"" + QByteArray(pref.name) + "\", " + pref.value + ");\n";
    return text;
}

} // namespace BrowserCommand
