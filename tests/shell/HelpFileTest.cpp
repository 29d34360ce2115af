// The committed Help.chm must be what its sources compile to.
#include "ChmFile.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString HelpSources = QStringLiteral(BRKN_SOURCE_DIR "/install/help");

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files a help project compiles in: its [FILES] list and the contents and index it names.
QStringList projectFiles() {
    QStringList files;
    QString section;
    for (const QByteArray& raw : fileBytes(HelpSources + "/Help.hhp").split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[')) {
            section = line;
        } else if (section == "[FILES]" && !line.isEmpty()) {
            files << line;
        } else if (section == "[OPTIONS]" &&
                   (line.startsWith("Contents file=") || line.startsWith("Index file="))) {
            files << line.section('=', 1);
        }
    }
    return files;
}

} // namespace

class HelpFileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TestFiles::usePrivateUserFolders(m_home);
    }

    void committedFileHoldsTheSourcesAsTheyAre() {
        const QStringList files = projectFiles();
        QVERIFY(files.contains("Contents.hhc"));
        QVERIFY(files.contains("Index.hhk"));
        QVERIFY(files.contains("troubleshooting.htm"));
        ChmFile chm;
        QVERIFY(chm.open(HelpSources + "/Help.chm"));
        for (const QString& file : files) {
            const auto inside = chm.read("/" + file);
            QVERIFY2(inside, qPrintable(file + " is missing from Help.chm: run install/help/build-help"));
            QVERIFY2(*inside == fileBytes(HelpSources + "/" + file),
                     qPrintable(file + " differs from Help.chm: run install/help/build-help"));
        }
        // Nothing in the file that the sources no longer have; the compiler adds a note of its own.
        for (const QString& object : chm.objects()) {
            if (!object.endsWith('/') && object != "/_#_README_#_")
                QVERIFY2(files.contains(object.mid(1)), qPrintable(object + " is not a source any more"));
        }
    }

    // chmcmd stamps the compile time into the file, so two compiles of the same sources differ in
    // a few bytes; what must match is everything a reader gets out of the file.
    void rebuildingGivesTheSameContents() {
        if (QStandardPaths::findExecutable("chmcmd").isEmpty())
            QSKIP("chmcmd (fp-utils) is not installed");
        QTemporaryDir dir;
        QProcess build;
        build.start(HelpSources + "/build-help", {dir.filePath("Help.chm")});
        QVERIFY(build.waitForFinished(60000));
        QVERIFY2(build.exitStatus() == QProcess::NormalExit && build.exitCode() == 0,
                 build.readAllStandardError().constData());

        ChmFile committed;
        ChmFile rebuilt;
        QVERIFY(committed.open(HelpSources + "/Help.chm"));
        QVERIFY(rebuilt.open(dir.filePath("Help.chm")));
        QCOMPARE(rebuilt.title(), committed.title());
        QCOMPARE(rebuilt.contentsPath(), committed.contentsPath());
        QCOMPARE(rebuilt.indexPath(), committed.indexPath());
        QCOMPARE(rebuilt.defaultTopic(), committed.defaultTopic());
        QStringList objects = committed.objects();
        objects.sort();
        QStringList rebuiltObjects = rebuilt.objects();
        rebuiltObjects.sort();
        QCOMPARE(rebuiltObjects, objects);
        // The topic and keyword tables drive the contents and the index.
        objects << "/#TOPICS"
                << "/#URLSTR"
                << "/#URLTBL"
                << "/#STRINGS"
                << "/$WWKeywordLinks/BTree"
                << "/$WWKeywordLinks/Data";
        for (const QString& object : objects)
            QVERIFY2(rebuilt.read(object) == committed.read(object), qPrintable(object));
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(HelpFileTest)
#include "HelpFileTest.moc"
