// Korvane as a user meets it: the built program on a real X server with a window manager,
// driven with the mouse and keyboard, heard through the sound server's null sink.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace korvane::e2e;

namespace {

constexpr double ToneHz = 440;
// Long enough for a late start, a pause and a late resume.
constexpr int ToneMs = 8000;

constexpr int SoundStopMs = 5000;

} // namespace

class TestPlayE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString tone;
    MonitorRecorder recorder;
    std::unique_ptr<Program> program; // one for each test, started by it

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY(media.isValid());
        tone = fixtures::writeSineWav(media.filePath(QStringLiteral("tone440.wav")),
                                      {{ToneHz, ToneMs}});
        QVERIFY(!tone.isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    void init() { program = std::make_unique<Program>(); }

    void cleanup()
    {
        // What the screen showed when a test failed, before its program goes.
        if (QTest::currentTestFailed())
            screenshotScreen(artifactsFolder(),
                             QStringLiteral("%1-failed").arg(QTest::currentTestFunction()));
        program.reset();
    }

    void playsAndPausesALoadedFile()
    {
        const WindowId main = startPlayer(*program);
        if (!main)
            QFAIL(qPrintable(QStringLiteral("no window titled Korvane; ") + program->diagnose()));
        QVERIFY(isViewable(main));
        QVERIFY(!screenshot(main, artifactsFolder(), QStringLiteral("started")).isEmpty());

        const auto before = recorder.record(500);
        QVERIFY2(isSilent(before),
                 qPrintable(QStringLiteral("sound before anything was loaded: ") +
                            measure(before, MonitorRecorder::Rate, ToneHz).describe()));

        loadAndWait(*program, main, tone);
        if (QTest::currentTestFailed())
            return;
        // Loading alone does not play, nor does it report anything.
        QVERIFY(isSilent(recorder.record(500)));
        const QString boxes = boxesShown(*program, main);
        QVERIFY2(boxes.isEmpty(), qPrintable(QStringLiteral("after loading: ") + boxes));
        QVERIFY(!screenshot(main, artifactsFolder(), QStringLiteral("loaded")).isEmpty());

        playAndHear(*program, main, recorder, ToneHz, FirstSoundMs);
        if (QTest::currentTestFailed())
            return;
        screenshot(main, artifactsFolder(), QStringLiteral("playing"));

        QVERIFY(clickAt(main, PauseButton));
        const auto paused = listenForSilence(recorder, SoundStopMs);
        const auto pausedVerdict = measure(paused, MonitorRecorder::Rate, ToneHz);
        qInfo("after Pause: %s", qPrintable(pausedVerdict.describe()));
        if (!isSilent(paused))
            QFAIL(qPrintable(QStringLiteral("sound after Pause: ") +
                             whyNotHeard(*program, main, pausedVerdict)));
        screenshot(main, artifactsFolder(), QStringLiteral("paused"));

        // Pause on a paused file resumes it.
        QVERIFY(clickAt(main, PauseButton));
        const auto resumed = listenForTone(recorder, ToneHz, FirstSoundMs);
        qInfo("after Pause again: %s", qPrintable(resumed.describe()));
        if (!hears(resumed, ToneHz))
            QFAIL(qPrintable(QStringLiteral("440 Hz not heard after the second Pause: ") +
                             whyNotHeard(*program, main, resumed)));

        QVERIFY(program->running());
        closePlayer(*program, main);
    }

    void reportsAFileThatIsMissing()
    {
        const QString path = QDir(media.path()).filePath(QStringLiteral("missing.wav"));
        QVERIFY(!QFile::exists(path));

        const WindowId main = startPlayer(*program);
        if (!main)
            QFAIL(qPrintable(QStringLiteral("no window titled Korvane; ") + program->diagnose()));

        loadThroughDialog(*program, main, path);
        if (QTest::currentTestFailed())
            return;

        answerErrorBox(*program, main, {"cannot be found", "missing.wav"},
                       QStringLiteral("missing-file-box"));
        if (QTest::currentTestFailed())
            return;

        // The program goes on: its window is still there and still takes a file.
        QVERIFY2(program->running(), qPrintable(program->describe()));
        QVERIFY(isViewable(main));
        QVERIFY(
            !screenshot(main, artifactsFolder(), QStringLiteral("after-missing-file")).isEmpty());
        loadAndWait(*program, main, tone);
        if (QTest::currentTestFailed())
            return;
        closePlayer(*program, main);
    }

    void cleanupTestCase() { recorder.stop(); }
};

QTEST_GUILESS_MAIN(TestPlayE2E)
#include "test_play_e2e.moc"
