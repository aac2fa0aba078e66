/*
 * Plays the part of a user at the X server: it clicks, types and drags in the player's windows,
 * then judges the outcome by window titles, pictures read as text, and recorded sound. startPlayer
 * yields the window id that the other helpers take, and a typical test goes on with loadAndWait,
 * playAndHear and closePlayer. Helpers that return void report through QtTest's macros, which
 * return from the helper alone, so a caller has to look at QTest::currentTestFailed() before it
 * builds on their result. The mouse and menu helpers return false instead when a tool or window
 * lets them down.
 */
#include "support/PlayerDriver.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>
#include <algorithm>

namespace korvane::e2e {

QString artifactsFolder()
{
    return QStringLiteral(KORVANE_ARTIFACTS_ROOT "/e2e");
}

WindowId startPlayer(Program& program)
{
    if (!program.start(QStringLiteral(KORVANE_BINARY_PATH)))
        return 0;
    // A first start gets 3 * 20000 ms, one minute. The wait also ends when the program exits, so a
    // crash at startup gives 0 without using up that minute.
    return program.waitForWindow(QStringLiteral("Korvane"), 3 * UiMs);
}

void loadThroughDialog(Program& program, WindowId main, const QString& path, QPoint loadButton)
{
    QVERIFY(clickAt(main, loadButton));
    // The dialog is modal and owned by the main window; a hint popping up is not it.
    WindowId dialog = 0;
    const bool opened = waitUntil(
        [&] {
            // The loop does not stop at a match, so with several dialogs visible the last one
            // listed is taken.
            for (WindowId id : visibleWindows(program.pid()))
                if (id != main && isDialog(id))
                    dialog = id;
            return dialog != 0;
        },
        UiMs);
    // diagnose() may run gdb, so it stays inside the failure branch.
    if (!opened)
        QFAIL(qPrintable(QStringLiteral("no file dialog; ") + program.diagnose()));
    // typeText and pressKeys name no window; the keys go wherever the focus is. Typing before the
    // dialog has it would lose the path or send it to the main window.
    QVERIFY2(waitUntil([&] { return activeWindow() == dialog; }, UiMs),
             "the file dialog did not get the keyboard focus");
    screenshot(dialog, artifactsFolder(),
               QStringLiteral("%1-dialog").arg(QTest::currentTestFunction()));
    QVERIFY(typeText(path));
    QVERIFY(pressKeys(QStringLiteral("Return")));
    // A closed dialog shows that the name was accepted, not that the file was loaded;
    // waitForLoaded checks that.
    QVERIFY2(waitUntil([&] { return !isViewable(dialog); }, UiMs),
             "the file dialog stayed open after Return");
}

void waitForLoaded(Program& program, WindowId main, const QString& caption)
{
    QVERIFY2(program.waitForTitle(main, caption, UiMs),
             qPrintable(QStringLiteral("title is \"%1\"; ").arg(windowTitle(main)) +
                        program.describe()));
}

void loadAndWait(Program& program, WindowId main, const QString& path)
{
    loadThroughDialog(program, main, path);
    // A failure in loadThroughDialog returns only to here. Without this test a missing dialog
    // would cost another 20 seconds and add a second, misleading failure about the title.
    if (!QTest::currentTestFailed())
        waitForLoaded(program, main, QFileInfo(path).fileName());
}

void playAndHear(Program& program, WindowId main, MonitorRecorder& recorder, double hz, int onsetMs)
{
    QVERIFY(clickAt(main, PlayButton));
    // The verdict comes from the second recorded after the onset wait, so a tone that starts in
    // time but breaks off at once fails too.
    const SoundVerdict heard = listenForTone(recorder, hz, onsetMs);
    if (!hears(heard, hz))
        QFAIL(qPrintable(QStringLiteral("%1 Hz not heard after Play: ").arg(hz) +
                         whyNotHeard(program, main, heard)));
}

// Finds the box, reads it, waits for its focus and only then presses Return. The main window is
// excluded from the search because its title can match as well.
void answerErrorBox(Program& program, WindowId main, const QStringList& texts, const QString& name)
{
    // The box has the program's name as its caption, like the main window.
    const WindowId box = program.waitForWindow(QStringLiteral("Korvane"), UiMs, {main});
    if (!box)
        QFAIL(qPrintable(QStringLiteral("no error box; ") + program.diagnose()));
    QVERIFY(isDialog(box));
    QString shown;
    // Read again while the box may still be painting.
    const auto saysIt = [&] {
        const QString picture = screenshot(box, artifactsFolder(), name);
        shown = picture.isEmpty() ? QString() : readText(picture).simplified();
        // Both sides lose their spaces, so "No such file" is found in a reading of "Nosuch fi le".
        // Letter case still counts, and shown keeps its spaces for the failure message. An empty
        // texts list accepts whatever is read.
        const QString squeezed = QString(shown).remove(u' ');
        return std::all_of(texts.begin(), texts.end(), [&](const QString& text) {
            return squeezed.contains(QString(text).remove(u' '));
        });
    };
    QVERIFY2(waitUntil(saysIt, UiMs), qPrintable(QStringLiteral("the box reads: ") + shown));
    QVERIFY2(waitUntil([&] { return activeWindow() == box; }, UiMs),
             "the error box did not get the keyboard focus");
    QVERIFY(pressKeys(QStringLiteral("Return")));
    QVERIFY2(waitUntil([&] { return !isViewable(box); }, UiMs), "the error box stayed open");
}

QString boxesShown(Program& program, WindowId main)
{
    QString text;
    for (WindowId id : visibleWindows(program.pid())) {
        if (id == main || !isDialog(id))
            continue;
        const QString picture = screenshot(id, artifactsFolder(), QStringLiteral("unexpected-box"));
        text += QStringLiteral("[box \"%1\": %2] ")
                    .arg(windowTitle(id), readText(picture).simplified());
    }
    return text;
}

QString whyNotHeard(Program& program, WindowId main, const SoundVerdict& verdict)
{
    return verdict.describe() + QStringLiteral("; ") + boxesShown(program, main) +
           program.diagnose();
}

void closePlayer(Program& program, WindowId main)
{
    QVERIFY(closeWindow(main));
    if (!program.waitForExit(2 * UiMs))
        QFAIL(qPrintable(QStringLiteral("the program did not exit when its window was closed; ") +
                         program.diagnose()));
    // An exit code means something only after a normal exit, so the status is tested first.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             qPrintable(program.describe()));
}

bool dragWithMouse(WindowId id, QPoint from, QPoint to, int steps)
{
    return dragToWindow(id, from, id, to, steps);
}

bool dragToWindow(WindowId source, QPoint from, WindowId target, QPoint to, int steps)
{
    // Both windows are looked up before the button goes down, so a missing one returns false with
    // nothing to undo.
    const auto sourceRect = clientRect(source);
    const auto targetRect = clientRect(target);
    if (!sourceRect || !targetRect)
        return false;
    // mousemove without a window takes screen coordinates. A client area at (300, 200) and a from
    // of (10, 5) give (310, 205).
    const QPoint start = sourceRect->topLeft() + from;
    const QPoint end = targetRect->topLeft() + to;
    auto move = [](QPoint p) {
        return runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"),
                                                   QString::number(p.x()), QString::number(p.y())})
            .ok();
    };
    if (!move(start) || !runTool(QStringLiteral("xdotool"), {"mousedown", "1"}).ok())
        return false;
    // Gives the source window time to handle the press before the first motion arrives.
    QTest::qWait(100);
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing makes the last step land exactly on end: 100 pixels in 8
        // steps go to 13 first (12.5 rounded) and to 100 at i = 8. A failed move leaves the loop
        // instead of the function, so the button is still released below.
        if (!move(start + (end - start) * i / steps))
            break;
        QTest::qWait(40);
    }
    QTest::qWait(100);
    return runTool(QStringLiteral("xdotool"), {"mouseup", "1"}).ok();
}

bool chooseFromMenu(WindowId id, QPoint at, int item)
{
    const QString w = QString::number(id);
    if (!runTool(QStringLiteral("xdotool"), {"mousemove", "--window", w, QString::number(at.x()),
                                             QString::number(at.y()), "click", "3"})
             .ok())
        return false;
    // The menu has to be open before the keys are sent, or they would go to the window beneath it.
    QTest::qWait(400);
    QStringList keys;
    // One Down reaches the first item, so item 2 sends Down, Down, Return.
    for (int i = 0; i < item; ++i)
        keys << QStringLiteral("Down");
    keys << QStringLiteral("Return");
    return runTool(
               QStringLiteral("xdotool"),
               QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} +
                   keys)
        .ok();
}

SoundVerdict listenForTone(MonitorRecorder& recorder, double hz, int onsetMs)
{
    // The deadline is checked between recordings, so one begun just before it still runs its full
    // 250 ms. With an onsetMs of 0 the wait is skipped.
    QDeadlineTimer deadline(onsetMs);
    while (!deadline.hasExpired()) {
        if (hears(measure(recorder.record(250), MonitorRecorder::Rate, hz), hz))
            break;
    }
    // A fresh second is measured because the quarter second that ended the wait may hold the onset
    // and some silence before it. After a timeout the same measurement gives the caller figures
    // for its failure message.
    return measure(recorder.record(1000), MonitorRecorder::Rate, hz);
}

std::vector<float> listenForSilence(MonitorRecorder& recorder, int stopMs)
{
    QDeadlineTimer deadline(stopMs);
    while (!deadline.hasExpired()) {
        if (isSilent(recorder.record(250)))
            break;
    }
    // Returned whether or not silence came in time; the caller has to judge these samples itself.
    return recorder.record(1000);
}

} // namespace korvane::e2e
