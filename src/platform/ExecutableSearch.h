#pragma once

#include <QString>
#include <QStringList>

// The folders of PATH, in order.
QStringList pathFolders();

// Where a child program named by a bare word is looked for, like Windows does it: the
// application's own folder first, then the current folder, then the folders of PATH.
QStringList executableSearchFolders();

// The first executable regular file called name in the folders, as an absolute path; empty when
// there is none. A name with a slash in it is a path and is not searched for.
QString findExecutable(const QString& name, const QStringList& folders = executableSearchFolders());
