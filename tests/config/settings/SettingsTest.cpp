/*
 * Checks the INI-backed Settings store, the password letter form and the setup of the work
 * folders, each test against a fresh temporary folder made in init(). Readers take a key and a
 * default, and give the default back when the file, the key or a usable value is missing. Writers
 * return whether the file took the change and leave errorText() set when it did not. Each key is
 * written as one line in the section it belongs to, in the order of first write, and a batch holds
 * its writes until commitBatch(). prepareWorkPaths() is steered through XDG_CONFIG_HOME and HOME,
 * so those tests set the environment before calling it.
 */
#include "Settings.h"
#include "Password.h"
#include "TestFiles.h"
#include "WorkPath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using TestFiles::read;

// QVERIFY returns from the function it sits in, so a failed write ends only this helper; the
// calling test goes on and fails later at its own comparison.
void writeAll(const QString& path, const QByteArray& bytes) {
    QVERIFY(TestFiles::write(path, bytes));
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row; replacing the QTemporaryDir deletes the
    // previous one with its folder, so each test starts with no ini file.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        // Only the path is chosen here; the file itself does not exist yet.
        m_ini = m_dir->filePath("Brackenfold.ini");
    }

    // A true and a false default are both tried for booleans, to show the reader hands back the
    // caller's default rather than one of its own.
    void noFileGivesEveryReaderItsDefault() {
        const Settings s(m_ini);
        QCOMPARE(s.readText(Key::Country, "US"), QString("US"));
        QCOMPARE(s.readInteger(Key::TimeOut, 300), 300);
        QCOMPARE(s.readBoolean(Key::NoProxy, true), true);
        QCOMPARE(s.readBoolean(Key::HideWhenMinimized, false), false);
        QVERIFY(!QFile::exists(m_ini)); // reading never creates the file
    }

    // For any value that is not a whole int, the default 300 comes back: out of range, trailing or
    // inner text, a bare prefix, empty, and a digit outside ASCII. Hex is read with 0x, 0X or $ in
    // either digit case, and a leading zero still reads as decimal, so 08080 is 8080.
    void integers_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << "60" << 60;
        QTest::newRow("hex 0x") << "0x3C" << 60;
        QTest::newRow("hex 0X lower digits") << "0X3c" << 60;
        QTest::newRow("hex dollar") << "$3C" << 60;
        QTest::newRow("negative") << "-12" << -12;
        QTest::newRow("leading zero") << "08080" << 8080;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("int max") << "2147483647" << 2147483647;
        // Written as -2147483648 alone, the literal would negate 2147483648, which does not fit
        // int, so it is given as a long long and narrowed to int's minimum.
        QTest::newRow("int min") << "-2147483648" << int(-2147483648LL);
        QTest::newRow("above range") << "2147483648" << 300;
        // 0x80000000 is 2147483648, one past int's maximum, so hex values are range-checked too
        // rather than wrapped to a negative number.
        QTest::newRow("hex above range") << "0x80000000" << 300;
        QTest::newRow("letters") << "abc" << 300;
        QTest::newRow("empty") << "" << 300;
        QTest::newRow("trailing junk") << "60s" << 300;
        QTest::newRow("inner blank") << "6 0" << 300;
        QTest::newRow("bare prefix") << "0x" << 300;
        QTest::newRow("huge") << "99999999999999999999999" << 300;
        QTest::newRow("non-ascii digits") << QString::fromUtf8("٣") << 300;
    }

    void integers() {
        QFETCH(QString, stored);
        QFETCH(int, expected);
        // Each row writes a whole new file holding only this key, in the Configuration section
        // where TimeOut is read.
        writeAll(m_ini, "[Configuration]\nTimeOut=" + stored.toUtf8() + "\n");
        QCOMPARE(Settings(m_ini).readInteger(Key::TimeOut, 300), expected);
    }

    // 2 reading as true shows that any nonzero number counts. Each non-number row picks the
    // default that a looser reading would not give: empty with default true would otherwise read
    // as 0, and yes with default false would otherwise read as true.
    void booleans_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << QByteArray("1") << false << true;
        QTest::newRow("2 reads true") << QByteArray("2") << false << true;
        QTest::newRow("0") << QByteArray("0") << true << false;
        QTest::newRow("empty gives default true") << QByteArray("") << true << true;
        QTest::newRow("yes gives default false") << QByteArray("yes") << false << false;
    }

    void booleans() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        // The key is named NoProxy in code but stored as bNoProxy, so the stored name is what goes
        // into the file.
        writeAll(m_ini, "[Configuration]\nbNoProxy=" + stored + "\n");
        QCOMPARE(Settings(m_ini).readBoolean(Key::NoProxy, def), expected);
    }

    // Pins the exact bytes: one section header, keys in order of first write, name=value with no
    // blanks, booleans as 0 or 1, and a newline after every line.
    void theExampleFileComesOutByteForByte() {
        // The parent proxy dialog's OK with a manual proxy, the country dialog's OK with Germany and
        // France, then the menu toggle.
        Settings s(m_ini);
        QVERIFY(s.writeText(Key::Address, "192.168.0.1"));
        QVERIFY(s.writeInteger(Key::Port, 8080));
        QVERIFY(s.writeText(Key::ScriptURL, ""));
        QVERIFY(s.writeText(Key::Username, ""));
        // EncodePassword of an empty text is empty, as the empty row of passwordLetterForm shows,
        // so the Password line has no value.
        QVERIFY(s.writeText(Key::Password, EncodePassword("")));
        QVERIFY(s.writeText(Key::Domain, ""));
        QVERIFY(s.writeBoolean(Key::NoProxy, false));
        QVERIFY(s.writeBoolean(Key::ManualProxy, true));
        QVERIFY(s.writeBoolean(Key::ScriptMode, false));
        QVERIFY(s.writeBoolean(Key::Auth, false));
        QVERIFY(s.writeBoolean(Key::Random, false));
        QVERIFY(s.writeText(Key::Country, "FR,DE"));
        QVERIFY(s.writeBoolean(Key::HideWhenMinimized, true));
        QCOMPARE(read(m_ini), QByteArray("[Configuration]\n"
                                         "Address=192.168.0.1\n"
                                         "Port=8080\n"
                                         "ScriptURL=\n"
                                         "Username=\n"
                                         "Password=\n"
                                         "Domain=\n"
                                         "bNoProxy=0\n"
                                         "bManualProxy=1\n"
                                         "bScriptURL=0\n"
                                         "bAuth=0\n"
                                         "Random=0\n"
                                         "Country=FR,DE\n"
                                         "IsHide4Min=1\n"));
        // Writing again replaces in place: same bytes but the changed line.
        QVERIFY(s.writeInteger(Key::Port, -1));
        // Matching both neighbours proves that the Port line stayed between Address and ScriptURL
        // instead of moving to the end.
        QVERIFY(read(m_ini).contains("\nPort=-1\nScriptURL=\n"));
        // Reading back through the same object shows that a negative number round-trips.
        QCOMPARE(s.readInteger(Key::Port, 0), -1);
    }

    // UseBridges placed under Configuration and bNoProxy placed under Bridges are in the wrong
    // sections and are not read. With no default passed, each reader falls back on the key's own
    // default: false for UseBridges, true for NoProxy, 300 for TimeOut.
    void eachKeyLivesInItsRowsSection() {
        writeAll(m_ini, "[Configuration]\nUseBridges=1\nCountry=\nTimeOut=\n[Bridges]\nbNoProxy=0\n");
        Settings s(m_ini);
        QCOMPARE(s.readBoolean(Key::UseBridges), false);
        QCOMPARE(s.readBoolean(Key::NoProxy), true);
        // Present and empty: an empty text, but the default of a number.
        QCOMPARE(s.readText(Key::Country), QString());
        QCOMPARE(s.readInteger(Key::TimeOut), 300);
        QVERIFY(s.writeBoolean(Key::UseBridges, true));
        // The new line goes after the lines already in its own Bridges section, which here is the
        // last section of the file.
        QVERIFY(read(m_ini).endsWith("[Bridges]\nbNoProxy=0\nUseBridges=1\n"));
        QCOMPARE(s.readBoolean(Key::UseBridges), true);
    }

    // A refused write returns false and sets errorText() to the fixed phrase with the path, and
    // the old value can still be read from the file.
    void refusedWriteReportsThePathAndStops() {
        writeAll(m_ini, "[Configuration]\nAddress=old\n");
        QVERIFY(QFile::setPermissions(m_ini, QFile::ReadOwner));
        Settings s(m_ini);
        QVERIFY(!s.writeText(Key::Address, "new"));
        QCOMPARE(s.errorText(), QString("Unable to write to %1").arg(m_ini));
        QCOMPARE(s.readText(Key::Address, ""), QString("old"));
    }

    // Inside beginBatch() a write returns true but only queues the change. The file, and so
    // readText, still show the old values until commitBatch() writes both.
    void batchReachesTheFileTogetherOrNotAtAll() {
        writeAll(m_ini, "[Configuration]\nAddress=old\nPort=1\n");
        Settings s(m_ini);
        s.beginBatch();
        QVERIFY(s.writeText(Key::Address, "new"));
        QVERIFY(s.writeInteger(Key::Port, 2));
        QCOMPARE(s.readText(Key::Address, ""), QString("old")); // nothing written before the commit
        QVERIFY(s.commitBatch());
        QCOMPARE(read(m_ini), QByteArray("[Configuration]\nAddress=new\nPort=2\n"));

        QVERIFY(QFile::setPermissions(m_ini, QFile::ReadOwner));
        s.beginBatch();
        // Return values are left unchecked here: the failure has to surface at commitBatch().
        s.writeText(Key::Address, "newer");
        s.writeInteger(Key::Port, 3);
        QVERIFY(!s.commitBatch());
        QCOMPARE(s.errorText(), QString("Unable to write to %1").arg(m_ini));
        // Neither queued value reached the file, not even one of the two.
        QCOMPARE(read(m_ini), QByteArray("[Configuration]\nAddress=new\nPort=2\n"));
    }

    // The rows show each byte becoming two letters, high half first, each letter being a plus that
    // half's value: bytes 0x01 0x7f have halves 0, 1, 7 and 15, which give abhp. Text is taken as
    // UTF-8, so é is two bytes and four letters, and a blank is encoded like any other byte.
    void passwordLetterForm_data() {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("letters");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("abc") << "abc"
                             << "gbgcgd";
        QTest::newRow("every nibble") << QString::fromLatin1("\x01\x7f") << "abhp";
        QTest::newRow("utf-8 bytes") << QString::fromUtf8("é") << "mdkj"; // 0xC3 0xA9
        QTest::newRow("blank inside") << "a b"
                                      << "gbcagc";
    }

    void passwordLetterForm() {
        QFETCH(QString, plain);
        QFETCH(QString, letters);
        QCOMPARE(EncodePassword(plain), letters);
        // Decoding gives back the exact plain text, so the form round-trips for every row.
        QCOMPARE(DecodePassword(letters), std::optional<QString>(plain));
    }

    // Upper-case letters decode like lower case, and letters past p fold back into a to p. r is a
    // plus 17 and b is a plus 1, so gr reads the same as gb, which is a.
    void passwordDecodingIgnoresCaseAndFoldsLetters() {
        QCOMPARE(DecodePassword("GBGCGD"), std::optional<QString>("abc"));
        QCOMPARE(DecodePassword("gr"), DecodePassword("gb"));
        QCOMPARE(DecodePassword("gr"), std::optional<QString>("a"));
    }

    // Letters come in pairs, so an odd count gives no value at all rather than a partial text.
    void oddLengthPasswordCannotBeRead() {
        QVERIFY(!DecodePassword("gbg").has_value());
        QVERIFY(!DecodePassword("a").has_value());
    }

    // With XDG_CONFIG_HOME pointed into the temporary folder, the whole tree lands there: the work
    // path is two levels below it and the ini path is inside the work path. Only the folders are
    // made.
    void workPathIsCreatedUnderTheConfigFolder() {
        qputenv("XDG_CONFIG_HOME", m_dir->filePath("config").toUtf8());
        QString error;
        const auto paths = prepareWorkPaths(&error);
        QVERIFY2(paths, qPrintable(error));
        QCOMPARE(paths->workPath, m_dir->filePath("config/Orlenmoor/Brackenfold"));
        QCOMPARE(paths->iniFile, m_dir->filePath("config/Orlenmoor/Brackenfold/Brackenfold.ini"));
        QVERIFY(QFileInfo(paths->workPath).isDir());
        QVERIFY(!QFile::exists(paths->iniFile)); // the first write creates it
        // Made for this user alone: the settings file in them holds the password.
        for (const QString& folder :
             {m_dir->filePath("config"), m_dir->filePath("config/Orlenmoor"), paths->workPath})
            QCOMPARE(QFileInfo(folder).permissions() & QFile::Permissions(0x0077), QFile::Permissions());
        // 0x0077 covers Qt's group and other permission bits, so the loop above demands none of
        // them. openFolders names folders others can reach, so it stays empty here.
        QVERIFY(paths->openFolders.isEmpty());

        // A folder others may read is left as it is, and named so the user can hear of it.
        QVERIFY(QFile::setPermissions(paths->workPath, QFile::Permissions(0x7755)));
        const auto again = prepareWorkPaths(&error);
        QVERIFY(again);
        // A second call on the existing tree does not tighten it: the call succeeds, names the
        // open work folder, and leaves that folder's permissions as they were.
        QCOMPARE(again->openFolders, QStringList{paths->workPath});
        QCOMPARE(QFileInfo(paths->workPath).permissions(), QFile::Permissions(0x7755));
    }

    // A plain file standing where either the company folder or the product folder belongs makes
    // preparation fail.
    void workPathBlockedByAFileFails_data() {
        QTest::addColumn<QString>("blocker");
        QTest::newRow("company level") << "config/Orlenmoor";
        QTest::newRow("product level") << "config/Orlenmoor/Brackenfold";
    }

    void workPathBlockedByAFileFails() {
        QFETCH(QString, blocker);
        // Only the parent of the blocker is made, so the blocker's own name is free to be taken by
        // a file.
        QVERIFY(QDir().mkpath(QFileInfo(m_dir->filePath(blocker)).path()));
        writeAll(m_dir->filePath(blocker), "not a folder");
        qputenv("XDG_CONFIG_HOME", m_dir->filePath("config").toUtf8());
        QString error;
        QVERIFY(!prepareWorkPaths(&error));
        QCOMPARE(error, QString("Create work path failed !"));
    }

    void noConfigFolderAtAllFails() {
        // The config folder itself cannot be made: its parent is a file.
        writeAll(m_dir->filePath("file"), "x");
        // The config folder would sit under a regular file, so it cannot be made, and this failure
        // is reported with a different message from a blocked work path.
        qputenv("XDG_CONFIG_HOME", m_dir->filePath("file/config").toUtf8());
        QString error;
        QVERIFY(!prepareWorkPaths(&error));
        QCOMPARE(error, QString("SHGetFolderPath failed !"));
    }

    // A relative XDG_CONFIG_HOME is ignored, as the XDG base-directory rules require, and HOME
    // plus .config is used instead.
    void relativeConfigHomeFallsBackToHome() {
        qputenv("XDG_CONFIG_HOME", "relative/path");
        qputenv("HOME", m_dir->path().toUtf8());
        QString error;
        const auto paths = prepareWorkPaths(&error);
        QVERIFY2(paths, qPrintable(error));
        QCOMPARE(paths->workPath, m_dir->filePath(".config/Orlenmoor/Brackenfold"));
    }

private:
    // Held by pointer so init() can replace it, which deletes the previous test's folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_ini;
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "SettingsTest.moc"
