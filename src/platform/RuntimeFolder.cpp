#include "RuntimeFolder.h"

#include <QFileInfo>

#include <unistd.h>

QString runtimePath(const QString& stem, const QString& suffix) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + u'/' + stem + suffix;
    return QStringLiteral("/tmp/%1-%2%3").arg(stem).arg(::getuid()).arg(suffix);
}
