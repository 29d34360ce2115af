#pragma once

#include <QString>
#include <optional>

// The per-user folder for application data: $XDG_CONFIG_HOME when it is an absolute path,
// otherwise ~/.config. Like the Windows folder lookup with its "create" flag, the folder is
// created when it is missing. Empty when there is no home to build it from or it cannot be made.
std::optional<QString> applicationDataFolder();

// Makes the folder (one level) for this user alone, 0700; true when it is made or already a folder.
// A folder that exists keeps its mode.
bool makePrivateFolder(const QString& path);

// Whether others have any access to the folder (its mode beyond the owner's bits).
bool isOpenToOthers(const QString& path);
