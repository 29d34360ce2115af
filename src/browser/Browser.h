#pragma once

#include "ExecutableSearch.h"

#include <QString>
#include <QStringList>

#include <optional>

// A web browser the application can hand its user, wired to Brknhttp.
struct Browser {
    enum class Kind { Firefox, Chromium };
    Kind kind;
    // The executable, an absolute path.
    QString path;
};

// The browser to open: the first of firefox-esr, firefox, chromium, chromium-browser,
// google-chrome-stable and google-chrome that is an executable in one of the folders (the folders of
// PATH unless given). Firefox comes first because its every setting can be written into its profile;
// Chromium takes switches only.
std::optional<Browser> findBrowser(const QStringList& folders = pathFolders());
