/*
 * Tests reading and writing one INI settings file through Profile, plus IniDocument's parse and
 * serialize. It checks how a key and value are found and trimmed, that writes keep every other
 * byte and line ending, and that bad keys or values, read-only files, missing folders, a full disk
 * and link loops are refused with the file left as it was. It also checks that a written file ends
 * up private to its owner. Each test gets the same file path in a temporary folder from init, and
 * cleanup removes the file so the next test starts with none.
 */
#include "ProfileFile.h"
#include "IniDocument.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

const QString Section = QStringLiteral("Configuration");
using TestFiles::read;

// QVERIFY returns only from this helper, so a failed write is logged but does not stop the calling
// test.
void writeAll(const QString& path, const QByteArray& bytes) {
    QVERIFY(TestFiles::write(path, bytes));
}

} // namespace

class ProfileFileTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("Brackenfold.ini"));
    }
    void cleanup() {
        // Restores owner read and write after the tests that take them away, then removes the
        // file.
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(m_path);
    }

    // No file, only another section, and the section without the key all give the default.
    void missingFileSectionOrKeyGivesTheDefault() {
        QCOMPARE(Profile::readString(m_path, Section, "Address", "dflt"), QString("dflt"));
        writeAll(m_path, "[Other]\nAddress=elsewhere\n");
        QCOMPARE(Profile::readString(m_path, Section, "Address", "dflt"), QString("dflt"));
        writeAll(m_path, "[Configuration]\nPort=1\n");
        QCOMPARE(Profile::readString(m_path, Section, "Address", "dflt"), QString("dflt"));
    }

    void presentEmptyValueReadsEmpty() {
        // The Port line has blanks around the equals sign and after it; trimmed, it reads as an
        // empty value, not the default.
        writeAll(m_path, "[Configuration]\nAddress=\nPort =  \n");
        QCOMPARE(Profile::readString(m_path, Section, "Address", "dflt"), QString(""));
        QCOMPARE(Profile::readString(m_path, Section, "Port", "dflt"), QString(""));
    }

    void valuesLoseBlanksAndOnePairOfQuotes_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks") << QByteArray("Key =  a b  ") << QString("a b");
        QTest::newRow("tabs") << QByteArray("Key=\ta\t") << QString("a");
        QTest::newRow("double quotes") << QByteArray("Key=\"a b\"") << QString("a b");
        QTest::newRow("single quotes") << QByteArray("Key='a'") << QString("a");
        // Only the outer pair goes, leaving the inner quotes around a.
        QTest::newRow("one pair only") << QByteArray("Key=\"\"a\"\"") << QString("\"a\"");
        QTest::newRow("unmatched quote kept") << QByteArray("Key=\"a") << QString("\"a");
        QTest::newRow("mixed quotes kept") << QByteArray("Key=\"a'") << QString("\"a'");
        // Quotes come off after blanks are trimmed, so blanks inside them stay.
        QTest::newRow("quotes around blanks") << QByteArray("Key=\" a \"") << QString(" a ");
        QTest::newRow("equals sign in value") << QByteArray("Key=a=b") << QString("a=b");
        QTest::newRow("case of key name") << QByteArray("kEY=x") << QString("x");
        QTest::newRow("utf-8") << QByteArray("Key=Zürich") << QString::fromUtf8("Zürich");
    }

    void valuesLoseBlanksAndOnePairOfQuotes() {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        // The header is lowercase here while Section is capitalised, so every row also checks that
        // section names match regardless of case.
        writeAll(m_path, "[configuration]\n" + line + "\n");
        QCOMPARE(Profile::readString(m_path, Section, "Key", "dflt"), expected);
    }

    void longValuesAreCutTo2047Characters() {
        writeAll(m_path, "[Configuration]\nKey=" + QByteArray(3000, 'x') + "\n");
        // 3000 bytes go in and 2047 characters come back.
        QCOMPARE(Profile::readString(m_path, Section, "Key", "").size(), 2047);
    }

    void firstSectionAndFirstKeyWin() {
        writeAll(m_path, "[Configuration]\nKey=one\nKey=two\n[Configuration]\nKey=three\n");
        // The second Key line and the repeated section are both ignored.
        QCOMPARE(Profile::readString(m_path, Section, "Key", ""), QString("one"));
    }

    void crlfFilesAreReadAndKeepTheirLineEnds() {
        writeAll(m_path, "[Configuration]\r\nA=1\r\nB=2\r\n");
        QCOMPARE(Profile::readString(m_path, Section, "A", ""), QString("1"));
        QVERIFY(Profile::writeString(m_path, Section, "A", "9"));
        QVERIFY(Profile::writeString(m_path, Section, "C", "3"));
        // The new line C=3 copies the file's \r\n ending; the replaced A keeps it too.
        QCOMPARE(read(m_path), QByteArray("[Configuration]\r\nA=9\r\nB=2\r\nC=3\r\n"));
    }

    void firstWriteCreatesFileAndSection() {
        QVERIFY(Profile::writeString(m_path, Section, "Address", "192.168.0.1"));
        // A new file gets \n line ends and a fresh section header.
        QCOMPARE(read(m_path), QByteArray("[Configuration]\nAddress=192.168.0.1\n"));
    }

    void writesReplaceInPlaceAppendAtSectionEndAndKeepEverythingElse() {
        const QByteArray before = "; kept comment\n"
                                  "[Other]\n"
                                  "Address=not ours\n"
                                  "\n"
                                  "[Configuration]\n"
                                  "Address = old\n"
                                  "Unknown=kept\n"
                                  "\n"
                                  "[Last]\n"
                                  "X=1\n";
        writeAll(m_path, before);
        QVERIFY(Profile::writeString(m_path, Section, "address", "new"));
        QVERIFY(Profile::writeString(m_path, Section, "Port", "8080"));
        // The key keeps its file spelling Address though written as address, loses its blanks
        // around the equals sign, and Port lands after the section's last key, before its blank
        // line.
        QCOMPARE(read(m_path), QByteArray("; kept comment\n"
                                          "[Other]\n"
                                          "Address=not ours\n"
                                          "\n"
                                          "[Configuration]\n"
                                          "Address=new\n"
                                          "Unknown=kept\n"
                                          "Port=8080\n"
                                          "\n"
                                          "[Last]\n"
                                          "X=1\n"));
    }

    void missingSectionIsAppendedAfterTheOthers() {
        writeAll(m_path, "[Other]\nA=1");
        QVERIFY(Profile::writeString(m_path, Section, "B", "2"));
        // The missing final newline is added first, then a blank line, then the new section.
        QCOMPARE(read(m_path), QByteArray("[Other]\nA=1\n\n[Configuration]\nB=2\n"));
    }

    void batchOfWritesReachesTheFileInOneGo() {
        QVERIFY(Profile::writeStrings(m_path, Section, {{"A", "1"}, {"B", "2"}, {"A", "3"}}));
        // A named twice in one batch ends with its last value in its first position.
        QCOMPARE(read(m_path), QByteArray("[Configuration]\nA=3\nB=2\n"));
    }

    void aFileOthersCouldReadBecomesPrivateOnTheFirstWrite() {
        // A template or a restored backup, 0644: the password must not land in it as it is.
        writeAll(m_path, "[Configuration]\nA=1\n");
        QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                  QFile::ReadOther));
        QVERIFY(Profile::writeString(m_path, Section, "Password", "6162"));
        // Group and other read bits are cleared by the write itself, before the password is
        // stored.
        QCOMPARE(QFileInfo(m_path).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        QCOMPARE(read(m_path), QByteArray("[Configuration]\nA=1\nPassword=6162\n"));
    }

    void readOnlyFileIsRefusedAndKeptIntact() {
        writeAll(m_path, "[Configuration]\nA=1\n");
        QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ReadGroup));
        QString error;
        // Neither B nor the new A is applied; a refusal leaves the file byte for byte as it was.
        QVERIFY(!Profile::writeStrings(m_path, Section, {{"B", "2"}, {"A", "5"}}, &error));
        QCOMPARE(error, QString("Unable to write to %1").arg(m_path));
        QCOMPARE(read(m_path), QByteArray("[Configuration]\nA=1\n"));
    }

    void missingFolderIsRefused() {
        const QString path = m_dir.filePath("gone/Brackenfold.ini");
        QString error;
        QVERIFY(!Profile::writeString(path, Section, "A", "1", &error));
        QCOMPARE(error, QString("Unable to write to %1").arg(path));
        // The write does not create the missing folder.
        QVERIFY(!QFile::exists(path));
    }

    void valuesThatWouldBreakTheFileAreRefused_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Each row would add a line, a section or an unreadable key if written; every one is
        // refused with the file unchanged.
        QTest::newRow("newline in value") << "A"
                                          << "x\nB=injected";
        QTest::newRow("carriage return in value") << "A"
                                                  << "x\r[Configuration]";
        QTest::newRow("equals in key") << "A=B"
                                       << "x";
        QTest::newRow("section in key") << "[Evil]"
                                        << "x";
        QTest::newRow("empty key") << ""
                                   << "x";
    }

    void valuesThatWouldBreakTheFileAreRefused() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        writeAll(m_path, "[Configuration]\nA=1\n");
        QVERIFY(!Profile::writeString(m_path, Section, key, value));
        QCOMPARE(read(m_path), QByteArray("[Configuration]\nA=1\n"));
    }

    void fullDiskLeavesTheOldFileWhole() {
        // A file size limit makes the write fail part-way, as a full disk does.
        const QByteArray before = "[Configuration]\nA=1\n";
        writeAll(m_path, before);
        // SIGXFSZ is ignored so exceeding the limit makes the write fail with an error instead of
        // killing the test. Limit and handler are restored before the checks, which may return
        // early.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 64;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = Profile::writeString(m_path, Section, "Big", QString(4096, 'x'));
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!written);
        QCOMPARE(read(m_path), before);
        // Only the settings file is in the folder: no temporary copy is left behind.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"Brackenfold.ini"});
    }

    void documentRoundTripsUnknownText() {
        const QByteArray text = "  [ Configuration ]  \n;c=1\nk = v\nno equals sign\n\n";
        // Serialize returns exactly the parsed bytes, including blanks around the header and lines
        // that are neither keys nor sections.
        QCOMPARE(IniDocument::parse(text).serialize(), text);
        // The section is found despite blanks inside the brackets and different case; the raw
        // value keeps its leading blank, unlike readString.
        QCOMPARE(IniDocument::parse(text).value("configuration", "K").value_or("missing"), QByteArray(" v"));
        // A line starting with a semicolon is a comment, never a key.
        QVERIFY(!IniDocument::parse(text).value("Configuration", ";c").has_value());
    }

    void aByteOrderMarkHidesNothingAndStays() {
        // As a Windows editor saves it: the mark, then the section.
        writeAll(m_path, "\xEF\xBB\xBF[Configuration]\r\nAddress=10.0.0.1\r\n");
        // The mark before the header must not hide the section from the reader.
        QCOMPARE(Profile::readString(m_path, Section, QStringLiteral("Address"), QString()),
                 QStringLiteral("10.0.0.1"));
        QVERIFY(Profile::writeString(m_path, Section, QStringLiteral("Port"), QStringLiteral("3128")));
        // One section, not a second one, and the mark where it was.
        QCOMPARE(read(m_path),
                 QByteArray("\xEF\xBB\xBF[Configuration]\r\nAddress=10.0.0.1\r\nPort=3128\r\n"));
    }

    void aLinkedSettingsFileIsWrittenThroughTheLink() {
        // Kept in a dotfiles folder, linked (relatively, through a second link) from where it is read.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("dotfiles/brackenfold")));
        const QString real = m_dir.filePath(QStringLiteral("dotfiles/brackenfold/Brackenfold.ini"));
        writeAll(real, "[Configuration]\nAddress=a\n");
        QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        // Both links are relative: the file path leads to middle.ini, which leads into the
        // dotfiles folder.
        QVERIFY(QFile::link(QStringLiteral("dotfiles/brackenfold/Brackenfold.ini"),
                            m_dir.filePath(QStringLiteral("middle.ini"))));
        QVERIFY(QFile::link(QStringLiteral("middle.ini"), m_path));

        QVERIFY(Profile::writeString(m_path, Section, QStringLiteral("Address"), QStringLiteral("b")));
        QVERIFY(QFileInfo(m_path).isSymLink());
        QVERIFY(QFileInfo(m_dir.filePath(QStringLiteral("middle.ini"))).isSymLink());
        QCOMPARE(read(real), QByteArray("[Configuration]\nAddress=b\n"));
        // It holds the password: private after the write, whatever it was before.
        QCOMPARE(QFileInfo(real).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // Written beside the real file: no temporary left in either folder.
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("dotfiles/brackenfold"))).entryList(QDir::Files),
                 QStringList{"Brackenfold.ini"});
        QFile::remove(m_dir.filePath(QStringLiteral("middle.ini")));
        QFile::remove(m_path);

        // A link that leads round in a circle is refused, and nothing is written.
        QVERIFY(QFile::link(QStringLiteral("Brackenfold.ini"), m_dir.filePath(QStringLiteral("loop.ini"))));
        // loop.ini and the file path point at each other, so following them never reaches a file.
        QVERIFY(QFile::link(QStringLiteral("loop.ini"), m_path));
        QString error;
        QVERIFY(
            !Profile::writeString(m_path, Section, QStringLiteral("Address"), QStringLiteral("c"), &error));
        QVERIFY(error.startsWith(QStringLiteral("Unable to write to")));
        QVERIFY(QFileInfo(m_path).isSymLink());
        QFile::remove(m_dir.filePath(QStringLiteral("loop.ini")));
    }

    void wholeSectionIsReadAsSingleKeysAre() {
        writeAll(m_path, "[Other]\nA=other\n[bridges]\n; A=comment\nA = \"one\" \nb=two\na=dup\n\n"
                         "=no name\nnoequals\n[Bridges]\nC=second section\n");
        // Only the first bridges section counts, matched regardless of case. The comment, the
        // empty name and the line without an equals sign are skipped. The later a is dropped as a
        // duplicate of A, and values are trimmed and unquoted as single reads are.
        const QList<Profile::Entry> entries = Profile::readSection(m_path, QStringLiteral("Bridges"));
        QCOMPARE(entries, (QList<Profile::Entry>{{"A", "one"}, {"b", "two"}}));
        QVERIFY(Profile::readSection(m_path, QStringLiteral("Missing")).isEmpty());
        QVERIFY(Profile::readSection(m_dir.filePath(QStringLiteral("none.ini")), Section).isEmpty());
    }

    void removedKeysGoWithTheirDuplicatesInTheSameWrite() {
        writeAll(m_path, "[Other]\nA=other\n[Bridges]\nA=1\nB=2\na=3\nC=4\n[Bridges]\nA=second section\n");
        // Removal applies only in the first Bridges section and takes every spelling of A and B. B
        // is then written anew at the section's end, and the missing name is ignored.
        QVERIFY(Profile::writeStrings(m_path, QStringLiteral("Bridges"), {{"D", "5"}, {"B", "6"}}, nullptr,
                                      {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Missing")}));
        QCOMPARE(read(m_path),
                 QByteArray("[Other]\nA=other\n[Bridges]\nC=4\nD=5\nB=6\n[Bridges]\nA=second section\n"));
        // A refused write removes nothing either.
        QVERIFY(!Profile::writeStrings(m_path, QStringLiteral("Bridges"), {{"E", "bad\nvalue"}}, nullptr,
                                       {QStringLiteral("C")}));
        QCOMPARE(Profile::readString(m_path, QStringLiteral("Bridges"), QStringLiteral("C"), QString()),
                 QString("4"));
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(ProfileFileTest)
#include "ProfileFileTest.moc"
