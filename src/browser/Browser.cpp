/*
 * Looks for a known browser in the given folders, trying the names in a fixed order, Firefox ones
 * first, and returns the first executable found with its kind, or nothing when none is there.
 */
#include "Browser.h"

#include "ExecutableSearch.h"

#include <array>
#include <utility>

std::optional<Browser> findBrowser(const QStringList& folders) {
    using Kind = Browser::Kind;
    static const std::array<std::pair<const char*, Kind>, 6> candidates{{
        {"firefox-esr", Kind::Firefox},
        {"firefox", Kind::Firefox},
        {"chromium", Kind::Chromium},
        {"chromium-browser", Kind::Chromium},
        {"google-chrome-stable", Kind::Chromium},
        {"google-chrome", Kind::Chromium},
    }};
    for (const auto& [name, kind] : candidates) {
        const QString path = findExecutable(QString::fromLatin1(name), folders);
        if (!path.isEmpty())
            return Browser{kind, path};
    }
    return std::nullopt;
}
