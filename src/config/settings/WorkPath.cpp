/*
 * Builds the work paths under the application data folder and makes sure both folder levels exist,
 * the outer level first so that the inner one has a parent.
 */
#include "WorkPath.h"

#include "AppDataFolder.h"

#include <QFileInfo>

std::optional<WorkPaths> prepareWorkPaths(QString* error) {
    const auto appData = applicationDataFolder();
    if (!appData) {
        *error = QStringLiteral("SHGetFolderPath failed !");
        return std::nullopt;
    }
    const QString company = *appData + QStringLiteral("/Orlenmoor");
    const QString work = company + QStringLiteral("/Brackenfold");
    WorkPaths paths{work, work + QStringLiteral("/Brackenfold.ini"), {}};
    for (const QString& folder : {company, work}) {
        // An existing folder is kept as it is and only noted when it is open to others; a missing
        // one is created.
        if (QFileInfo(folder).isDir()) {
            if (isOpenToOthers(folder))
                paths.openFolders << folder;
        } else if (!makePrivateFolder(folder)) {
            *error = QStringLiteral("Create work path failed !");
            return std::nullopt;
        }
    }
    return paths;
}
