#pragma once

#include <QString>

// Where a per-user file or folder that lives only as long as the session goes:
// $XDG_RUNTIME_DIR/<stem><suffix> when the session has that folder, otherwise
// /tmp/<stem>-<uid><suffix>, the user id keeping users apart in the shared folder. Running instances
// find each other's lock and records there, so these places never move.
QString runtimePath(const QString& stem, const QString& suffix = QString());
