#pragma once

#include <QString>
#include <optional>

// The per-user folder for application data: $XDG_CONFIG_HOME when it is an absolute path,
// otherwise ~/.config. Like the Windows folder lookup with its "create" flag, the folder is
// created when it is missing. Empty when there is no home to build it from or it cannot be made.
std::optional<QString> applicationDataFolder();
