// The command line as a user and a file manager use it: --help and --version, a file to play,
// and a second launch that hands its file to the window already running in the session.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QDBusConnection>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace korvane::e2e;

namespace {
constexpr double ToneHz = 440;
constexpr double OtherHz = 880;
// From a launch to the first sound: GStreamer's start, the open and the play, as a user who
// double-clicked a file waits for it.
constexpr int LaunchToSoundMs = 5000;
const QString kNoBus = QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");

// Every file below the program's home (its settings among them).
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size());
    return files;
}
} // namespace

class TestCommandLineE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString tone;
    QString other;
    MonitorRecorder recorder;

    void expectTone(Program& program, WindowId main, double hz, int withinMs, const char* what)
    {
        const SoundVerdict heard = listenForTone(recorder, hz, withinMs);
        if (!hears(heard, hz))
            QFAIL(
                qPrintable(QStringLiteral("%1 Hz not heard %2: ").arg(hz).arg(QLatin1String(what)) +
                           whyNotHeard(program, main, heard)));
    }

    // Starts the program, waits for its window and until it has taken the MPRIS name.
    WindowId startOnTheBus(Program& program, const QStringList& args = {})
    {
        if (!program.start(QStringLiteral(KORVANE_BINARY), args))
            return 0;
        const WindowId main = program.waitForWindow(QStringLiteral("Korvane"), 3 * UiMs);
        if (main == 0 && !args.isEmpty())
            return 0;
        const bool named = waitUntil(
            [] {
                return runTool(QStringLiteral("playerctl"),
                               {QStringLiteral("-p"), QStringLiteral("korvane"),
                                QStringLiteral("status")})
                    .ok();
            },
            UiMs);
        return named ? main : 0;
    }

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "the desk's session has no bus");
        tone = fixtures::writeSineWav(media.filePath(QStringLiteral("tone440.wav")),
                                      {{ToneHz, 20000}});
        other = fixtures::writeSineWav(media.filePath(QStringLiteral("tone 880.wav")),
                                       {{OtherHz, 20000}});
        QVERIFY(!tone.isEmpty() && !other.isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    // Printed and answered without a window, a display or the settings file.
    void answersWithoutAWindow_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("printed");
        QTest::newRow("--help") << QStringList{"--help"}
                                << QStringList{"Usage:", "[file...]", "--version", "--help"};
        QTest::newRow("-h with a file")
            << QStringList{"-h", "song.wav"} << QStringList{"Usage:", "[file...]"};
        QTest::newRow("--version")
            << QStringList{"--version"} << QStringList{QStringLiteral("Korvane " KORVANE_VERSION)};
        QTest::newRow("-v") << QStringList{"-v"}
                            << QStringList{QStringLiteral("Korvane " KORVANE_VERSION)};
        // With Qt's own options, which the window system's plug-in adds.
        QTest::newRow("--help-all")
            << QStringList{"--help-all"}
            << QStringList{"Usage:", "[file...]", "--version", "--platform", "--qwindowtitle"};
    }
    void answersWithoutAWindow()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, printed);
        Program program;
        QVERIFY(program.start(QStringLiteral(KORVANE_BINARY), args,
                              {QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY="),
                               QStringLiteral("QT_QPA_PLATFORM=")}));
        QVERIFY2(program.waitForExit(UiMs), qPrintable(program.describe()));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(program.output());
        for (const QString& text : printed)
            QVERIFY2(out.contains(text), qPrintable(out));
        QCOMPARE(filesUnder(program.home()), QStringList{});
    }

    // An unknown option is told and ends the launch, with a display or without one; Qt's own
    // options are still taken.
    void unknownOptionIsAnError_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("display");
        QTest::newRow("with a display") << QStringList{"--frobnicate"} << true;
        QTest::newRow("without a display") << QStringList{"--frobnicate"} << false;
        QTest::newRow("beside one of Qt's, without a display")
            << QStringList{"-style", "fusion", "--frobnicate"} << false;
    }
    void unknownOptionIsAnError()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, display);
        QStringList env;
        if (!display)
            env << QStringLiteral("DISPLAY=") << QStringLiteral("WAYLAND_DISPLAY=")
                << QStringLiteral("QT_QPA_PLATFORM=");
        Program program;
        QVERIFY(program.start(QStringLiteral(KORVANE_BINARY), args, env));
        QVERIFY2(program.waitForExit(UiMs), qPrintable(program.describe()));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(program.output().contains("Unknown option 'frobnicate'"),
                 qPrintable(program.describe()));
        QCOMPARE(filesUnder(program.home()), QStringList{});
    }

    // What Korvane cannot take is refused in its own words, the same whether the launch is the
    // first or hands over to a window that runs.
    void refusedInTheSameWords_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("told");
        QTest::newRow("a web address") << "http://example.org/tone.wav"
                                       << "http://example.org/tone.wav is not a local file";
        QTest::newRow("a folder") << "{}"
                                  << "{} is a folder";
    }
    void refusedInTheSameWords()
    {
        QFETCH(QString, argument);
        QFETCH(QString, told);
        argument.replace(QStringLiteral("{}"), media.path());
        told.replace(QStringLiteral("{}"), media.path());
        const auto refusal = [&](const QStringList& env) {
            Program launch;
            if (!launch.start(QStringLiteral(KORVANE_BINARY), {argument}, env) ||
                !launch.waitForExit(UiMs))
                return QStringLiteral("did not end: ") + launch.describe();
            const QString out = QString::fromLocal8Bit(launch.output()).trimmed();
            return launch.exitCode() == 1
                       ? out
                       : QStringLiteral("exit %1: %2").arg(launch.exitCode()).arg(out);
        };
        const QString first = refusal({kNoBus});
        QVERIFY2(first.contains(told), qPrintable(first));
        Program running;
        const WindowId main = startOnTheBus(running);
        QVERIFY2(main, qPrintable(running.describe()));
        QCOMPARE(refusal({}), first);
        QCOMPARE(windowTitle(main), QStringLiteral("Korvane"));
        QVERIFY2(boxesShown(running, main).isEmpty(), qPrintable(boxesShown(running, main)));
        closePlayer(running, main);
    }

    // A file on the command line is loaded as "Load file" loads it, and played; of several,
    // the first.
    void playsTheFileItIsGiven_data()
    {
        QTest::addColumn<bool>("several");
        QTest::newRow("one file") << false;
        QTest::newRow("several files, the first") << true;
    }
    void playsTheFileItIsGiven()
    {
        QFETCH(bool, several);
        Program program;
        QStringList args{QStringLiteral("tone440.wav")};
        if (several)
            args << other;
        // A name relative to the folder it is started in, as a shell passes it.
        QVERIFY(QFile::copy(tone, program.home() + QStringLiteral("/tone440.wav")));
        QVERIFY(program.start(QStringLiteral(KORVANE_BINARY), args, {kNoBus}));
        const WindowId main = program.waitForWindow(QStringLiteral("tone440.wav"), 3 * UiMs);
        QVERIFY2(main, qPrintable(program.describe()));
        expectTone(program, main, ToneHz, LaunchToSoundMs, "after a launch with the file");
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(boxesShown(program, main).isEmpty(), qPrintable(boxesShown(program, main)));
        closePlayer(program, main);
        // A normal run says nothing on standard error (nor standard output).
        QVERIFY2(program.output().trimmed().isEmpty(), qPrintable(program.describe()));
    }

    // However a run ends, nothing of it is left in the temporary folder, and nothing in the
    // home but the settings file (written by a close only) and what the sound server's client
    // library keeps for every program that plays sound.
    void leavesNothingBehind_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("closed") << 0;
        QTest::newRow("SIGTERM, as at a logout") << int(SIGTERM);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }
    void leavesNothingBehind()
    {
        QFETCH(int, signal);
        QTemporaryDir tmp;
        Program program;
        QVERIFY(program.start(QStringLiteral(KORVANE_BINARY), {tone},
                              {kNoBus, QStringLiteral("TMPDIR=") + tmp.path()}));
        const WindowId main = program.waitForWindow(QStringLiteral("tone440.wav"), 3 * UiMs);
        QVERIFY2(main, qPrintable(program.describe()));
        expectTone(program, main, ToneHz, LaunchToSoundMs, "after a launch with the file");
        if (QTest::currentTestFailed())
            return;
        if (signal == 0) {
            closePlayer(program, main);
        } else {
            QCOMPARE(::kill(pid_t(program.pid()), signal), 0);
            QVERIFY2(program.waitForExit(UiMs), qPrintable(program.describe()));
        }
        // The media helper goes with the window.
        QVERIFY(waitUntil([&] { return filesUnder(tmp.path()).isEmpty(); }, UiMs));
        QStringList kept = filesUnder(program.home());
        // The cache may outlive a run; so may what libpulse keeps for every program.
        kept.removeIf([](const QString& f) {
            return f.startsWith(QLatin1String("/.config/pulse/")) ||
                   f.startsWith(QLatin1String("/.cache/korvane/"));
        });
        const QStringList settings =
            signal == 0 ? QStringList{QStringLiteral("/.config/korvane2012.INI")} : QStringList{};
        QVERIFY2(kept == settings, qPrintable(kept.join(QStringLiteral(", "))));
    }

    void aFileThatCannotBeOpened()
    {
        Program program;
        const QString missing = media.filePath(QStringLiteral("missing.wav"));
        QVERIFY(program.start(QStringLiteral(KORVANE_BINARY), {missing}, {kNoBus}));
        const WindowId main = program.waitForWindow(QStringLiteral("missing.wav"), 3 * UiMs);
        QVERIFY2(main, qPrintable(program.describe()));
        // The box a failed load through the dialog shows.
        answerErrorBox(program, main, {"cannot be found", "missing.wav"},
                       QStringLiteral("commandline-missing"));
        if (QTest::currentTestFailed())
            return;
        closePlayer(program, main);
    }

    // One window per session: the second launch hands over and is gone.
    void secondLaunchHandsItsFileOver()
    {
        Program first;
        const WindowId main = startOnTheBus(first);
        QVERIFY2(main, qPrintable(first.describe()));

        Program second;
        QVERIFY(second.start(QStringLiteral(KORVANE_BINARY), {other}));
        QVERIFY2(second.waitForExit(UiMs), qPrintable(second.describe()));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(first.waitForTitle(main, QStringLiteral("tone 880.wav"), UiMs),
                 qPrintable(windowTitle(main)));
        expectTone(first, main, OtherHz, FirstSoundMs, "after the hand-over");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(visibleWindows(first.pid()).size(), size_t(1));
        QCOMPARE(filesUnder(second.home()), QStringList{});

        // Without a file, the running window comes back to the front.
        QVERIFY(runTool(QStringLiteral("xdotool"),
                        {QStringLiteral("windowminimize"), QString::number(main)})
                    .ok());
        QVERIFY(waitUntil([&] { return !isViewable(main); }, UiMs));
        Program third;
        QVERIFY(third.start(QStringLiteral(KORVANE_BINARY)));
        QVERIFY2(third.waitForExit(UiMs), qPrintable(third.describe()));
        QCOMPARE(third.exitCode(), 0);
        QVERIFY2(waitUntil([&] { return isViewable(main); }, UiMs), "the window stayed minimised");
        closePlayer(first, main);
    }

    // Each launch is a window of its own when no bus answers, or when the name on it is
    // someone else's.
    void aloneWithoutKorvaneOnTheBus_data()
    {
        QTest::addColumn<bool>("squatter");
        QTest::newRow("no session bus") << false;
        QTest::newRow("the name is another program's") << true;
    }
    void aloneWithoutKorvaneOnTheBus()
    {
        QFETCH(bool, squatter);
        QStringList env;
        QDBusConnection other_(QString{});
        if (squatter) {
            other_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                   QStringLiteral("squatter"));
            QVERIFY(other_.registerService(QStringLiteral("org.mpris.MediaPlayer2.korvane")));
        } else {
            env << kNoBus;
        }
        Program first;
        QVERIFY(first.start(QStringLiteral(KORVANE_BINARY), {}, env));
        const WindowId one = first.waitForWindow(QStringLiteral("Korvane"), 3 * UiMs);
        QVERIFY2(one, qPrintable(first.describe()));
        Program second;
        QVERIFY(second.start(QStringLiteral(KORVANE_BINARY), {tone}, env));
        const WindowId two = second.waitForWindow(QStringLiteral("tone440.wav"), 3 * UiMs);
        QVERIFY2(two, qPrintable(second.describe()));
        expectTone(second, two, ToneHz, LaunchToSoundMs, "in the second window");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(first.running());
        closePlayer(second, two);
        closePlayer(first, one);
        if (squatter)
            QDBusConnection::disconnectFromBus(QStringLiteral("squatter"));
    }

    void cleanupTestCase() { recorder.stop(); }
};

QTEST_GUILESS_MAIN(TestCommandLineE2E)
#include "test_commandline_e2e.moc"
