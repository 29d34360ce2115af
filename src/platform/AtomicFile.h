#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's content as one step: the bytes go to a new file in the same folder, which is
// flushed to disk and then renamed over the old one. A crash, a full disk or a size limit leaves
// either the old file or the new one whole, never a mix or a stump. The new file is 0600, whatever
// mode the old one had: what we write may hold a secret (the settings file holds the password). A path that
// is a symbolic link is written through: the file it names is replaced, beside itself, and the link is kept.
//
// Written with plain system calls and every short write checked: QSaveFile reports success after a
// write that a file size limit cut short.
bool replaceFileAtomically(const QString& path, const QByteArray& content);
