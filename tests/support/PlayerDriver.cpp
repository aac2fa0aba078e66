#include "support/PlayerDriver.h"

#include <QDir>

#include <QDeadlineTimer>
#include <QTest>

namespace korvane::e2e {

QString artifactsFolder()
{
    return QStringLiteral(KORVANE_ARTIFACTS_ROOT "/e2e");
}

WindowId startPlayer(Program& program)
{
    if (!program.start(QStringLiteral(KORVANE_BINARY_PATH)))
        return 0;
    return program.waitForWindow(QStringLiteral("Korvane"), 20000);
}

bool waitForMediaReady(Program& program, int timeoutMs)
{
    // The scan ends by writing the plug-in registry into the program's cache folder.
    const QDir cache(QDir(program.home()).filePath(QStringLiteral(".cache/gstreamer-1.0")));
    if (!waitUntil([&] { return !cache.entryList({QStringLiteral("registry*.bin")}).isEmpty(); },
                   timeoutMs))
        return false;
    QTest::qWait(500);
    return true;
}

void loadThroughDialog(Program& program, WindowId main, const QString& path, QPoint loadButton)
{
    QVERIFY(clickAt(main, loadButton));
    // The dialog is modal and owned by the main window; a hint popping up is not it.
    WindowId dialog = 0;
    QVERIFY2(waitUntil(
                 [&] {
                     for (WindowId id : visibleWindows(program.pid()))
                         if (id != main && isDialog(id))
                             dialog = id;
                     return dialog != 0;
                 },
                 10000),
             qPrintable(QStringLiteral("no file dialog; ") + program.describe()));
    QVERIFY2(waitUntil([&] { return activeWindow() == dialog; }, 5000),
             "the file dialog did not get the keyboard focus");
    QVERIFY(typeText(path));
    QVERIFY(pressKeys(QStringLiteral("Return")));
    QVERIFY2(waitUntil([&] { return !isViewable(dialog); }, 10000),
             "the file dialog stayed open after Return");
}

void closePlayer(Program& program, WindowId main)
{
    QVERIFY(closeWindow(main));
    QVERIFY2(program.waitForExit(15000),
             qPrintable(QStringLiteral("the program did not exit when its window was closed; ") +
                        program.describe()));
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             qPrintable(program.describe()));
}

bool dragWithMouse(WindowId id, QPoint from, QPoint to, int steps)
{
    return dragToWindow(id, from, id, to, steps);
}

bool dragToWindow(WindowId source, QPoint from, WindowId target, QPoint to, int steps)
{
    const auto sourceRect = clientRect(source);
    const auto targetRect = clientRect(target);
    if (!sourceRect || !targetRect)
        return false;
    const QPoint start = sourceRect->topLeft() + from;
    const QPoint end = targetRect->topLeft() + to;
    auto move = [](QPoint p) {
        return runTool(QStringLiteral("xdotool"),
                       {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())})
            .ok();
    };
    if (!move(start) || !runTool(QStringLiteral("xdotool"), {"mousedown", "1"}).ok())
        return false;
    QTest::qWait(100);
    for (int i = 1; i <= steps; ++i) {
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
    QTest::qWait(400);
    QStringList keys;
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
    QDeadlineTimer deadline(onsetMs);
    while (!deadline.hasExpired()) {
        if (hears(measure(recorder.record(250), MonitorRecorder::Rate, hz), hz))
            break;
    }
    return measure(recorder.record(1000), MonitorRecorder::Rate, hz);
}

std::vector<float> listenForSilence(MonitorRecorder& recorder, int stopMs)
{
    QDeadlineTimer deadline(stopMs);
    while (!deadline.hasExpired()) {
        if (isSilent(recorder.record(250)))
            break;
    }
    return recorder.record(1000);
}

} // namespace korvane::e2e
