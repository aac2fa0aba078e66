// The desktop's own MPRIS client, playerctl, against the real program on the desk's session
// bus, heard through the sound server.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace korvane::e2e;

namespace {
// Drives one running player from outside through the playerctl command, and judges it by
// playerctl's replies, the window's title and boxes, and the recorded sound. initTestCase makes
// the bus, a 20-second tone with a title tag and the recorder once; drivenByPlayerctl then takes a
// single player from nothing loaded to paused and playing again. The steps share that player's
// state, so their order matters: volume and position are checked on the file that open left
// playing.
constexpr double ToneHz = 440;
constexpr int StopMs = 5000;
const QString kTitle = QStringLiteral("Concert A");
} // namespace

class TestPlayerctlE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString tone;
    MonitorRecorder recorder;

    static ToolResult playerctl(const QStringList& args)
    {
        return runTool(QStringLiteral("playerctl"), QStringList{"--player=korvane"} + args);
    }
    // gdbus for what playerctl does not say: a property set, the root interface's calls.
    static ToolResult gdbus(const QString& method, const QStringList& args)
    {
        return runTool(QStringLiteral("gdbus"),
                       QStringList{"call", "--session", "--dest", "org.mpris.MediaPlayer2.korvane",
                                   "--object-path", "/org/mpris/MediaPlayer2", "--method", method} +
                           args);
    }
    static QString ask(const QStringList& args)
    {
        const ToolResult r = playerctl(args);
        return r.ok() ? QString::fromUtf8(r.out).trimmed()
                      : QStringLiteral("failed: ") + r.describe();
    }
    void expectTone(Program& program, WindowId main, const char* what)
    {
        const SoundVerdict heard = listenForTone(recorder, ToneHz, FirstSoundMs);
        if (!hears(heard, ToneHz))
            QFAIL(qPrintable(QStringLiteral("440 Hz not heard %1: ").arg(QLatin1String(what)) +
                             whyNotHeard(program, main, heard)));
    }

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "the desk's session has no bus");
        tone = fixtures::writeTitledWav(media.filePath(QStringLiteral("a440.wav")), kTitle,
                                        {{ToneHz, 20000}});
        QVERIFY(!tone.isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    void drivenByPlayerctl()
    {
        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        QVERIFY2(waitUntil([] { return ask({"status"}) == QLatin1String("Stopped"); }, UiMs),
                 qPrintable(ask({"status"}) + program.describe()));

        // Nothing loaded: CanPlay says so and playerctl does not ask; the user gets no box.
        QVERIFY2(!playerctl({"play"}).ok(), "playerctl play with nothing loaded succeeded");
        // A box that must not come cannot be waited for, so it gets half a second to show up.
        QTest::qWait(500);
        QCOMPARE(boxesShown(program, main), QString());
        QCOMPARE(ask({"status"}), QStringLiteral("Stopped"));

        // A web address is refused; a local file is loaded and played.
        const ToolResult web = playerctl({"open", "http://example.org/a440.wav"});
        QVERIFY2(!web.ok() && web.err.contains("InvalidArgs"), qPrintable(web.describe()));
        QCOMPARE(windowTitle(main), QStringLiteral("Korvane"));
        QVERIFY(playerctl({"open", QUrl::fromLocalFile(tone).toString()}).ok());
        QVERIFY2(program.waitForTitle(main, QStringLiteral("a440.wav"), UiMs),
                 qPrintable(windowTitle(main)));
        expectTone(program, main, "after playerctl open");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ask({"status"}), QStringLiteral("Playing"));
        // The title is the tag written into the wave, not the file name a440.wav, so a player that
        // fell back to the name would fail here.
        QVERIFY2(waitUntil(
                     [] {
                         return ask({"metadata", "title"}) == kTitle;
                     },
                     UiMs),
                 qPrintable(ask({"metadata", "title"})));
        // MPRIS counts in microseconds: 20000 ms of tone is 20000 * 1000.
        QCOMPARE(ask({"metadata", "mpris:length"}), QStringLiteral("20000000"));

        // Volume is the sound's level: half of it is heard.
        const double full =
            measure(recorder.record(500), MonitorRecorder::Rate, ToneHz).toneAmplitude;
        QVERIFY(playerctl({"volume", "0.5"}).ok());
        QCOMPARE(ask({"volume"}).toDouble(), 0.5);
        // Sound already buffered at the old level has to play out before the second recording.
        QTest::qWait(300);
        const double half =
            measure(recorder.record(500), MonitorRecorder::Rate, ToneHz).toneAmplitude;
        // With 0.4 measured at full volume, 0.2 is ideal and anything between 0.12 and 0.28
        // passes.
        QVERIFY2(
            half < 0.7 * full && half > 0.3 * full,
            qPrintable(
                QStringLiteral("amplitude %1 at full volume, %2 at half").arg(full).arg(half)));

        // A jump, and where it lands.
        QVERIFY(playerctl({"position", "12"}).ok());
        // The position is in seconds and moves on while it is polled, so it is checked as a range:
        // at least 12, with three seconds allowed for playing on.
        QVERIFY2(waitUntil([] { return ask({"position"}).toDouble() >= 12.0; }, UiMs),
                 qPrintable(ask({"position"})));
        QVERIFY(ask({"position"}).toDouble() < 15.0);

        QVERIFY(playerctl({"loop", "Track"}).ok());
        QCOMPARE(ask({"loop"}), QStringLiteral("Track"));
        // No shuffle to read or set.
        QVERIFY(!playerctl({"shuffle"}).ok());
        QVERIFY(!playerctl({"shuffle", "On"}).ok());

        QVERIFY(playerctl({"pause"}).ok());
        QVERIFY2(isSilent(listenForSilence(recorder, StopMs)), "sound after playerctl pause");
        QCOMPARE(ask({"status"}), QStringLiteral("Paused"));
        QVERIFY(playerctl({"play"}).ok());
        expectTone(program, main, "after playerctl play");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(boxesShown(program, main), QString());
        closePlayer(program, main);
    }

    // The points where the interface's text decides: a seek keeps playback as it was, past the
    // end it stops there, Rate 0 pauses, a missing file is the caller's error, Quit closes.
    void asTheInterfaceSays()
    {
        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        QVERIFY2(waitUntil([] { return ask({"status"}) == QLatin1String("Stopped"); }, UiMs),
                 qPrintable(ask({"status"}) + program.describe()));

        // A missing file: the caller hears of it, the user sees no box.
        const ToolResult missing =
            playerctl({"open", QUrl::fromLocalFile(media.filePath("missing.wav")).toString()});
        QVERIFY2(!missing.ok() && missing.err.contains("FileNotFound"),
                 qPrintable(missing.describe()));
        QTest::qWait(500);
        QCOMPARE(boxesShown(program, main), QString());
        QCOMPARE(windowTitle(main), QStringLiteral("Korvane"));

        QVERIFY(playerctl({"open", QUrl::fromLocalFile(tone).toString()}).ok());
        expectTone(program, main, "after playerctl open");
        if (QTest::currentTestFailed())
            return;

        // Rate 0 is Pause.
        const ToolResult rate = gdbus(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                                      {"org.mpris.MediaPlayer2.Player", "Rate", "<0.0>"});
        QVERIFY2(rate.ok(), qPrintable(rate.describe()));
        QVERIFY2(isSilent(listenForSilence(recorder, StopMs)), "sound after Rate 0");
        QCOMPARE(ask({"status"}), QStringLiteral("Paused"));

        // A jump while paused moves the position and stays paused, also past the monitor's tick.
        QVERIFY(playerctl({"position", "12"}).ok());
        QVERIFY2(waitUntil([] { return ask({"position"}).toDouble() >= 12.0; }, UiMs),
                 qPrintable(ask({"position"})));
        QTest::qWait(1500);
        QVERIFY2(isSilent(recorder.record(500)), "sound after a seek while paused");
        QCOMPARE(ask({"status"}), QStringLiteral("Paused"));
        QVERIFY(ask({"position"}).toDouble() < 12.5);
        QVERIFY(playerctl({"play"}).ok());
        expectTone(program, main, "after play from the new position");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(ask({"position"}).toDouble() >= 12.0);

        // Past the end there is no next file: playback stops at the end.
        QVERIFY(playerctl({"position", "30+"}).ok());
        QVERIFY2(isSilent(listenForSilence(recorder, StopMs)), "sound after seeking past the end");
        QVERIFY2(waitUntil([] { return ask({"status"}) == QLatin1String("Stopped"); }, UiMs),
                 qPrintable(ask({"status"})));
        QTest::qWait(1500);
        QCOMPARE(ask({"status"}), QStringLiteral("Stopped"));
        // playerctl says 0 for any stopped player; the property says where it stands.
        const ToolResult at = gdbus(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                    {"org.mpris.MediaPlayer2.Player", "Position"});
        QVERIFY2(at.ok() && at.out.trimmed() == "(<int64 20000000>,)", qPrintable(at.describe()));
        QCOMPARE(boxesShown(program, main), QString());

        // Quit closes as the close box does: the settings are written and the program ends.
        const QString settings = program.home() + QStringLiteral("/.config/korvane2012.INI");
        QVERIFY(!QFileInfo::exists(settings));
        const ToolResult quit = gdbus(QStringLiteral("org.mpris.MediaPlayer2.Quit"), {});
        QVERIFY2(quit.ok(), qPrintable(quit.describe()));
        QVERIFY2(program.waitForExit(UiMs), qPrintable(program.describe()));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(QFileInfo::exists(settings), qPrintable(program.describe()));
    }

    void cleanupTestCase() { recorder.stop(); }
};

QTEST_GUILESS_MAIN(TestPlayerctlE2E)
#include "test_playerctl_e2e.moc"
