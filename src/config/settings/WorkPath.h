#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The work folder <application data>/Orlenmoor/Brackenfold, which holds the settings file and Tor's
// data folder, and the settings file's path in it.
struct WorkPaths {
    QString workPath;
    QString iniFile;
    // The two levels that existed already and are open to other users; they are left as they are.
    QStringList openFolders;
};

// Creates the two folder levels that are missing (one level at a time, each 0700: the settings file
// in them holds the password). On failure nothing is
// returned and *error holds the message to show: "SHGetFolderPath failed !" when there is no
// application data folder, "Create work path failed !" when a level cannot be created.
std::optional<WorkPaths> prepareWorkPaths(QString* error);
