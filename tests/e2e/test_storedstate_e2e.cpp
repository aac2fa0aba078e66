// What a run leaves behind: the settings file and nothing else, and a stored position that the
// X server cannot hold comes back from a run unchanged.

#include "support/FileList.h"
#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using namespace korvane::e2e;

namespace {
using fixtures::filesUnder;

// Serves both to plant a settings file before the start and to read it after the close, so one
// Program object has to span both steps.
QString settingsPath(const Program& program)
{
    return QDir(program.home()).filePath(QStringLiteral(".config/korvane2012.INI"));
}

// A file that cannot be opened reads as empty text. valueOf() then finds no key in it, and the
// comparisons that follow fail as they would for a missing key.
QString read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The value of key in the file's text, as written ("" when missing).
QString valueOf(const QString& ini, const QString& key)
{
    // Sections are not tracked: the first line that holds the key wins, in whichever section it
    // stands. Trimming also takes off a carriage return. For the key "Left", "Left=-32769" gives
    // what follows the fifth character, "-32769".
    for (const QString& line : ini.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        // The "=" belongs to the match, so that a longer key which merely begins with this one is
        // passed over.
        if (l.startsWith(key + QLatin1Char('='), Qt::CaseInsensitive))
            return l.mid(key.size() + 1).trimmed();
    }
    return {};
}
} // namespace

class TestStoredStateE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    // Written once in initTestCase(). The file lies in media, so it lasts as long as the test
    // object.
    QString wave;

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        wave = fixtures::writeSineWav(media.filePath(QStringLiteral("tone.wav")), {{440, 500}});
        QVERIFY(!wave.isEmpty());
    }

    void aRunWithALoadKeepsOnlyTheSettingsFile()
    {
        QTemporaryDir tmp; // the program's temporary folder, to see that it cleans up
        QVERIFY(tmp.isValid());
        // Declared after tmp and so destroyed before it: the folder outlives the program that uses
        // it.
        Program program;
        QVERIFY(program.start(QStringLiteral(KORVANE_BINARY), {},
                              {QStringLiteral("TMPDIR=") + tmp.path()}));
        const WindowId main = program.waitForWindow(QStringLiteral("Korvane"), 3 * UiMs);
        QVERIFY2(main, qPrintable(program.describe()));
        loadAndWait(program, main, wave);
        // A failed check inside a helper returns from that helper only. Without this test the
        // function would carry on with a player in an unknown state.
        if (QTest::currentTestFailed())
            return;
        // The folders are listed only once the player is closed, since the claim is about what a
        // finished run leaves and not about files in use.
        closePlayer(program, main);
        if (QTest::currentTestFailed())
            return;

        const QString config = QDir(program.home()).filePath(QStringLiteral(".config"));
        // The sound server's client library keeps its cookie there, as it does for every
        // program that plays sound; it is not the program's own.
        QStringList kept = filesUnder(config);
        kept.removeIf([](const QString& f) { return f.startsWith(QLatin1String("pulse/")); });
        // The whole list is compared, so a missing settings file fails here just as an extra file
        // does.
        QVERIFY2(kept == QStringList{QStringLiteral("korvane2012.INI")},
                 qPrintable(kept.join(QStringLiteral(", "))));
        // Qt keeps its own settings under these names. The search covers the whole home folder,
        // where other files are allowed, so it bars the names and does not ask for an empty list.
        for (const QString& file : filesUnder(program.home())) {
            const QString name = QFileInfo(file).fileName();
            QVERIFY2(name != QLatin1String("QtProject.conf") &&
                         name != QLatin1String("Trolltech.conf"),
                     qPrintable(file));
        }
        const QStringList left = filesUnder(tmp.path());
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
    }

    // The values stay strings so that they are compared as written. X11 carries window positions
    // as signed 16-bit numbers, -32768 to 32767: the third row is one step outside at either end,
    // and the first two are the limits of 32 bits.
    void positionsTheServerCannotHoldComeBackUnchanged_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("top");
        QTest::addColumn<bool>("moved"); // by the user, after the window came up
        QTest::newRow("lowest") << "-2147483648"
                                << "-2147483648" << false;
        QTest::newRow("highest") << "2147483647"
                                 << "2147483647" << false;
        QTest::newRow("just past 16 bits") << "-32769"
                                           << "32768" << false;
        QTest::newRow("moved by the user") << "-2147483648"
                                           << "2147483647" << true;
    }
    void positionsTheServerCannotHoldComeBackUnchanged()
    {
        QFETCH(QString, left);
        QFETCH(QString, top);
        QFETCH(bool, moved);
        Program program;
        {
            // The block closes the file, and so flushes it, before the program starts and reads
            // it.
            QFile ini(settingsPath(program));
            // Opening a file for writing does not create its folder, so the folder has to be made
            // first.
            QVERIFY(QDir().mkpath(QFileInfo(ini).absolutePath()));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[Form]\nLeft=%1\nTop=%2\nShow Hint=1\nAlways on Top=1\n")
                          .arg(left, top)
                          .toUtf8());
        }
        QVERIFY(program.start(QStringLiteral(KORVANE_BINARY)));
        const WindowId main = program.waitForWindow(QStringLiteral("Korvane"), 3 * UiMs);
        QVERIFY2(main, qPrintable(program.describe()));
        QVERIFY(waitUntil([&] { return clientRect(main).has_value(); }, 5000));
        QTest::qWait(500);
        const QPoint moveTo(300, 200);
        if (moved) {
            QVERIFY(runTool(QStringLiteral("xdotool"),
                            {"windowmove", QString::number(main), QString::number(moveTo.x()),
                             QString::number(moveTo.y())})
                        .ok());
            // The tool can return before the window manager has acted, hence the polling. The
            // tolerance is the sum of both axes: an offset of 5 across and 30 down counts as 35
            // and passes.
            QVERIFY(waitUntil(
                [&] {
                    const auto r = clientRect(main);
                    return r && (r->topLeft() - moveTo).manhattanLength() < 60;
                },
                5000));
        }
        closePlayer(program, main);
        if (QTest::currentTestFailed())
            return;
        const QString written = read(settingsPath(program));
        // Compared as text, so even another spelling of the same number would fail.
        if (!moved) {
            QCOMPARE(valueOf(written, QStringLiteral("Left")), left);
            QCOMPARE(valueOf(written, QStringLiteral("Top")), top);
            return;
        }
        // Where the user left it (the frame's corner, a little above and left of the inside).
        const QPoint at(valueOf(written, QStringLiteral("Left")).toInt(),
                        valueOf(written, QStringLiteral("Top")).toInt());
        // A missing key converts to 0, and the point (0, 0) lies 500 away from (300, 200), so a
        // lost position cannot pass for a kept one.
        QVERIFY2((at - moveTo).manhattanLength() < 60, qPrintable(written));
    }
};

QTEST_GUILESS_MAIN(TestStoredStateE2E)
#include "test_storedstate_e2e.moc"
