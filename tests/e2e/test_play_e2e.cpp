// Korvane as a user meets it: the built program on a real X server with a window manager,
// driven with the mouse and keyboard, heard through the sound server's null sink.

#include "support/Desktop.h"
#include "support/MediaFixtures.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace korvane::e2e;

namespace {

const QString Title = QStringLiteral("Korvane");

// Client coordinates of the main window's controls.
const QPoint LoadButton{37 + 117 / 2, 4 + 33 / 2};
const QPoint PlayButton{43, 59};
const QPoint PauseButton{81, 59};

constexpr double ToneHz = 440;
// Long enough for a late start, a pause and a late resume.
constexpr int ToneMs = 8000;

// Bounds of the waits, generous for a sanitizer build on a busy two-core machine. The sound
// server may start a stream, or resume a paused one, well over a second late.
constexpr int UiMs = 20000;
constexpr int SoundOnsetMs = 8000;
constexpr int SoundStopMs = 5000;

QString artifacts()
{
    return QStringLiteral(KORVANE_ARTIFACTS "/e2e");
}

} // namespace

class TestPlayE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString tone;
    MonitorRecorder recorder;
    std::unique_ptr<Program> program; // one for each test, started by it

    // Waits (bounded) until a quarter second shows the tone, then judges the next second.
    SoundVerdict listenForTone(int onsetMs)
    {
        QDeadlineTimer deadline(onsetMs);
        while (!deadline.hasExpired()) {
            if (hears(measure(recorder.record(250), MonitorRecorder::Rate, ToneHz), ToneHz))
                break;
        }
        return measure(recorder.record(1000), MonitorRecorder::Rate, ToneHz);
    }

    // Waits (bounded) until a short stretch is silent, then returns the next second.
    std::vector<float> listenForSilence(int stopMs)
    {
        QDeadlineTimer deadline(stopMs);
        while (!deadline.hasExpired()) {
            if (isSilent(recorder.record(250)))
                break;
        }
        return recorder.record(1000);
    }

    // Clicks Load file, types path into the file dialog and confirms it.
    void loadThroughDialog(WindowId main, const QString& path)
    {
        QVERIFY(clickAt(main, LoadButton));
        // The dialog is modal and owned by the main window; a hint popping up is not it.
        WindowId dialog = 0;
        const bool opened = waitUntil(
            [&] {
                for (WindowId id : visibleWindows(program->pid()))
                    if (id != main && isDialog(id))
                        dialog = id;
                return dialog != 0;
            },
            UiMs);
        if (!opened)
            QFAIL(qPrintable(QStringLiteral("no file dialog; ") + program->diagnose()));
        QVERIFY2(waitUntil([&] { return activeWindow() == dialog; }, UiMs),
                 "the file dialog did not get the keyboard focus");
        screenshot(dialog, artifacts(),
                   QStringLiteral("%1-dialog").arg(QTest::currentTestFunction()));
        QVERIFY(typeText(path));
        QVERIFY(pressKeys(QStringLiteral("Return")));
        QVERIFY2(waitUntil([&] { return !isViewable(dialog); }, UiMs),
                 "the file dialog stayed open after Return");
    }

    // What the boxes the program shows besides its main window say; empty when it shows none.
    QString boxesShown(WindowId main)
    {
        QString text;
        for (WindowId id : visibleWindows(program->pid())) {
            if (id == main || !isDialog(id))
                continue;
            const QString picture = screenshot(id, artifacts(), QStringLiteral("unexpected-box"));
            text += QStringLiteral("[box \"%1\": %2] ")
                        .arg(windowTitle(id), readText(picture).simplified());
        }
        return text;
    }

    // For a failure message: the sound and what the program shows and does.
    QString whyNotHeard(const SoundVerdict& verdict, WindowId main)
    {
        return verdict.describe() + QStringLiteral("; ") + boxesShown(main) + program->diagnose();
    }

    // Starts the program and returns its main window (0 when it did not come up).
    WindowId startProgram()
    {
        if (!program->start(QStringLiteral(KORVANE_BINARY)))
            return 0;
        return program->waitForWindow(Title, 3 * UiMs);
    }

    void closeProgram(WindowId main)
    {
        QVERIFY(closeWindow(main));
        if (!program->waitForExit(2 * UiMs))
            QFAIL(
                qPrintable(QStringLiteral("the program did not exit when its window was closed; ") +
                           program->diagnose()));
        QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0,
                 qPrintable(program->describe()));
    }

private slots:
    void initTestCase()
    {
        const QString missing = missingDesktop();
        if (!missing.isEmpty())
            QFAIL(qPrintable(missing));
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
            screenshotScreen(artifacts(),
                             QStringLiteral("%1-failed").arg(QTest::currentTestFunction()));
        program.reset();
    }

    void playsAndPausesALoadedFile()
    {
        const WindowId main = startProgram();
        if (!main)
            QFAIL(qPrintable(QStringLiteral("no window titled Korvane; ") + program->diagnose()));
        QVERIFY(isViewable(main));
        QVERIFY(!screenshot(main, artifacts(), QStringLiteral("started")).isEmpty());

        const auto before = recorder.record(500);
        QVERIFY2(isSilent(before),
                 qPrintable(QStringLiteral("sound before anything was loaded: ") +
                            measure(before, MonitorRecorder::Rate, ToneHz).describe()));

        loadThroughDialog(main, tone);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(program->waitForTitle(main, QStringLiteral("tone440.wav"), UiMs),
                 qPrintable(QStringLiteral("title is \"%1\"; ").arg(windowTitle(main)) +
                            program->describe()));
        // Loading alone does not play, nor does it report anything.
        QVERIFY(isSilent(recorder.record(500)));
        const QString boxes = boxesShown(main);
        QVERIFY2(boxes.isEmpty(), qPrintable(QStringLiteral("after loading: ") + boxes));
        QVERIFY(!screenshot(main, artifacts(), QStringLiteral("loaded")).isEmpty());

        QVERIFY(clickAt(main, PlayButton));
        const auto playing = listenForTone(SoundOnsetMs);
        qInfo("after Play: %s", qPrintable(playing.describe()));
        if (!hears(playing, ToneHz))
            QFAIL(qPrintable(QStringLiteral("440 Hz not heard after Play: ") +
                             whyNotHeard(playing, main)));
        screenshot(main, artifacts(), QStringLiteral("playing"));

        QVERIFY(clickAt(main, PauseButton));
        const auto paused = listenForSilence(SoundStopMs);
        const auto pausedVerdict = measure(paused, MonitorRecorder::Rate, ToneHz);
        qInfo("after Pause: %s", qPrintable(pausedVerdict.describe()));
        if (!isSilent(paused))
            QFAIL(qPrintable(QStringLiteral("sound after Pause: ") +
                             whyNotHeard(pausedVerdict, main)));
        screenshot(main, artifacts(), QStringLiteral("paused"));

        // Pause on a paused file resumes it.
        QVERIFY(clickAt(main, PauseButton));
        const auto resumed = listenForTone(SoundOnsetMs);
        qInfo("after Pause again: %s", qPrintable(resumed.describe()));
        if (!hears(resumed, ToneHz))
            QFAIL(qPrintable(QStringLiteral("440 Hz not heard after the second Pause: ") +
                             whyNotHeard(resumed, main)));

        QVERIFY(program->running());
        closeProgram(main);
    }

    void reportsAFileThatIsMissing()
    {
        const QString path = QDir(media.path()).filePath(QStringLiteral("missing.wav"));
        QVERIFY(!QFile::exists(path));

        const WindowId main = startProgram();
        if (!main)
            QFAIL(qPrintable(QStringLiteral("no window titled Korvane; ") + program->diagnose()));

        loadThroughDialog(main, path);
        if (QTest::currentTestFailed())
            return;

        // The box has the program's name as its caption, like the main window had.
        const WindowId box = program->waitForWindow(Title, UiMs, {main});
        if (!box)
            QFAIL(qPrintable(QStringLiteral("no error box; ") + program->diagnose()));
        QVERIFY(isDialog(box));
        QVERIFY2(waitUntil([&] { return activeWindow() == box; }, UiMs),
                 "the error box did not get the keyboard focus");
        // What the box says, read off its picture (again while it may still be painting). OCR
        // is loose about spaces, so they are left out of the comparison.
        QString shown;
        const auto saysFileIsMissing = [&] {
            const QString picture =
                screenshot(box, artifacts(), QStringLiteral("missing-file-box"));
            shown = picture.isEmpty() ? QString() : readText(picture).simplified();
            const QString squeezed = QString(shown).remove(u' ');
            return squeezed.contains(QStringLiteral("cannotbefound")) &&
                   squeezed.contains(QStringLiteral("missing.wav"));
        };
        QVERIFY2(waitUntil(saysFileIsMissing, UiMs),
                 qPrintable(QStringLiteral("the box reads: ") + shown));

        QVERIFY(pressKeys(QStringLiteral("Return")));
        QVERIFY2(waitUntil([&] { return !isViewable(box); }, UiMs), "the error box stayed open");

        // The program goes on: its window is still there and still takes a file.
        QVERIFY2(program->running(), qPrintable(program->describe()));
        QVERIFY(isViewable(main));
        QVERIFY(!screenshot(main, artifacts(), QStringLiteral("after-missing-file")).isEmpty());
        loadThroughDialog(main, tone);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(program->waitForTitle(main, QStringLiteral("tone440.wav"), UiMs),
                 qPrintable(QStringLiteral("title is \"%1\"; ").arg(windowTitle(main)) +
                            program->describe()));
        closeProgram(main);
    }

    void cleanupTestCase() { recorder.stop(); }
};

QTEST_GUILESS_MAIN(TestPlayE2E)
#include "test_play_e2e.moc"
