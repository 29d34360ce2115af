#pragma once

#include "Browser.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// How the browser is started so that nothing it does goes around Brknhttp on 127.0.0.1:6006: its own
// profile in the work folder, the proxy for every scheme and every host (loopback included), no
// direct fallback, WebRTC kept off the network, no prefetching or speculative connections, no
// background checks. Pure: nothing here touches a file or a process.
namespace BrowserCommand {

// <work folder>/browser, the parent of the profiles; one profile per kind, since the two browsers
// cannot share one.
QString browserFolder(const QString& workPath);
QString profileFolder(const QString& workPath, Browser::Kind kind);

// The arguments after the program. The same arguments open a new window of the running browser when
// it runs already with that profile: Firefox finds it by its profile, Chromium by its user data folder.
// url, when not empty, is an absolute http or https address to open.
QStringList arguments(Browser::Kind kind, const QString& profile, const QString& url = {});

// NAME=value entries the browser's environment gets beside the user's. Both browsers keep crash reports
// beside the everyday profile whatever profile they run on: Firefox's crash reporter is turned off and
// its application data, Chromium's reports go into their profiles.
QStringList environment(Browser::Kind kind, const QString& profile);

// Firefox's user.js, which it reads at each start and which overrides what the user changed in the
// profile since: the settings that keep it on the proxy.
QByteArray firefoxUserJs();

} // namespace BrowserCommand
