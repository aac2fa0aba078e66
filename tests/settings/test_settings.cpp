/*
 * Checks how the player's settings file is read and written, and how its About box looks and
 * opens. Most window tests follow one path: put bytes into an isolated configuration folder, build
 * a Tplayform that reads them while it is constructed, close it, then compare the file byte for
 * byte. The file therefore has to be in place, and XDG_CONFIG_HOME set, before the form is made. A
 * window that cannot save its settings is expected to refuse to close and to report one message
 * for each attempt. The test classes share one QApplication and run one after another from main.
 */
#include "settings/IniFile.h"
#include "shell/AboutBox.h"
#include "support/FormFixture.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <unistd.h>

namespace {
// A file that cannot be opened gives the same empty array as an empty file, so a test that cares
// about the difference has to ask QFile::exists as well, as firstRun does.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// The QFile goes out of scope on return, which flushes and closes it, so the bytes are in place
// when the caller goes on to build a form.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

// Pins down which texts count as an integer. 500 is passed as the default in each row, so an
// expected 500 means the text was refused as a whole, with no partial value taken from it.
class ReadingRuleTest : public QObject
{
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // with the default 500
        QTest::newRow("decimal") << "190" << 190;
        QTest::newRow("plus") << "+400" << 400;
        QTest::newRow("minus") << "-12" << -12;
        QTest::newRow("leading spaces") << "  12" << 12;
        // Blanks are tolerated in front of the number but not behind it, and a tab in front is not
        // treated as a blank.
        QTest::newRow("trailing space") << "12 " << 500;
        QTest::newRow("leading tab") << "\t12" << 500;
        QTest::newRow("letters") << "abc" << 500;
        QTest::newRow("letters after digits") << "12abc" << 500;
        QTest::newRow("empty") << "" << 500;
        QTest::newRow("spaces only") << "   " << 500;
        QTest::newRow("sign only") << "-" << 500;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        // 2147483648 does not fit an int, so the literal is written as long long, negated, and
        // then narrowed to the smallest int.
        QTest::newRow("smallest") << "-2147483648" << int(-2147483648LL);
        QTest::newRow("one too large") << "2147483648" << 500;
        QTest::newRow("one too small") << "-2147483649" << 500;
        // The prefixes $, x, X, 0x and 0X all switch to hexadecimal: 190 becomes 1*256 + 9*16 + 0
        // = 400.
        QTest::newRow("dollar") << "$190" << 400;
        QTest::newRow("x") << "x190" << 400;
        QTest::newRow("X") << "X190" << 400;
        QTest::newRow("0x") << "0x190" << 400;
        QTest::newRow("0X lower digits") << "0Xff" << 255;
        QTest::newRow("0x after spaces") << "  0x10" << 16;
        QTest::newRow("$ after spaces") << "  $10" << 16;
        QTest::newRow("0x alone") << "0x" << 500;
        QTest::newRow("$ alone") << "$" << 500;
        // A sign is accepted before decimal digits but not before a hexadecimal prefix, so this is
        // 500 and not -16.
        QTest::newRow("sign before prefix") << "-$10" << 500;
        QTest::newRow("sign before 0x") << "-0x10" << 500;
        // Hexadecimal covers the full 32 bits and the top bit becomes the sign, so FFFFFFFF is -1.
        // Decimal text has no such wrap: 2147483648 is refused above.
        QTest::newRow("all ones") << "$FFFFFFFF" << -1;
        QTest::newRow("top bit") << "$80000000" << int(-2147483648LL);
        // The limit is on the value, not on the number of characters: nine digits starting with 1
        // need 33 bits and are refused, while the twelve digits of the next row are mostly leading
        // zeros and give 1.
        QTest::newRow("nine digits") << "$100000000" << 500;
        QTest::newRow("leading zeros are free") << "$000000000001" << 1;
        QTest::newRow("hex then junk") << "$1G" << 500;
        QTest::newRow("hex then space") << "$10 " << 500;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("leading zeros decimal") << "0007" << 7;
        QTest::newRow("word") << "false" << 500;
    }
    void rule()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(readIntegerText(text, 500), value);
    }
};

// Runs the settings file through real windows. Tests that start from no file use the fixture
// through start(); those that need a prepared file build their own folder and form, so that the
// bytes are written first.
class SettingsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> f;

    // A window made over whatever settings file there is now.
    void start() { f = std::make_unique<FormFixture>(); }
    // Dereferences the fixture, so start() has to come first in a test.
    QString ini() const { return f->config.iniPath(); }

private slots:
    // Qt Test calls this after each test function, also when a check has ended it early, so no
    // form or folder is carried over to the next test.
    void cleanup() { f.reset(); }

    void firstRun()
    {
        start();
        QCOMPARE(f->form->pos(), QPoint(500, 400));
        QVERIFY(f->form->stayOnTop());
        QVERIFY(f->form->ShowHint);
        QVERIFY(f->form->Hint1->isChecked());
        QVERIFY(f->form->Alwaysontop1->isChecked());
        // Building the window with no settings present must not create the file; it appears with
        // the close below.
        QVERIFY(!QFile::exists(ini()));
        QVERIFY(f->form->close());
        // The exact bytes matter: section first, keys in this order, booleans as 1 and 0, and bare
        // line feeds in a new file.
        QCOMPARE(readFile(ini()),
                 QByteArray("[Form]\nLeft=500\nTop=400\nShow Hint=1\nAlways on Top=1\n"));
    }

    void writtenForms()
    {
        start();
        f->form->move(123, 77);
        // Both actions start out checked, as firstRun shows, so one trigger turns each off and the
        // file gets 0.
        f->form->Alwaysontop1->trigger();
        f->form->Hint1->trigger();
        QVERIFY(f->form->close());
        QCOMPARE(readFile(ini()),
                 QByteArray("[Form]\nLeft=123\nTop=77\nShow Hint=0\nAlways on Top=0\n"));
        // The temporary file of the write is gone.
        QCOMPARE(QDir(f->config.folder()).entryList(QDir::Files), QStringList{"korvane2012.INI"});
    }

    void storedValues_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<bool>("hint");
        QTest::addColumn<bool>("onTop");
        QTest::newRow("plain") << QByteArray(
                                      "[Form]\nLeft=40\nTop=50\nShow Hint=0\nAlways on Top=0\n")
                               << QPoint(40, 50) << false << false;
        // Section and key names match whatever their case. Always on Top is absent here, so it
        // takes its default, true.
        QTest::newRow("other case") << QByteArray("[FORM]\nleft=41\nTOP=51\nshow hint=0\n")
                                    << QPoint(41, 51) << false << true;
        // The reading rule seen through the window: -$10 has a sign before a prefix and gives the
        // default 500, 0x190 is 400, a Show Hint of 2 comes out true, and the word false does not
        // turn Always on Top off.
        QTest::newRow("hex and junk")
            << QByteArray("[Form]\nLeft=-$10\nTop=0x190\nShow Hint=2\nAlways on Top=false\n")
            << QPoint(500, 400) << true << true;
        // With a repeated key the first line counts, so Left is 42 and the 99 is ignored.
        QTest::newRow("first of two counts")
            << QByteArray("[Form]\nLeft=42\nLeft=99\nTop=52\n") << QPoint(42, 52) << true << true;
        // A byte order mark, a comment and CRLF line ends must not get in the way, and the Left=1
        // of the section before must not be taken for the one in [Form].
        QTest::newRow("windows file")
            << QByteArray("\xEF\xBB\xBF; written elsewhere\r\n[Other]\r\nLeft=1\r\n\r\n[Form]\r\n"
                          "Left=43\r\nTop=53\r\nShow Hint=1\r\nAlways on Top=0\r\n")
            << QPoint(43, 53) << true << false;
        // A key ahead of any section header belongs to no section, so Left=44 has no effect.
        QTest::newRow("no section") << QByteArray("Left=44\n") << QPoint(500, 400) << true << true;
        QTest::newRow("garbage") << QByteArray("\x01\x02[[[\n\xff\xfe=") << QPoint(500, 400) << true
                                 << true;
    }
    void storedValues()
    {
        QFETCH(QByteArray, file);
        QFETCH(QPoint, pos);
        QFETCH(bool, hint);
        QFETCH(bool, onTop);
        IsolatedConfig folder;
        // Written before the form exists, because the form takes its position and check marks from
        // the file while it is constructed.
        writeFile(folder.iniPath(), file);
        ErrorCatcher errors;
        Tplayform form(std::make_unique<ScriptedDevice>(), std::make_unique<ScriptedDialog>());
        QCOMPARE(form.pos(), pos);
        QCOMPARE(form.Hint1->isChecked(), hint);
        QCOMPARE(form.ShowHint, hint);
        QCOMPARE(form.Alwaysontop1->isChecked(), onTop);
        QCOMPARE(form.stayOnTop(), onTop);
        // Odd content is not an error to the user: the defaults are used without a message.
        QCOMPARE(errors.shown, QStringList{});
    }

    // A write changes the lines it has to and leaves the other bytes alone: the mark, the
    // comments, the unknown keys, the other sections, the CRLF ends and the last line without an
    // end.
    void writeKeepsTheRestOfTheFile()
    {
        IsolatedConfig folder;
        const QByteArray before(
            "\xEF\xBB\xBF; written elsewhere\r\n[Other]\r\nLeft=1\r\n\r\n"
            "[form]\r\n  left = 43 \r\n; keep me\r\nExtra=yes\r\n\r\n[Last]\r\nk=v");
        writeFile(folder.iniPath(), before);
        TIniFile ini(QStringLiteral("korvane2012.INI"));
        // The key is there already, so its line is edited in place. "  left = 43 " turns into "
        // left=600": indentation and spelling of the key stay, the blanks around the sign and
        // after the value go.
        ini.WriteInteger(QStringLiteral("Form"), QStringLiteral("Left"), 600);
        // Show Hint is not in the section yet. It is added after the section's last filled line,
        // Extra=yes, and before the blank line that separates it from [Last].
        ini.WriteBool(QStringLiteral("Form"), QStringLiteral("Show Hint"), false);
        QCOMPARE(readFile(folder.iniPath()),
                 QByteArray("\xEF\xBB\xBF; written elsewhere\r\n[Other]\r\nLeft=1\r\n\r\n"
                            "[form]\r\n  left=600\r\n; keep me\r\nExtra=yes\r\nShow Hint=0\r\n\r\n"
                            "[Last]\r\nk=v"));
        QCOMPARE(ini.ReadInteger(QStringLiteral("FORM"), QStringLiteral("LEFT"), 0), 600);
        QCOMPARE(ini.ReadString(QStringLiteral("Other"), QStringLiteral("Left"), {}), "1");
    }

    void hostileFilesReadAsDefaults_data()
    {
        QTest::addColumn<QByteArray>("file");
        QByteArray garbage(10 * 1024 * 1024, '\0');
        // A fixed seed makes the garbage the same on each run, so a failure can be repeated.
        quint32 seed = 12345;
        for (char& c : garbage) {
            seed = seed * 1103515245 + 12345;
            // The top byte is taken because the low bits of a generator that wraps at 2^32 repeat
            // after very short periods.
            c = char(seed >> 24);
        }
        QTest::newRow("10 MB of garbage") << garbage;
        // A number of 1024 * 1024 sevens does not fit an int and x is no number, so both
        // coordinates must end at their defaults.
        QTest::newRow("a line of 1 MB")
            << QByteArray("[Form]\nLeft=") + QByteArray(1024 * 1024, '7') + "\nTop=x\n";
        QTest::newRow("a header of 1 MB") << "[" + QByteArray(1024 * 1024, 'F') + "]\nLeft=1\n";
        // The length is given explicitly, since without it the array would end at the first NUL.
        QTest::newRow("NUL bytes") << QByteArray("[Form]\nLe\0ft=1\n\0\0\0", 16);
        QTest::newRow("byte order mark, then a header without its end")
            << QByteArray("\xEF\xBB\xBF\t\0\0\0\0[ ", 10);
    }
    void hostileFilesReadAsDefaults()
    {
        QFETCH(QByteArray, file);
        IsolatedConfig folder;
        writeFile(folder.iniPath(), file);
        ErrorCatcher errors;
        {
            Tplayform form(std::make_unique<ScriptedDevice>(), std::make_unique<ScriptedDialog>());
            QCOMPARE(form.pos(), QPoint(500, 400));
            QVERIFY(form.Hint1->isChecked());
            QVERIFY(form.Alwaysontop1->isChecked());
            // A damaged file must not keep the window from saving either: the close has to succeed
            // and leave a file that can be read again.
            form.move(31, 32);
            form.show();
            QVERIFY(form.close());
        }
        QCOMPARE(errors.shown, QStringList{});
        // The window's place reads back.
        TIniFile ini(QStringLiteral("korvane2012.INI"));
        QCOMPARE(ini.ReadInteger(QStringLiteral("Form"), QStringLiteral("Left"), 0), 31);
        QCOMPARE(ini.ReadInteger(QStringLiteral("Form"), QStringLiteral("Top"), 0), 32);
    }

    // Saves onto a disk with no room left. The old settings must survive unchanged and the window
    // must stay open, which rules out truncating the file before the new text is stored.
    void fullDiskLeavesTheFileWhole()
    {
        if (geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        IsolatedConfig base;
        const QString disk = QDir(base.folder()).filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        if (QProcess::execute(QStringLiteral("mount"),
                              {"-t", "tmpfs", "-o", "size=64k", "tmpfs", disk}) != 0)
            QSKIP("no tmpfs can be mounted here");
        // Runs on an early return from a failed check too. It is declared after base, so the
        // unmount happens before base is destroyed.
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });
        const QByteArray before("[Form]\nLeft=10\nTop=20\nShow Hint=1\nAlways on Top=1\n");
        // Has to come before the filler, while there is still room for it.
        writeFile(QDir(disk).filePath(QStringLiteral("korvane2012.INI")), before);
        {
            QFile filler(QDir(disk).filePath(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            // Writes blocks until one fails. The flush is needed because QFile buffers: a write
            // can report success before the file system has been asked for space.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        // Sends the next form to the small disk instead of the folder of base.
        qputenv("XDG_CONFIG_HOME", disk.toLocal8Bit());
        ErrorCatcher errors;
        {
            Tplayform form(std::make_unique<ScriptedDevice>(), std::make_unique<ScriptedDialog>());
            form.show();
            QCOMPARE(form.pos(), QPoint(10, 20));
            form.move(300, 300);
            QVERIFY(!form.close());
            QVERIFY(form.isVisible());
        }
        QCOMPARE(errors.shown, QStringList{QStringLiteral("Unable to write to korvane2012.INI.")});
        QCOMPARE(readFile(QDir(disk).filePath(QStringLiteral("korvane2012.INI"))), before);
        // The failed save must not leave a temporary file beside the settings; the filler and the
        // old file are all that is there.
        QCOMPARE(QDir(disk).entryList(QDir::Files), (QStringList{"filler", "korvane2012.INI"}));
    }

    void unwritableSettingsKeepTheWindowOpen_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("folder is a file") << "folder is a file";
        QTest::newRow("settings file is a folder") << "settings file is a folder";
        QTest::newRow("read-only folder") << "read-only folder";
        QTest::newRow("read-only file") << "read-only file";
    }
    void unwritableSettingsKeepTheWindowOpen()
    {
        QFETCH(QString, how);
        // Permission bits do not hold root back, so these two rows can run only as an ordinary
        // user; the other two fail for root as well.
        const bool needsPermissions = how.startsWith(QLatin1String("read-only"));
        if (needsPermissions && geteuid() == 0)
            QSKIP("root writes whatever the permissions say");
        IsolatedConfig base;
        const QString folder = QDir(base.folder()).filePath(QStringLiteral("cfg"));
        const QString file = QDir(folder).filePath(QStringLiteral("korvane2012.INI"));
        if (how == QLatin1String("folder is a file")) {
            writeFile(folder, "not a folder");
        } else {
            QVERIFY(QDir().mkpath(folder));
            if (how == QLatin1String("settings file is a folder"))
                QVERIFY(QDir().mkpath(file));
            if (how == QLatin1String("read-only file")) {
                writeFile(file, "[Form]\nLeft=10\n");
                // The folder stays writable, so replacing the file by a rename would be possible.
                // The refusal expected below means that the file's own read-only state has to be
                // respected.
                QFile::setPermissions(file, QFile::ReadOwner);
            }
            // The folder can still be entered and listed, but no file can be created in it.
            if (how == QLatin1String("read-only folder"))
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        }
        qputenv("XDG_CONFIG_HOME", folder.toLocal8Bit());
        ErrorCatcher errors;
        auto form = std::make_unique<Tplayform>(std::make_unique<ScriptedDevice>(),
                                                std::make_unique<ScriptedDialog>());
        form->show();
        QVERIFY(!form->close());
        QVERIFY(form->isVisible());
        QCOMPARE(errors.shown, QStringList{QStringLiteral("Unable to write to korvane2012.INI.")});
        QVERIFY(!form->close()); // and again, for as long as it cannot be written
        // Each refused close reports again, so the second attempt brings the count to two.
        QCOMPARE(errors.shown.size(), 2);
        // Gives the write permission back before base is destroyed, so that what lies in the
        // folder can be removed.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        form.reset();
    }
};

class AboutBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void contents()
    {
        QWidget owner;
        TAboutbox box(&owner);
        QCOMPARE(box.windowTitle(), QStringLiteral("About"));
        QCOMPARE(box.size(), QSize(266, 250));
        QCOMPARE(box.Label1->text(), QStringLiteral("Korvane"));
        QCOMPARE(box.Label1->geometry(), QRect(48, 8, 164, 22));
        QCOMPARE(box.Memo1->geometry(), QRect(16, 64, 233, 121));
        // Compares the text line by line, including the trailing blanks and the last line of three
        // spaces, so trimming the text in the box would fail here.
        QCOMPARE(box.Memo1->toPlainText().split(QLatin1Char('\n')),
                 (QStringList{"This little application will play wave and MIDI ",
                              "music files and AVI videos, showing timing for",
                              "wave files only.  The slider will allow you to",
                              "move back and forward, but with complex MIDI",
                              "files may not always behave!", "",
                              "If you want a particular file to repeat indefinitely, ",
                              "click the check box next to the arrow.", "", "   "}));
        QVERIFY(!box.Memo1->isReadOnly());
        QCOMPARE(box.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(box.Label3->text().isEmpty());
        QVERIFY(box.Label4->text().isEmpty());
    }

    // Opens the box twice with the player moved in between, so a position worked out once and then
    // kept would fail in the second round.
    void opensBelowThePlayerEveryTime()
    {
        FormFixture f;
        TAboutbox box(f.form.get());
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        for (const QPoint at : {QPoint(300, 200), QPoint(350, 260)}) {
            f.form->move(at);
            // A window system may carry out a move later, so the position is polled until it has
            // arrived.
            QTRY_COMPARE(f.form->pos(), at);
            QPoint seen;
            bool focused = false;
            // About1Click does not return until the box is closed, so the box is inspected from a
            // timer that fires while it is open; reject() then lets the call return. The lambda
            // may refer to the locals because they outlive that call.
            QTimer::singleShot(300, &box, [&] {
                seen = box.pos();
                focused = box.Memo1->hasFocus();
                box.reject();
            });
            f.form->About1Click();
            // The box belongs 180 pixels below the player's top left corner: a player at (300,
            // 200) gives (300, 380), and one at (350, 260) gives (350, 440).
            QCOMPARE(seen, at + QPoint(0, 180));
            QVERIFY(focused);
        }
    }
};

// Qt allows one application object at a time, so the three classes share it. Each test object is
// gone before the next is made, and the failure counts are added up so that a failure in any class
// makes the exit code nonzero.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    {
        ReadingRuleTest t;
        failures += QTest::qExec(&t, argc, argv);
    }
    {
        SettingsTest t;
        failures += QTest::qExec(&t, argc, argv);
    }
    {
        AboutBoxTest t;
        failures += QTest::qExec(&t, argc, argv);
    }
    return failures;
}
#include "test_settings.moc"
