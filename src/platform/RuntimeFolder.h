#pragma once

#include <QString>

// The application's private folder for what lives only as long as the session: the instance lock,
// the restore socket, the records of running children. $XDG_RUNTIME_DIR/brackenfold when the session
// has a runtime folder, otherwise brackenfold-<uid> in the temporary folder ($TMPDIR or /tmp).
// Running instances find each other's lock, socket and records there, so the place never moves.
//
// The folder is made 0700 when missing and used only when it is a real folder (not a link) of this
// user that nobody else may enter. When that name is taken by anything else (another user made it
// first, in the shared temporary folder), a private folder "<name>.XXXXXX" beside it is used instead:
// the first of this user's by name, or a new one, so every instance still meets in the same place.
// Empty when no private folder can be had.
QString runtimeFolder();

// Whether path is a real folder (lstat, no link) owned by this user with no access for anyone else.
bool isPrivateFolder(const QString& path);
