#pragma once

#include <QString>
#include <optional>

// The work folder <application data>/Orlenmoor/Brackenfold, which holds the settings file and Tor's
// data folder, and the settings file's path in it.
struct WorkPaths {
    QString workPath;
    QString iniFile;
};

// Creates the two folder levels that are missing (one level at a time). On failure nothing is
// returned and *error holds the message to show: "SHGetFolderPath failed !" when there is no
// application data folder, "Create work path failed !" when a level cannot be created.
std::optional<WorkPaths> prepareWorkPaths(QString* error);
