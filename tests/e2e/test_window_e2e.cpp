// The window's place and options across runs, and the About box, on a real window manager.

#include "support/PlayerDriver.h"

#include <QTest>

using namespace korvane::e2e;

namespace {
bool onTop(WindowId id)
{
    return windowProperty(id, QStringLiteral("_NET_WM_STATE"))
        .contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}
// Somewhere on the window with nothing under it but the window itself.
const QPoint Blank{100, 100};
} // namespace

class TestWindowE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { KORVANE_REQUIRE_DESKTOP(); }

    void optionsAndPlaceAreKept()
    {
        Program program;
        WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        // First run: on top of the others.
        QVERIFY2(waitUntil([&] { return onTop(main); }, 5000),
                 qPrintable(windowProperty(main, QStringLiteral("_NET_WM_STATE"))));
        const auto first = clientRect(main);
        QVERIFY(first);

        // "Always on top" is the menu's second item; it takes effect at once.
        QVERIFY(chooseFromMenu(main, Blank, 2));
        QVERIFY2(waitUntil([&] { return !onTop(main); }, 5000), "still on top after the menu");

        const QPoint moveTo(first->topLeft() + QPoint(-180, -130));
        QVERIFY(runTool(QStringLiteral("xdotool"),
                        {"windowmove", QString::number(main), QString::number(moveTo.x()),
                         QString::number(moveTo.y())})
                    .ok());
        QVERIFY(waitUntil(
            [&] { return clientRect(main) && clientRect(main)->topLeft() != first->topLeft(); },
            5000));
        const QPoint moved = clientRect(main)->topLeft();
        closePlayer(program, main);
        if (QTest::currentTestFailed())
            return;

        // Second run, same home: where it was left, not on top.
        main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        QVERIFY(waitUntil([&] { return clientRect(main).has_value(); }, 5000));
        QTest::qWait(500);
        QCOMPARE(clientRect(main)->topLeft(), moved);
        QVERIFY(!onTop(main));
        screenshot(main, artifactsFolder(), QStringLiteral("second-run"));

        // And the menu's item shows it unchecked: choosing it again puts the window on top.
        QVERIFY(chooseFromMenu(main, Blank, 2));
        QVERIFY2(waitUntil([&] { return onTop(main); }, 5000), "not on top after the menu");
        closePlayer(program, main);
    }

    void aboutBoxOpensBelowThePlayer()
    {
        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        QVERIFY(waitUntil([&] { return clientRect(main).has_value(); }, 5000));
        for (int round = 0; round < 2; ++round) {
            QVERIFY(chooseFromMenu(main, Blank, 1));
            const WindowId about = program.waitForWindow(QStringLiteral("About"), 10000);
            QVERIFY2(about, qPrintable(program.describe()));
            QVERIFY(waitUntil([&] { return clientRect(about).has_value(); }, 5000));
            QTest::qWait(300);
            const QRect player = *clientRect(main);
            const QRect box = *clientRect(about);
            QCOMPARE(box.left(), player.left());
            QCOMPARE(box.top(), player.top() + 180);
            QCOMPARE(box.size(), QSize(266, 250));
            screenshot(about, artifactsFolder(), QStringLiteral("about-%1").arg(round));
            QVERIFY(pressKeys(QStringLiteral("Escape")));
            QVERIFY(waitUntil([&] { return !isViewable(about); }, 5000));
            // Moved, the box follows the next time.
            QVERIFY(runTool(QStringLiteral("xdotool"),
                            {"windowmove", QString::number(main), "200", "150"})
                        .ok());
            QTest::qWait(500);
        }
        closePlayer(program, main);
    }
};

QTEST_GUILESS_MAIN(TestWindowE2E)
#include "test_window_e2e.moc"
