// The program's arguments: --version and --help answer without a window or a display, anything
// else is refused before the application starts.
#include "ProgramOptions.h"
#include "Aboutfrm.h"
#include "SingleInstance.h"
#include "TestFiles.h"
#include "ui_Aboutfrm.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>
#include <vector>

// Registers ProgramOptions::Action with Qt's meta-type system so that addColumn and QFETCH can
// carry it in the data-driven actions test.
Q_DECLARE_METATYPE(ProgramOptions::Action)

namespace {

// The built program in the stage folder, started as a separate process by
// programAnswersWithoutADisplay.
const QString Program = QStringLiteral(BRKN_STAGE_DIR "/brackenfold");

// Builds argc and argv the way main receives them: the program name, then each argument as UTF-8,
// then a null pointer that argc does not count. For {"--help"}, argc is 2 and argv holds three
// pointers.
ProgramOptions parse(const QStringList& args) {
    std::vector<QByteArray> bytes{"brackenfold"};
    for (const QString& a : args)
        bytes.push_back(a.toUtf8());
    // argv points into the byte arrays in bytes, so bytes must stay alive until the ProgramOptions
    // constructor has read them.
    std::vector<const char*> argv;
    for (const QByteArray& b : bytes)
        argv.push_back(b.constData());
    argv.push_back(nullptr);
    return ProgramOptions(static_cast<int>(bytes.size()), argv.data());
}

// The result of one answer call: the exit code and the text written to each stream.
struct Answer {
    int code;
    QString out;
    QString err;
};

// Lets ProgramOptions write into in-memory streams instead of the real standard output and error,
// so the code and both texts can be checked without starting a process.
Answer answer(const QStringList& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = parse(args).answer(out, err);
    return {code, QString::fromStdString(out.str()), QString::fromStdString(err.str())};
}

} // namespace

class ProgramOptionsTest : public QObject {
    Q_OBJECT

private slots:
    // The rows set the rules. Options match whole and by case, --help outranks --version in either
    // order, repeats are accepted, and one unknown argument refuses the whole line, even after a
    // known one.
    void actions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<ProgramOptions::Action>("action");
        using A = ProgramOptions::Action;
        QTest::newRow("none: the window") << QStringList{} << A::Run;
        QTest::newRow("version") << QStringList{"--version"} << A::Version;
        QTest::newRow("help") << QStringList{"--help"} << A::Help;
        QTest::newRow("short help") << QStringList{"-h"} << A::Help;
        QTest::newRow("help wins over version") << QStringList{"--version", "--help"} << A::Help;
        QTest::newRow("repeated") << QStringList{"--version", "--version"} << A::Version;
        QTest::newRow("mistyped") << QStringList{"--verison"} << A::Refuse;
        QTest::newRow("case matters") << QStringList{"--Version"} << A::Refuse;
        QTest::newRow("single dash") << QStringList{"-version"} << A::Refuse;
        QTest::newRow("with a value") << QStringList{"--version=1"} << A::Refuse;
        QTest::newRow("empty") << QStringList{""} << A::Refuse;
        QTest::newRow("a file, as a launcher's %f would give") << QStringList{"/tmp/page.html"} << A::Refuse;
        QTest::newRow("unknown after a known one") << QStringList{"--help", "--bogus"} << A::Refuse;
        // Qt's own options are Qt's to read, with their values, in either spelling.
        QTest::newRow("Qt's own option") << QStringList{"-platform", "offscreen"} << A::Run;
        QTest::newRow("Qt's options, then version")
            << QStringList{"--style=Fusion", "-session", "abc", "-reverse", "--version"} << A::Version;
        // -qwindowtitle takes the next argument as its value, so --bogus is read as the title and
        // is not refused.
        QTest::newRow("a Qt option's value is not read as ours")
            << QStringList{"-qwindowtitle", "--bogus"} << A::Run;
        // A Qt option that needs a value but comes last without one is refused.
        QTest::newRow("a Qt option without its value") << QStringList{"-platform"} << A::Refuse;
        // Qt option names match only whole, so a longer name is unknown.
        QTest::newRow("not quite Qt's") << QStringList{"-platforms", "x"} << A::Refuse;
    }

    void actions() {
        QFETCH(QStringList, args);
        QFETCH(ProgramOptions::Action, action);
        QCOMPARE(parse(args).action(), action);
    }

    // Version and help write to standard output and return 0. A refusal writes to standard error
    // and returns 2. No arguments writes nothing and returns 0.
    void answers() {
        const Answer version = answer({"--version"});
        QCOMPARE(version.code, 0);
        QCOMPARE(version.out, QString("Brackenfold " BRKN_PROJECT_VERSION "\n"));
        QVERIFY(version.err.isEmpty());

        const Answer help = answer({"--help"});
        QCOMPARE(help.code, 0);
        QVERIFY(help.err.isEmpty());
        QVERIFY(help.out.startsWith("Usage: brackenfold"));
        // Each listed string must appear somewhere in the help text; the message names the one
        // that is missing.
        for (const char* option : {"-h, --help", "--version", "127.0.0.1", "6006", "Brackenfold.ini"})
            QVERIFY2(help.out.contains(option), option);

        // The refused argument is named as given, whole, on standard error only.
        const QString odd = QString("--x%1\u00e9 y").arg(QString(300, 'z'));
        // The argument is over 300 characters and holds a non-ASCII letter and a space. Cutting it
        // short, re-encoding it or splitting it at the space would break the quoted match.
        const Answer refused = answer({odd});
        QCOMPARE(refused.code, 2);
        QVERIFY(refused.out.isEmpty());
        QVERIFY(refused.err.contains("'" + odd + "'"));
        QVERIFY(refused.err.contains("--help"));

        // With no arguments, answer returns 0 and writes nothing, which matches the Run row in
        // actions_data.
        const Answer none = answer({});
        QCOMPARE(none.code, 0);
        QVERIFY(none.out.isEmpty() && none.err.isEmpty());
    }

    // One version: the one the build is made with is the one the About box shows.
    void versionIsTheAboutBoxVersion() {
        TfrmAbout about;
        // The About dialog's label must be "Version: " followed by the same string that --version
        // prints.
        QCOMPARE(about.ui()->Label2->text(), QString::fromStdString("Version: " + ProgramOptions::version()));
        QCOMPARE(QString::fromStdString(ProgramOptions::version()), QString(BRKN_PROJECT_VERSION));
    }

    // The real program, with a window system that cannot be reached: the answers need none, and
    // nothing of the application's (settings folder, instance lock) is touched.
    void programAnswersWithoutADisplay() {
        // Fresh private user folders, so the checks at the end can tell whether any of the runs
        // created something.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        TestFiles::usePrivateUserFolders(home);
        // A running instance holds the lock; --version still answers instead of waking it.
        SingleInstance running;
        QVERIFY(running.acquire());

        // Both display variables are removed and the xcb platform is forced, so the child cannot
        // reach any window system. The answers pass only if the program exits without needing one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");

        // Returns the child's exit code, or -1 if it crashed or did not finish within 20 seconds.
        // In the timeout case the child is killed and out and err keep their earlier contents.
        const auto run = [&](const QStringList& args, QByteArray* out, QByteArray* err) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(Program, args);
            if (!p.waitForFinished(20000)) {
                p.kill();
                p.waitForFinished(5000);
                return -1;
            }
            *out = p.readAllStandardOutput();
            *err = p.readAllStandardError();
            // A crash gives -1 here rather than whatever exitCode reports.
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QByteArray out;
        QByteArray err;
        QCOMPARE(run({"--version"}, &out, &err), 0);
        QCOMPARE(out, QByteArray("Brackenfold " BRKN_PROJECT_VERSION "\n"));
        QCOMPARE(err, QByteArray());

        QCOMPARE(run({"--help"}, &out, &err), 0);
        QVERIFY(out.contains("--version"));
        QCOMPARE(err, QByteArray());

        // A mistyped option exits with 2 and is quoted on standard error, as in the in-process
        // answers test.
        QCOMPARE(run({"--verison"}, &out, &err), 2);
        QCOMPARE(out, QByteArray());
        QVERIFY(err.contains("'--verison'"));

        // None of the three runs may create the settings folder under config.
        QVERIFY(!QDir(home.filePath("config/Orlenmoor")).exists());
        // The runtime folder holds the test's own lock and no record of children.
        QCOMPARE(QDir(home.filePath("brackenfold")).entryList(QDir::Files),
                 QStringList{"SingleBrackenfoldRun.lock"});
    }
};

QTEST_MAIN(ProgramOptionsTest)
#include "ProgramOptionsTest.moc"
