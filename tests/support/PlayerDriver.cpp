#include "support/PlayerDriver.h"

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
    const QString w = QString::number(id);
    auto move = [&](QPoint p) {
        return runTool(QStringLiteral("xdotool"),
                       {QStringLiteral("mousemove"), QStringLiteral("--window"), w,
                        QString::number(p.x()), QString::number(p.y())})
            .ok();
    };
    if (!move(from) || !runTool(QStringLiteral("xdotool"), {"mousedown", "1"}).ok())
        return false;
    QTest::qWait(100);
    for (int i = 1; i <= steps; ++i) {
        if (!move(from + (to - from) * i / steps))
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
