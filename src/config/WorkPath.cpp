/*
 * Builds <application data>/Orlenmoor/Brackenfold and returns it with the settings file path
 * inside it. The parent is made before the child because QDir::mkdir makes one level only.
 */
#include "WorkPath.h"

#include "AppDataFolder.h"

#include <QDir>
#include <QFileInfo>

std::optional<WorkPaths> prepareWorkPaths(QString* error) {
    const auto appData = applicationDataFolder();
    if (!appData) {
        *error = QStringLiteral("SHGetFolderPath failed !");
        return std::nullopt;
    }
    const QString company = *appData + QStringLiteral("/Orlenmoor");
    const QString work = company + QStringLiteral("/Brackenfold");
    for (const QString& folder : {company, work}) {
        // A folder that exists is reused; a plain file of that name makes mkdir fail.
        if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder)) {
            *error = QStringLiteral("Create work path failed !");
            return std::nullopt;
        }
    }
    return WorkPaths{work, work + QStringLiteral("/Brackenfold.ini")};
}
