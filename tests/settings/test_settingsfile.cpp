// The settings file against what the file system can hold at its place: symbolic links, huge
// files, two programs closing at once, a write killed halfway.

#include "settings/IniFile.h"
#include "shell/Tplayform.h"
#include "support/ChildProcess.h"
#include "support/ErrorCatcher.h"
#include "support/IsolatedConfig.h"
#include "support/ScriptedDevice.h"
#include "support/ScriptedDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kForm = QStringLiteral("Form");
// The name the window gives its settings file. The names of temporary files are built around it
// too.
const QString kName = QStringLiteral("korvane2012.INI");

// Gives an empty text both for a missing file and for an empty one. Tests that look while other
// processes write take it to mean that there is nothing to check yet.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Sets a file's (or a link's own) modification time `seconds` into the past.
bool age(const QString& path, int seconds)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    // utimensat sets the access time first and the modification time second; both get the same
    // age.
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}

// The text stored in the link, not resolved, so a test can tell whether the link itself was
// replaced or redirected. readlink adds no terminating NUL, hence the explicit length.
QString linkText(const QString& path)
{
    char text[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(text, n));
}

// Permission bits of the file that path leads to, without the file type. 0 stands for a file that
// cannot be examined.
unsigned mode(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A window with scripted devices and dialogs. errors is declared first so that it exists before
// the form is built and outlives it; errors shown while the form starts or goes away are caught as
// well.
struct Window
{
    ErrorCatcher errors;
    Tplayform form{std::make_unique<ScriptedDevice>(), std::make_unique<ScriptedDialog>()};
};

// What a close writes when there was no usable file before: the position the tests move to, 31 and
// 32, and both options at their default of on. It is compared byte for byte, so the order of the
// keys counts.
const QByteArray kFresh("[Form]\nLeft=31\nTop=32\nShow Hint=1\nAlways on Top=1\n");

// This test run again as a helper process:
//   --write PATH TAG COUNT   COUNT batches of the window's four keys and a key of the round's
//                            own, straight through TIniFile
//   --close PATH TAG COUNT   a window closed COUNT times (0: until killed), moved each time
//   --start PATH             what a starting window does first: tidy up
// Writer "A" writes 1000 + round as both edges, hints on and not on top; "B" 20000 + round,
// the other way round. A helper says "ready" after its first write.
QString self()
{
    // The test starts its own executable again, and main sends it to helper when it sees one of
    // the modes. It needs an application object to exist.
    return QCoreApplication::applicationFilePath();
}

// In round 5, "A" gets "1005" and "B" gets "20005". The two ranges do not meet until A has done
// 19000 rounds, so the number alone tells whose write it was.
QString edge(bool first, int round)
{
    return QString::number((first ? 1000 : 20000) + round);
}

// Called after each round but speaks only in round 0, when the settings file has been written
// once. The flush matters because standard output is a pipe here and would hold the line back.
void ready(int round)
{
    if (round == 0) {
        fputs("ready\n", stdout);
        fflush(stdout);
    }
}

// Runs in the child process, with main having checked that argv[2] is there. It returns 0 on
// success and 1 after a failed write or close, with the reason on standard error; the tests check
// the exit code.
int helper(int argc, char** argv)
{
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const bool first = argc > 3 && argv[3] == QByteArrayView("A");
    // 0, also when no count is given, means that the loops below run until the process is killed.
    const int count = argc > 4 ? std::atoi(argv[4]) : 0;
    if (mode == QLatin1String("--start")) {
        // No window is needed to tidy up, so a core application will do and no platform plug-in is
        // loaded.
        QCoreApplication app(argc, argv);
        TIniFile::at(path).RemoveStrayFiles();
        return 0;
    }
    if (mode == QLatin1String("--write")) {
        QCoreApplication app(argc, argv);
        TIniFile ini = TIniFile::at(path);
        for (int i = 0; count == 0 || i < count; ++i) {
            try {
                // The five values go in with one call, which is what makes them a batch. Written
                // one by one, the other process could get in between and mix its values with
                // these.
                ini.WriteStrings(kForm, {{QStringLiteral("Left"), edge(first, i)},
                                         {QStringLiteral("Top"), edge(first, i)},
                                         {QStringLiteral("Show Hint"), first ? "1" : "0"},
                                         {QStringLiteral("Always on Top"), first ? "0" : "1"},
                                         {QString::fromLatin1(argv[3]) + QString::number(i), "1"}});
            } catch (const EIniFileException& e) {
                fprintf(stderr, "%s\n", e.what());
                return 1;
            }
            ready(i);
        }
        return 0;
    }
    // Has to be set before the QApplication below, which picks its platform plug-in as it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window finds its settings file by itself, so it is led there by the folder; the file
    // name in path is not used in this mode.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QFileInfo(path).absolutePath()));
    QApplication app(argc, argv);
    // Before the form, for the same reason as in Window: errors during its start have to be
    // caught.
    ErrorCatcher errors;
    Tplayform form(std::make_unique<ScriptedDevice>(), std::make_unique<ScriptedDialog>());
    // The two options are set to opposite values, and the other way round for the other writer, so
    // a mixture of two closes shows up in them as well as in the position.
    form.Hint1->setChecked(first);
    form.Alwaysontop1->setChecked(!first);
    for (int i = 0; count == 0 || i < count; ++i) {
        // A new position each time makes each round's file differ from the last.
        form.move(edge(first, i).toInt(), edge(first, i).toInt());
        // close gives false when the window stays open because its settings could not be written.
        // An error shown on the way counts as a failure too.
        if (!form.close() || !errors.shown.isEmpty()) {
            fprintf(stderr, "%s\n", qPrintable(errors.shown.join(QLatin1Char('\n'))));
            return 1;
        }
        ready(i);
    }
    return 0;
}

// The window's four keys in the file's text came from one close.
void checkOneClose(const QByteArray& text)
{
    // The text is parsed from a private copy, because the real file may already have changed since
    // it was read. A failed check returns only from this function, so callers that go on have to
    // ask QTest::currentTestFailed.
    QTemporaryDir dir;
    const QString copy = QDir(dir.path()).filePath(kName);
    QVERIFY(writeFile(copy, text));
    const TIniFile ini = TIniFile::at(copy);
    const int left = ini.ReadInteger(kForm, QStringLiteral("Left"), -1);
    // Also catches a missing key, which gives -1, and the window's default position of 500, which
    // no helper writes.
    QVERIFY2(left >= 1000, text.constData());
    QVERIFY2(ini.ReadInteger(kForm, QStringLiteral("Top"), -1) == left, text.constData());
    // The position says who wrote. With 1005 it was "A", so Show Hint has to be 1 and Always on
    // Top 0; with 20005 it was "B", and both are the other way round.
    const bool first = left < 20000;
    // The default passed is the wrong answer, so a missing key fails the check instead of passing
    // by luck. The same goes for the next one.
    QVERIFY2(ini.ReadBool(kForm, QStringLiteral("Show Hint"), !first) == first, text.constData());
    QVERIFY2(ini.ReadBool(kForm, QStringLiteral("Always on Top"), first) == !first,
             text.constData());
}
} // namespace

// Each test works in a settings folder of its own. What one window does is tested with a Window in
// this process; closes at the same time and killed writers need real processes, started through
// self. Cases that give files to another user are skipped unless run as root.
class SettingsFileTest : public QObject
{
    Q_OBJECT

private slots:
    // A link is followed only to a regular file of the user's own inside the settings file's
    // folder; anything else (a system file when the program runs as root) is never read or
    // written through, and nothing is made beside it.
    void symbolicLinks_data()
    {
        QTest::addColumn<QString>("place"); // of the file the link leads to
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("followed");
        QTest::newRow("to the user's own file in the folder") << "folder"
                                                              << "file" << true;
        QTest::newRow("to the user's own file in a folder below") << "below"
                                                                  << "file" << true;
        QTest::newRow("to a link to the user's own file in the folder") << "folder"
                                                                        << "via link" << true;
        QTest::newRow("to someone else's file in the folder") << "folder"
                                                              << "other" << false;
        QTest::newRow("to a folder") << "folder"
                                     << "folder" << false;
        QTest::newRow("dangling") << "folder"
                                  << "missing" << false;
        // As root, a system file: the user's own in the sense of the owner.
        QTest::newRow("to the user's own file outside the folder") << "elsewhere"
                                                                   << "file" << false;
        QTest::newRow("through a link to the user's own file outside the folder")
            << "elsewhere"
            << "via link" << false;
        QTest::newRow("through a folder below that is a link to outside") << "elsewhere"
                                                                          << "folder link" << false;
    }
    void symbolicLinks()
    {
        QFETCH(QString, place);
        QFETCH(QString, link);
        QFETCH(bool, followed);
        // Only root may give a file away, so this row cannot be set up otherwise.
        if (link == QLatin1String("other") && geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        IsolatedConfig config;
        QTemporaryDir elsewhere;
        // The folder in which the real file goes. The settings file's own place, config.iniPath(),
        // is always the link.
        const QDir home(place == QLatin1String("elsewhere") ? elsewhere.path() : config.folder());
        if (place == QLatin1String("below"))
            QVERIFY(QDir(config.folder()).mkdir(QStringLiteral("korvane")));
        const QString notes =
            home.filePath(place == QLatin1String("below") ? QStringLiteral("korvane/notes.ini")
                                                          : QStringLiteral("notes.ini"));
        // Each value differs from the window's defaults, so the window shows whether the file was
        // read. The last line is not the window's own and has to survive a rewrite.
        const QByteArray before("[Form]\nLeft=10\nTop=20\nShow Hint=0\nAlways on Top=0\n"
                                "; the user's own notes\n");
        QVERIFY(writeFile(notes, before));
        // Set explicitly, as 0640, so the check at the end does not depend on the umask and
        // notices a rewrite that gives the file other permissions.
        QVERIFY(
            QFile::setPermissions(notes, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QString target = notes;
        // Done after the content and permissions are in place. The file still sits in the right
        // folder, so its owner is the only thing against it.
        if (link == QLatin1String("other"))
            QCOMPARE(::chown(QFile::encodeName(notes).constData(), 65534, 65534), 0);
        if (link == QLatin1String("folder"))
            target = home.path();
        if (link == QLatin1String("missing"))
            target = home.filePath(QStringLiteral("missing.ini"));
        // The second link lies in the settings folder even when the notes lie elsewhere. In that
        // case the first step stays inside and only the second leads out.
        if (link == QLatin1String("via link")) {
            target = QDir(config.folder()).filePath(QStringLiteral("second link"));
            QVERIFY(QFile::link(notes, target));
        }
        // Here the target's path reads as if it were inside the settings folder, while "out" is
        // itself a link to another folder. Comparing path texts would not notice.
        if (link == QLatin1String("folder link")) {
            const QString out = QDir(config.folder()).filePath(QStringLiteral("out"));
            QVERIFY(QFile::link(elsewhere.path(), out));
            target = QDir(out).filePath(QStringLiteral("notes.ini"));
        }
        QVERIFY(QFile::link(target, config.iniPath()));
        // Hidden shows temporary files, whose names start with a dot, and System is what makes
        // QDir list broken links, as in the dangling case.
        const auto entries = [](const QString& folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                          QDir::NoDotAndDotDot);
        };
        // Taken after the set-up and before the window starts, so a difference later comes from
        // the window.
        const QStringList elsewhereBefore = entries(elsewhere.path());
        const QStringList configBefore = entries(config.folder());

        {
            // In a block of its own so that the window is gone before the files are looked at, and
            // anything it might do on its way out is covered.
            Window w;
            // A link that is not followed is treated like no settings at all: the default
            // position, and below, both options on.
            QCOMPARE(w.form.pos(), followed ? QPoint(10, 20) : QPoint(500, 400));
            QCOMPARE(w.form.Hint1->isChecked(), !followed);
            QCOMPARE(w.form.stayOnTop(), !followed);
            w.form.show();
            w.form.move(70, 80);
            // With an unusable link the close is refused: one message is shown and the window
            // stays open, as the check on isVisible confirms.
            QCOMPARE(w.form.close(), followed);
            QCOMPARE(w.errors.shown,
                     followed ? QStringList{}
                              : QStringList{QStringLiteral("Unable to write to korvane2012.INI.")});
            QCOMPARE(w.form.isVisible(), !followed);
        }

        // The link stays a link to where it led; nothing was written past it, and no file was
        // left anywhere.
        QCOMPARE(linkText(config.iniPath()), target);
        // The position is replaced in place, the options keep the values that were read, and the
        // user's comment line stays where it was. A link that is not followed leaves the file as
        // it was, byte for byte.
        QCOMPARE(readFile(notes), followed ? QByteArray("[Form]\nLeft=70\nTop=80\nShow Hint=0\n"
                                                        "Always on Top=0\n; the user's own notes\n")
                                           : before);
        QCOMPARE(mode(notes), 0640u);
        QCOMPARE(entries(elsewhere.path()), elsewhereBefore);
        QCOMPARE(entries(config.folder()), configBefore);
        // The folder below is not covered by the listing of the settings folder, so it is checked
        // by itself for files left beside the notes.
        if (place == QLatin1String("below"))
            QCOMPARE(entries(QFileInfo(notes).absolutePath()), QStringList{"notes.ini"});
        if (link == QLatin1String("other"))
            QCOMPARE(QFileInfo(notes).ownerId(), 65534u);
    }

    // Root with a user's settings folder (sudo -E): the new file is the user's, not root's.
    void rootMakesTheUsersFileTheUsers()
    {
        if (geteuid() != 0)
            QSKIP("needs root");
        IsolatedConfig config;
        // The folder is given away while there is no settings file yet, so the owner of the new
        // file can only come from the folder.
        QCOMPARE(::chown(QFile::encodeName(config.folder()).constData(), 65534, 65534), 0);
        TIniFile file = TIniFile::at(config.iniPath());
        file.WriteInteger(kForm, QStringLiteral("Left"), 5);
        QCOMPARE(QFileInfo(config.iniPath()).ownerId(), 65534u);
        QCOMPARE(QFileInfo(config.iniPath()).groupId(), 65534u);
        // The file now belongs to someone other than the process running here, and it still has to
        // be read.
        QCOMPARE(file.ReadInteger(kForm, QStringLiteral("Left"), 0), 5);
    }

    // A start reads and tidies up and makes nothing, not even the folder; a close leaves the
    // settings file and nothing else.
    void aRunLeavesOnlyTheFile_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::newRow("empty folder") << true;
        QTest::newRow("no folder") << false;
    }
    void aRunLeavesOnlyTheFile()
    {
        QFETCH(bool, folderExists);
        IsolatedConfig base;
        // One level down in the isolated folder, so that the settings folder itself can be missing
        // while its parent exists.
        const QString folder = QDir(base.folder()).filePath(QStringLiteral("cfg"));
        if (folderExists)
            QVERIFY(QDir().mkpath(folder));
        // Has to come before the Window below, which looks for its settings as it is built.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
        const auto everything =
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        Window w;
        QCOMPARE(w.form.pos(), QPoint(500, 400));
        // Checked while the window is open and before it closes. If the folder did not exist, the
        // start must not have made it.
        QCOMPARE(QDir(base.folder()).entryList(everything),
                 folderExists ? QStringList{"cfg"} : QStringList{});
        // QDir lists nothing for a folder that does not exist, so this holds in both cases.
        QCOMPARE(QDir(folder).entryList(everything), QStringList{});
        w.form.show();
        w.form.move(31, 32);
        QVERIFY(w.form.close());
        // The close makes the folder if need be and leaves no temporary file or lock beside the
        // settings.
        QCOMPARE(QDir(folder).entryList(everything), QStringList{kName});
        QCOMPARE(readFile(QDir(folder).filePath(kName)), kFresh);
    }

    void hugeFiles_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        // The limit is inclusive: a file of exactly this size is still read, and one byte more
        // makes it count as damaged.
        QTest::newRow("1 MiB") << TIniFile::kMaxFileSize << true;
        QTest::newRow("a byte over 1 MiB") << TIniFile::kMaxFileSize + 1 << false;
        QTest::newRow("2 GiB, sparse") << (qint64(2) << 30) << false;
    }
    // Checks both the time it takes to read a file of this size and what the window makes of it,
    // at start and at close.
    void hugeFiles()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);
        IsolatedConfig config;
        {
            QFile f(config.iniPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Ends with the start of a comment, so the padding that follows is one long comment
            // line and leaves the keys before it valid.
            const QByteArray head("[Form]\nLeft=10\nTop=20\n; ");
            f.write(head);
            // The padding brings the file to exactly size: the head is 24 bytes, so 1048576 needs
            // 1048551 times "x" and the line end. The 2 GiB file is left out, to be neither built
            // in memory nor written to the disk.
            if (size < (qint64(1) << 30))
                f.write(QByteArray(size - head.size() - 1, 'x') + '\n');
            QVERIFY(f.resize(size)); // the rest a hole, of NUL bytes
        }
        // A start-up that reads what it needs, not the whole file. The bound is only there to
        // catch the whole file being read: that took the better part of a minute.
        const TIniFile ini = TIniFile::at(config.iniPath());
        QElapsedTimer clock;
        clock.start();
        // The four keys that the window reads at its start, each looked up on its own.
        for (const char* key : {"Left", "Top", "Show Hint", "Always on Top"})
            ini.ReadString(kForm, QString::fromLatin1(key), {});
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

        Window w;
        QCOMPARE(w.form.pos(), read ? QPoint(10, 20) : QPoint(500, 400));
        w.form.show();
        w.form.move(31, 32);
        QVERIFY(w.form.close());
        QCOMPARE(w.errors.shown, QStringList{});
        if (read) {
            const QByteArray after = readFile(config.iniPath());
            // Keys that were there are changed in place. The two options were missing, so they are
            // added at the end of the section, after the long comment.
            QVERIFY(after.startsWith("[Form]\nLeft=31\nTop=32\n; xxx"));
            QVERIFY(after.endsWith("x\nShow Hint=1\nAlways on Top=1\n"));
        } else {
            // Damaged: replaced by a fresh file.
            QCOMPARE(readFile(config.iniPath()), kFresh);
        }
    }

    // Two programs closing at the same moment, many times. Whenever the file is looked at, the
    // window's four keys come from one close.
    void concurrentClosesWriteWholeBatches()
    {
        IsolatedConfig config;
        QProcess a, b;
        for (QProcess* p : {&a, &b}) {
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            korvane::test::endWithTest(*p);
            // Each process closes its window 300 times. Both work on the same file, one as "A" and
            // the other as "B".
            p->start(self(), {"--close", config.iniPath(), p == &a ? "A" : "B", "300"});
        }
        int looks = 0;
        // No event loop runs here, so the processes' states change only inside the short waits at
        // the end of the loop. Those waits also set the pace of the looks.
        while (a.state() != QProcess::NotRunning || b.state() != QProcess::NotRunning) {
            const QByteArray text = readFile(config.iniPath());
            // Until the first close has finished there is no file, and that is no failure.
            if (!text.isEmpty()) {
                checkOneClose(text);
                // checkOneClose cannot end this function itself, so the loop is left here once a
                // text was mixed.
                if (QTest::currentTestFailed())
                    break;
                ++looks;
            }
            a.waitForFinished(1);
            b.waitForFinished(1);
        }
        for (QProcess* p : {&a, &b}) {
            // waitForFinished returns false for a process that is known to have ended, so the
            // state is asked first.
            QVERIFY(p->state() == QProcess::NotRunning || p->waitForFinished(120000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
        // Once more with both writers done: what remains has to be one whole close, whichever came
        // last.
        checkOneClose(readFile(config.iniPath()));
        qInfo("the file looked at %d times", looks);
    }

    // The same, with a key of each round's own besides: none is lost to a write made from a
    // text read before another's.
    void concurrentWritesLoseNoKey()
    {
        IsolatedConfig config;
        // Gives the keys A0 to A199 and B0 to B199, 400 in all, and they all have to be in the
        // file at the end.
        constexpr int kRounds = 200;
        QProcess a, b;
        for (QProcess* p : {&a, &b}) {
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            korvane::test::endWithTest(*p);
            p->start(self(),
                     {"--write", config.iniPath(), p == &a ? "A" : "B", QString::number(kRounds)});
        }
        for (QProcess* p : {&a, &b}) {
            QVERIFY(p->waitForFinished(120000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
        checkOneClose(readFile(config.iniPath()));
        const TIniFile ini = TIniFile::at(config.iniPath());
        // Collected rather than checked one by one, so a failure names the keys that are gone and
        // shows whether they belong to one writer or one stretch of rounds.
        QStringList lost;
        for (const QString tag : {"A", "B"})
            for (int i = 0; i < kRounds; ++i)
                if (!ini.ReadBool(kForm, tag + QString::number(i), false))
                    lost << tag + QString::number(i);
        QCOMPARE(lost, QStringList{});
    }

    void strayTemporaryFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // "file", "new file", "link", "folder", "other's"
        QTest::addColumn<bool>("removed");
        // The fixed part of a temporary file's name. It counts as ours when exactly six letters or
        // digits follow, and the rows below miss that by one character at a time.
        const QString ours = QStringLiteral(".korvane2012.INI.writing-");
        QTest::newRow("left by a killed write") << ours + "Ab3dE9"
                                                << "file" << true;
        QTest::newRow("digits only") << ours + "012345"
                                     << "file" << true;
        // A file this new could belong to a write that is still going on in another program, so it
        // has to be left alone.
        QTest::newRow("newer than this process") << ours + "Ab3dE9"
                                                 << "new file" << false;
        QTest::newRow("five letters") << ours + "Ab3dE"
                                      << "file" << false;
        QTest::newRow("seven letters") << ours + "Ab3dE9x"
                                       << "file" << false;
        QTest::newRow("not a letter") << ours + "Ab3dE-"
                                      << "file" << false;
        QTest::newRow("another file's") << ".notes.ini.writing-Ab3dE9"
                                        << "file" << false;
        QTest::newRow("a copy of the user's") << "korvane2012.INI.backup"
                                              << "file" << false;
        // The name fits, but a write leaves a regular file of the user's own. Links, folders and
        // other people's files with such a name stay.
        QTest::newRow("a link") << ours + "Ab3dE9"
                                << "link" << false;
        QTest::newRow("a folder") << ours + "Ab3dE9"
                                  << "folder" << false;
        QTest::newRow("someone else's") << ours + "Ab3dE9"
                                        << "other's" << false;
    }
    void strayTemporaryFiles()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        if (kind == QLatin1String("other's") && geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        IsolatedConfig config;
        // A sound settings file beside the stray one, to show that tidying up neither touches it
        // nor keeps it from being read.
        QVERIFY(writeFile(config.iniPath(), "[Form]\nLeft=10\nTop=20\n"));
        QTemporaryDir elsewhere;
        // Lies outside the settings folder and is what the link case leads to. It has to survive
        // whatever happens to the link.
        const QString kept = QDir(elsewhere.path()).filePath(QStringLiteral("kept"));
        QVERIFY(writeFile(kept, "the link's target"));
        const QString stray = QDir(config.folder()).filePath(name);
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(kept, stray));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(stray));
        else
            QVERIFY(writeFile(stray, "[Form]\nLeft="));
        // lchown changes the entry itself and would not follow a link.
        if (kind == QLatin1String("other's"))
            QCOMPARE(::lchown(QFile::encodeName(stray).constData(), 65534, 65534), 0);
        // An hour back is before this process started, which makes the file old enough to remove.
        // The "new file" case skips this and stays newer.
        if (kind != QLatin1String("new file"))
            QVERIFY(age(stray, 3600));

        // Building the window does the tidying up; nothing else in this test calls for it.
        Window w;
        QCOMPARE(w.form.pos(), QPoint(10, 20));
        // exists follows links, so isSymLink is asked too: a link whose target had vanished would
        // otherwise look as if it had been removed.
        QCOMPARE(QFileInfo::exists(stray) || QFileInfo(stray).isSymLink(), !removed);
        QCOMPARE(readFile(kept), QByteArray("the link's target"));
        QCOMPARE(w.errors.shown, QStringList{});
    }

    // A writer killed at random moments: the file is always whole, and whatever a kill left
    // beside it is gone after the next start.
    void killedWritesLeaveNothingAfterTheNextStart()
    {
        IsolatedConfig config;
        QSet<QString> strays;
        for (int round = 0; round < 30; ++round) {
            QProcess writer;
            korvane::test::endWithTest(writer);
            // The count 0 keeps the writer closing until it is killed. Even rounds run as "B" and
            // odd ones as "A", so the file changes hands between rounds.
            writer.start(self(), {"--close", config.iniPath(), round % 2 ? "A" : "B", "0"});
            // Waits for "ready", so the file has been written at least once before the kill and
            // the check below has something whole to find.
            QVERIFY(writer.waitForReadyRead(30000));
            // Up to 20 milliseconds, at random, so that over the rounds the kills fall on
            // different steps of a write.
            QThread::usleep(QRandomGenerator::global()->bounded(20000));
            // On Unix this is SIGKILL, which leaves the writer no chance to clean up after itself.
            writer.kill();
            QVERIFY(writer.waitForFinished(30000));
            checkOneClose(readFile(config.iniPath()));
            if (QTest::currentTestFailed())
                return;
            // Only counted, for the message below. Whether a kill leaves a file is a matter of
            // chance, so no number is required.
            for (const QString& name : QDir(config.folder()).entryList(QDir::Files | QDir::Hidden))
                if (TIniFile::isTemporaryName(name, kName))
                    strays << name;
        }
        qInfo("temporary files left by 30 kills: %lld", qlonglong(strays.size()));
        QProcess start;
        korvane::test::endWithTest(start);
        // A new process is needed here: the strays were made while this one was running, so they
        // are newer than it and it would leave them alone. The helper starts after the last of
        // them.
        start.start(self(), {"--start", config.iniPath()});
        QVERIFY(start.waitForFinished(30000));
        QCOMPARE(start.exitCode(), 0);
        QCOMPARE(QDir(config.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{kName});
        // Tidying up must not have harmed the settings file itself.
        checkOneClose(readFile(config.iniPath()));
    }
};

int main(int argc, char** argv)
{
    // Decided before an application object is made, since helper makes its own kind for each mode.
    // Asking for more than two arguments guarantees the path that helper reads from argv[2].
    if (argc > 2 && (argv[1] == QByteArrayView("--write") || argv[1] == QByteArrayView("--close") ||
                     argv[1] == QByteArrayView("--start")))
        return helper(argc, argv);
    // A full QApplication, because the tests build the window in this process.
    QApplication app(argc, argv);
    SettingsFileTest t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_settingsfile.moc"
