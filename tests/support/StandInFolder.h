#pragma once

// A private folder for small stand-in programs (shell scripts) that tests start in place of the real
// child programs. Scripts get names unique to this test process, or live only in this folder, so
// ending programs by name never reaches a program the test did not start.

#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <unistd.h>

class StandInFolder {
public:
    StandInFolder()
        : m_dir(QDir::tempPath() + QStringLiteral("/brkn-test-XXXXXX")) {}

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // A name no other test process uses at the same time.
    static QString uniqueName(const QString& stem) {
        static int counter = 0;
        return QStringLiteral("%1%2x%3").arg(stem).arg(::getpid()).arg(++counter);
    }

    // Writes an executable /bin/sh script; body is the text after the #! line. The script finds the
    // usual tools whatever PATH the test gave the application.
    bool addScript(const QString& name, const QByteArray& body) {
        QFile file(filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write("#!/bin/sh\nPATH=/usr/local/bin:/usr/bin:/bin\n" + body);
        file.close();
        return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A script that runs before, records its argument count and its arguments, one per line, in
    // <name>.args and then runs tail. What before writes is complete once the arguments are seen.
    bool addRecorder(const QString& name, const QByteArray& tail = {}, const QByteArray& before = {}) {
        const QByteArray record = QFile::encodeName(filePath(name + QStringLiteral(".args")));
        return addScript(name, before + "{ echo $#; printf '%s\\n' \"$@\"; } > '" + record + ".tmp'\nmv '" +
                                   record + ".tmp' '" + record + "'\n" + tail);
    }

    // The recorded arguments of a recorder, or nothing when it has not run (yet).
    std::optional<QStringList> recordedArgs(const QString& name) const {
        QFile file(filePath(name + QStringLiteral(".args")));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(u'\n');
        const int count = lines.value(0).toInt();
        if (lines.size() < count + 1)
            return std::nullopt;
        return lines.mid(1, count);
    }

    QByteArray readFile(const QString& name) const {
        QFile file(filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};
