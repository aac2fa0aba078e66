// Media keys as a desktop sends them: MPRIS calls on the desk's session bus made with gdbus, to
// the running program, heard through the sound server.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QTemporaryDir>
#include <QTest>

using namespace korvane::e2e;

namespace {
constexpr double ToneHz = 440;
// Upper bound in milliseconds for the sound to die away after a pause.
constexpr int StopMs = 5000;
} // namespace

class TestMediaKeysE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString tone;
    MonitorRecorder recorder;

    // Method is the full name, interface included, and args follow it on the gdbus command line in
    // GVariant text. gdbus waits for the reply and exits with an error if the call fails, so ok()
    // means the program answered, not that playback changed.
    ToolResult call(const QString& method, const QStringList& args = {})
    {
        return runTool(QStringLiteral("gdbus"),
                       QStringList{"call", "--session", "--dest", "org.mpris.MediaPlayer2.korvane",
                                   "--object-path", "/org/mpris/MediaPlayer2", "--method", method} +
                           args);
    }
    // Gives the reply as gdbus prints it, a variant inside a one-element tuple: Stopped comes back
    // as (<'Stopped'>,). A failed call gives an empty string, which matches no state, so a caller
    // can poll this before the program has taken its bus name.
    QString status()
    {
        const ToolResult r = call(QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                  {"org.mpris.MediaPlayer2.Player", "PlaybackStatus"});
        return r.ok() ? QString::fromUtf8(r.out).trimmed() : QString();
    }

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        // gdbus --session finds the bus through this variable.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "the desk's session has no bus");
        // Twenty seconds, so that the silence after the second PlayPause comes from the pause and
        // not from the end of the file.
        tone = fixtures::writeSineWav(media.filePath(QStringLiteral("tone440.wav")),
                                      {{ToneHz, 20000}});
        QVERIFY(!tone.isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    void playAndPauseFromTheBus()
    {
        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        // On the bus once the window is up.
        QVERIFY2(waitUntil([&] { return status() == "(<'Stopped'>,)"; }, UiMs),
                 qPrintable(status() + program.describe()));
        // Nothing loaded: CanPlay is false, so Play does nothing, and no box holds up the desktop.
        const ToolResult ignored = call(QStringLiteral("org.mpris.MediaPlayer2.Player.Play"));
        QVERIFY2(ignored.ok(), qPrintable(ignored.describe()));
        QCOMPARE(boxesShown(program, main), QString());
        QCOMPARE(status(), QStringLiteral("(<'Stopped'>,)"));

        loadAndWait(program, main, tone);
        // A failed check inside the helper returns only from the helper, so the test has to stop
        // itself here.
        if (QTest::currentTestFailed())
            return;

        QVERIFY(call(QStringLiteral("org.mpris.MediaPlayer2.Player.PlayPause")).ok());
        const SoundVerdict playing = listenForTone(recorder, ToneHz, FirstSoundMs);
        if (!hears(playing, ToneHz))
            QFAIL(qPrintable(QStringLiteral("440 Hz not heard after PlayPause: ") +
                             whyNotHeard(program, main, playing)));
        // Asked only after the tone was heard, so a late start cannot be read as a wrong state.
        QCOMPARE(status(), QStringLiteral("(<'Playing'>,)"));

        QVERIFY(call(QStringLiteral("org.mpris.MediaPlayer2.Player.PlayPause")).ok());
        QVERIFY2(isSilent(listenForSilence(recorder, StopMs)), "sound after the second PlayPause");
        QCOMPARE(status(), QStringLiteral("(<'Paused'>,)"));
        closePlayer(program, main);
    }

    // Qt Test runs this even when initTestCase failed or skipped, so the recorder may never have
    // started.
    void cleanupTestCase() { recorder.stop(); }
};

QTEST_GUILESS_MAIN(TestMediaKeysE2E)
#include "test_mediakeys_e2e.moc"
