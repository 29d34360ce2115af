#pragma once

#include "Browser.h"

#include <QString>
#include <QStringList>

#include <optional>

// Starting the user's browser on its own profile in the work folder. The browser is the user's, not a
// child of the application: it runs in a session of its own with nothing of ours but its standard
// streams on /dev/null, and it outlives Stop and Exit, cut off once the proxy is gone.
namespace BrowserLaunch {

// What the menu item says when there is no browser to open.
QString notFoundText();

// Creates the browser folder and the profile (each 0700, made so when they exist already) and, for
// Firefox, writes its user.js (0600). False with *error when a folder is not a private folder of ours
// or a file cannot be written.
bool prepareProfile(const QString& workPath, Browser::Kind kind, QString* error);

// Starts the program with the arguments and the environment entries beside ours, detached. False with
// *error when it cannot be started.
bool start(const QString& program, const QStringList& args, const QStringList& environment, QString* error);

// Finds the browser, prepares its profile and starts it with BrowserCommand's arguments (url, when
// not empty, opened in the window). Returns the arguments started, program first, for the log.
std::optional<QStringList> open(const QString& workPath, const QString& url, QString* error);

} // namespace BrowserLaunch
