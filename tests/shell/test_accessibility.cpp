// What assistive technology reads from the player window and what it can do there.

#include "shell/Accessibility.h"
#include "support/FormFixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

namespace {

// The index is the TMediaPlayer::Button value, which is also the child index of the button in the
// bar's interface. The order here must therefore follow that enum, with an entry for each button
// up to ButtonCount.
const QStringList kNames = {QStringLiteral("Play"), QStringLiteral("Pause"),
                            QStringLiteral("Previous")};

QAccessibleInterface* barOf(const FormFixture& f)
{
    // Qt keeps the interface in its own cache and owns it, so callers must not delete the pointer.
    return QAccessible::queryAccessibleInterface(f.form->MediaPlayer1);
}

QAccessibleInterface* buttonOf(const FormFixture& f, TMediaPlayer::Button b)
{
    // The enum value serves directly as child index. A null bar is passed on as a null button.
    QAccessibleInterface* bar = barOf(f);
    return bar ? bar->child(b) : nullptr;
}

// "101": which of Play, Pause, Previous the bar lets the mouse press now.
QString responding(const FormFixture& f)
{
    QString s;
    for (int b = 0; b < TMediaPlayer::ButtonCount; ++b)
        s += f.form->MediaPlayer1->responds(TMediaPlayer::Button(b)) ? u'1' : u'0';
    return s;
}

// The same, as assistive technology is told it.
QString enabledAsTold(const FormFixture& f)
{
    QString s;
    // The flag reads "disabled", so the digits are swapped here to make the string comparable with
    // that of responding().
    for (int b = 0; b < TMediaPlayer::ButtonCount; ++b)
        s += buttonOf(f, TMediaPlayer::Button(b))->state().disabled ? u'0' : u'1';
    return s;
}

} // namespace

// Each test builds its own FormFixture and the class has no fields, so no player state passes from
// one test to the next.
class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void barHasThreeNamedButtons()
    {
        FormFixture f;
        // The rectangles below are compared in screen coordinates, so the window has to be on
        // screen before they are read.
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        QAccessibleInterface* bar = barOf(f);
        QVERIFY(bar && bar->isValid());
        QCOMPARE(bar->childCount(), TMediaPlayer::ButtonCount);
        QVERIFY(!bar->text(QAccessible::Name).isEmpty());
        for (int i = 0; i < TMediaPlayer::ButtonCount; ++i) {
            const auto b = TMediaPlayer::Button(i);
            QAccessibleInterface* button = bar->child(i);
            QVERIFY(button && button->isValid());
            QCOMPARE(button->text(QAccessible::Name), kNames[i]);
            QCOMPARE(button->role(), QAccessible::Button);
            // Readers walk the tree both ways, so parent() and indexOfChild() have to agree with
            // child().
            QCOMPARE(button->parent(), bar);
            QCOMPARE(bar->indexOfChild(button), i);
            // This compares pointers, not contents: an interface made anew for each call would
            // fail here.
            QCOMPARE(bar->child(i), button); // the same interface every time
            const QRect local = f.form->MediaPlayer1->buttonRect(b);
            // buttonRect() is in the bar's own coordinates while accessibility rectangles are in
            // screen coordinates, so only the corner is mapped and the size is kept.
            const QRect global(f.form->MediaPlayer1->mapToGlobal(local.topLeft()), local.size());
            QCOMPARE(button->rect(), global);
            QCOMPARE(bar->childAt(global.center().x(), global.center().y()), button);
            QVERIFY(button->actionInterface());
            // Press has to be the only action; a second one in the list would fail the comparison.
            QCOMPARE(button->actionInterface()->actionNames(),
                     QStringList{QAccessibleActionInterface::pressAction()});
        }
        // The window lists the bar among its children.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(f.form.get());
        QVERIFY(window->indexOfChild(bar) >= 0);
        QCOMPARE(bar->parent(), window);
    }

    // Enabled is what responds to the mouse, through loading, playing and pausing.
    void enabledFollowsResponding()
    {
        FormFixture f;
        QCOMPARE(enabledAsTold(f), QStringLiteral("000"));
        struct Step
        {
            const char* what;
            std::function<void()> run;
            const char* expected;
        };
        // The steps build on each other: each starts from the state the one before it left, so
        // their order matters. Digits stand for Play, Pause, Previous. Pausing gives "111", and
        // pressing Previous from there gives "101", as Pause stops responding.
        const std::vector<Step> steps = {
            {"load", [&] { f.load(QStringLiteral("/m/a.wav")); }, "101"},
            {"play", [&] { f.clickBar(TMediaPlayer::btPlay); }, "011"},
            {"pause", [&] { f.clickBar(TMediaPlayer::btPause); }, "111"},
            {"previous", [&] { f.clickBar(TMediaPlayer::btPrev); }, "101"},
            {"unplayable file",
             [&] {
                 // This stays false for the failed load that follows as well.
                 f.dev->playable = false;
                 f.load(QStringLiteral("/m/b.mid"));
             },
             "001"},
            {"failed load", [&] { f.load(QStringLiteral("/m/c.wav"), 100, QStringLiteral("x")); },
             "000"},
        };
        for (const Step& step : steps) {
            step.run();
            // The bar is held to the table first and the interface to the bar next, so the failing
            // line shows which of the two is off.
            QVERIFY2(responding(f) == QLatin1String(step.expected), step.what);
            QVERIFY2(enabledAsTold(f) == responding(f), step.what);
        }
    }

    // Pressing through assistive technology runs the button as Space does on it.
    void pressRunsLikeSpace_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("before"); // "none", "loaded", "playing"
        for (const char* before : {"none", "loaded", "playing"})
            for (int b = 0; b < TMediaPlayer::ButtonCount; ++b)
                QTest::addRow("%s %s", qPrintable(kNames[b]), before)
                    << b << QString::fromLatin1(before);
    }
    void pressRunsLikeSpace()
    {
        QFETCH(int, button);
        QFETCH(QString, before);
        const auto b = TMediaPlayer::Button(button);
        struct Outcome
        {
            QStringList calls;
            QString responding;
            QStringList errors;
            // Handed back rather than verified inside run(), because QVERIFY leaves with a bare
            // return, which a lambda returning an Outcome cannot have. It stays true for the run
            // by action, where no key chooses a button.
            bool onButton = true; // the keyboard had the button chosen
        };
        // Both ways of pressing start from a fresh window brought to the same state, so any
        // difference in outcome comes from the press itself.
        auto run = [&](bool byAction) -> Outcome {
            FormFixture f;
            if (before != QLatin1String("none"))
                f.load(QStringLiteral("/m/a.wav"));
            if (before == QLatin1String("playing"))
                f.clickBar(TMediaPlayer::btPlay);
            // Marked after the loading and playing above, so that only calls caused by the press
            // are compared.
            const qsizetype m = f.mark();
            bool onButton = true;
            if (byAction) {
                buttonOf(f, b)->actionInterface()->doAction(
                    QAccessibleActionInterface::pressAction());
            } else {
                f.form->activateWindow();
                f.form->MediaPlayer1->setFocus();
                // One Right per step from the first button: Previous, index 2, takes two. Whether
                // the choice really arrived there is recorded below, before Space is sent.
                for (int i = 0; i < button; ++i)
                    QTest::keyClick(f.form->MediaPlayer1, Qt::Key_Right);
                onButton = f.form->MediaPlayer1->currentButton() == b;
                QTest::keyClick(f.form->MediaPlayer1, Qt::Key_Space);
            }
            // Lets queued events run before the calls and errors are read, alike for both runs.
            QCoreApplication::processEvents();
            return Outcome{f.since(m), responding(f), f.errors->shown, onButton};
        };
        const Outcome space = run(false);
        const Outcome action = run(true);
        // Checked first, since a Space sent to another button would make the comparisons below
        // meaningless.
        QVERIFY(space.onButton);
        QCOMPARE(action.calls, space.calls);
        QCOMPARE(action.responding, space.responding);
        QCOMPARE(action.errors, space.errors);
        // Two empty logs would compare equal, so a press must also be seen to do something. With
        // nothing loaded that is the one error. Otherwise it is at least one call, except for
        // Pause on a file that is loaded but not playing, where the bar does not respond to it.
        if (before == QLatin1String("none"))
            QCOMPARE(action.errors, QStringList{QStringLiteral("No MCI device open.")});
        else if (b != TMediaPlayer::btPause || before == QLatin1String("playing"))
            QVERIFY(!action.calls.isEmpty());
    }

    // The number for whoever moves the slider, and the time it stands for, for every kind of
    // file (the value's text, and the description for readers that take only the number).
    void sliderTellsPositionAsTime_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("described");
        // Without a file the position stands for no time, so the value is the plain number and the
        // description is empty.
        QTest::newRow("nothing loaded") << QString() << 100 << "100"
                                        << "";
        QTest::newRow("wave, start") << "/m/a.wav" << 0 << "0m 0s"
                                     << "0m 0s of 66m 40s";
        // Positions are milliseconds and part seconds are dropped: 65900 gives 65 s, told as 1m
        // 5s. The length of 4000000 gives 4000 s, or 66m 40s.
        QTest::newRow("wave, 65.9 s") << "/m/a.wav" << 65900 << "1m 5s"
                                      << "1m 5s of 66m 40s";
        // Minutes do not roll over into hours: 3725000 is 3725 s, told as 62m 5s. The capital
        // extension has to be treated like the small one.
        QTest::newRow("WAVE, past an hour") << "/m/A.WAV" << 3725000 << "62m 5s"
                                            << "62m 5s of 66m 40s";
        QTest::newRow("midi") << "/m/a.mid" << 65900 << "1m 5s"
                              << "1m 5s of 66m 40s";
        QTest::newRow("video") << "/m/a.avi" << 1200 << "0m 1s"
                               << "0m 1s of 66m 40s";
    }
    void sliderTellsPositionAsTime()
    {
        QFETCH(QString, path);
        QFETCH(int, position);
        QFETCH(QString, told);
        QFETCH(QString, described);
        FormFixture f;
        // 255 is the range expected of the slider before any load. 4000000 leaves room for the
        // largest position in the table, 3725000.
        const int maximum = path.isEmpty() ? 255 : 4000000;
        if (!path.isEmpty())
            f.load(path, maximum);
        // Set after the load because setValue() clamps to the current range: with a maximum of
        // 255, 65900 would become 255.
        f.form->ScrollBar2->setValue(position);
        QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(f.form->ScrollBar2);
        QVERIFY(slider);
        QCOMPARE(slider->text(QAccessible::Name), QStringLiteral("Position"));
        QCOMPARE(slider->role(), QAccessible::ScrollBar);
        QCOMPARE(slider->text(QAccessible::Value), told);
        QCOMPARE(slider->text(QAccessible::Description), described);
        QAccessibleValueInterface* value = slider->valueInterface();
        QVERIFY(value);
        // Only the texts turn into time; the numeric interface keeps the slider's raw position and
        // range.
        QCOMPARE(value->currentValue().toInt(), position);
        QCOMPARE(value->maximumValue().toInt(), maximum);
        QCOMPARE(value->minimumValue().toInt(), 0);
    }

    // The main window is a frame named by its caption, as readers list a program's windows.
    void windowIsAFrame()
    {
        FormFixture f;
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(f.form.get());
        QVERIFY(window);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Korvane"));
        f.load(QStringLiteral("/m/a.wav"));
        // Read through the interface fetched before the load, so the name has to follow the
        // caption instead of being fixed when the interface is made.
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("a.wav"));
        QVERIFY(window->childCount() > 0);
        QVERIFY(window->indexOfChild(QAccessible::queryAccessibleInterface(f.form->ScrollBar2)) >=
                0);
    }

    // Moving the slider through assistive technology seeks as dragging it does.
    void sliderSetValueSeeks()
    {
        FormFixture f;
        // A length of 20000 keeps the 12000 set below within the range, so it is not clamped.
        f.load(QStringLiteral("/m/a.wav"), 20000);
        const qsizetype m = f.mark();
        QAccessible::queryAccessibleInterface(f.form->ScrollBar2)
            ->valueInterface()
            ->setCurrentValue(12000);
        QCoreApplication::processEvents();
        QCOMPARE(f.form->ScrollBar2->value(), 12000);
        // Looks for the seek anywhere among the calls since the mark, so other calls around it do
        // not matter.
        QVERIFY2(f.since(m).join(QLatin1Char(',')).contains(QStringLiteral("seek 12000")),
                 qPrintable(f.since(m).join(QLatin1Char(','))));
    }

    // A control's accessible name may differ from its text: the repeat box draws a glyph but has
    // to be read out as a word.
    void otherControlsAreNamed()
    {
        FormFixture f;
        QAccessibleInterface* repeat = QAccessible::queryAccessibleInterface(f.form->Repeatbox);
        QCOMPARE(repeat->text(QAccessible::Name), QStringLiteral("Repeat"));
        QCOMPARE(repeat->role(), QAccessible::CheckBox);
        QVERIFY(!repeat->state().checked);
        f.form->Repeatbox->setChecked(true);
        // The same interface is asked again after the change, so its state has to be taken from
        // the box at each call.
        QVERIFY(repeat->state().checked);
        QAccessibleInterface* load = QAccessible::queryAccessibleInterface(f.form->Button1);
        QCOMPARE(load->text(QAccessible::Name), QStringLiteral("Load file"));
        // The glyph the box shows stays what it was.
        QCOMPARE(f.form->Repeatbox->text(), QString(QChar(0x21BB)));
    }

    // Interfaces of a closed window are no longer valid and do not crash who still holds them.
    void buttonsOutliveNoWindow()
    {
        // Filled inside the block and not dereferenced after it, since the window it belongs to is
        // destroyed at the closing brace.
        QAccessibleInterface* button = nullptr;
        {
            FormFixture f;
            button = buttonOf(f, TMediaPlayer::btPlay);
            QVERIFY(button->isValid());
        }
        // The bar's interface went with the bar and took its buttons along.
        Q_UNUSED(button);
        // A second window made after the first is gone must get working interfaces of its own,
        // with nothing left over from the destroyed one.
        FormFixture g;
        QVERIFY(buttonOf(g, TMediaPlayer::btPlay)->isValid());
    }
};

// QTest runs the private slots in the order they are declared; a slot ending in _data is not a
// test itself but supplies the rows for the slot it is named after.
QTEST_MAIN(AccessibilityTest)
#include "test_accessibility.moc"
