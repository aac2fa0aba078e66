/*
 * Checks the player window with no file loaded, then the error texts and the error box. A fresh
 * form is built for each window test over a scripted device and dialog, so no real playback or
 * file dialog takes part and one test leaves no state to the next. The tests send Qt events or
 * trigger actions and read the outcome back from the widgets. Where reported errors matter, an
 * ErrorCatcher stands in for the report's sink; one test opens the real modal box instead. main
 * runs both suites and adds up their failures.
 */
#include "playback/ErrorReport.h"
#include "playback/TransportBar.h"
#include "shell/ErrorBox.h"
#include "shell/PlayformLayout.h"
#include "shell/Tplayform.h"
#include "support/ErrorCatcher.h"
#include "support/IsolatedConfig.h"
#include "support/ScriptedDevice.h"
#include "support/ScriptedDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <utility>
#include <vector>

// Qt Test calls init and cleanup around each test function and around each data row, so a table of
// six rows builds six windows.
class PlayformTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedConfig> config;
    // Declared after config, so that even without cleanup the form is destroyed while the
    // configuration folder is still redirected.
    std::unique_ptr<Tplayform> form;

    // Finds a widget by object name, which is what the data tables hold. The form itself is not
    // among its own children, hence the special name "window". An unknown name gives null.
    QWidget* control(const QString& name)
    {
        return name == QLatin1String("window") ? form.get() : form->findChild<QWidget*>(name);
    }

private slots:
    void init()
    {
        // The redirect has to be in place before the form is constructed, or settings read at
        // start would come from the user's real folder.
        config = std::make_unique<IsolatedConfig>();
        form = std::make_unique<Tplayform>(std::make_unique<ScriptedDevice>(),
                                           std::make_unique<ScriptedDialog>());
        form->show();
        // Focus, popups and the native window handle need a window that is really on screen, so
        // the tests start only once it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup()
    {
        // The form goes first: anything it saves while closing down still lands in the temporary
        // folder.
        form.reset();
        config.reset();
    }

    // Where the window's controls sit, in its client pixels, as its form description places
    // them: written out here, not taken from the table the window is built from.
    void controlsArePlaced_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("Load file") << "Button1" << QRect(37, 4, 117, 33);
        QTest::newRow("transport bar") << "MediaPlayer1" << QRect(24, 44, 115, 30);
        QTest::newRow("repeat box") << "Repeatbox" << QRect(143, 52, 45, 17);
        QTest::newRow("time label") << "Label1" << QRect(39, 88, 117, 16);
        QTest::newRow("slider") << "ScrollBar2" << QRect(15, 116, 163, 16);
    }
    void controlsArePlaced()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QWidget* w = control(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(w->geometry(), geometry);
    }

    // Compares each control with the ones after it in the list, so the five controls give ten
    // pairs, each tested once. QRect::intersects is false for rectangles that merely touch, so
    // neighbours may share an edge.
    void layoutFitsTheWindow()
    {
        const QRect window = form->rect();
        const std::vector<std::pair<const char*, QWidget*>> controls{
            {"Load file", form->Button1},
            {"bar", form->MediaPlayer1},
            {"repeat box", form->Repeatbox},
            {"time label", form->Label1},
            {"slider", form->ScrollBar2}};
        for (size_t i = 0; i < controls.size(); ++i) {
            const QRect placed = controls[i].second->geometry();
            QVERIFY2(window.contains(placed), controls[i].first);
            for (size_t j = i + 1; j < controls.size(); ++j)
                QVERIFY2(!placed.intersects(controls[j].second->geometry()),
                         qPrintable(QStringLiteral("%1 overlaps %2")
                                        .arg(controls[i].first, controls[j].first)));
        }
        // The bar's buttons share it out whole, side by side; its size never changes.
        QRect buttons;
        // A null QRect intersects nothing and is ignored by the union, so the first button needs
        // no special case. Each later one is tested against the bounding rectangle of those before
        // it. barButton answers in window coordinates, which is why the total can be compared with
        // the bar's geometry.
        for (int b = 0; b < TMediaPlayer::ButtonCount; ++b) {
            const QRect r = PlayformLayout::barButton(TMediaPlayer::Button(b));
            QVERIFY(!buttons.intersects(r));
            buttons |= r;
        }
        QCOMPARE(buttons, form->MediaPlayer1->geometry());
        QCOMPARE(form->MediaPlayer1->minimumSize(), QSize(115, 30));
        QCOMPARE(form->MediaPlayer1->maximumSize(), QSize(115, 30));
        // Where the tests and benchmarks click lands on the control.
        QVERIFY(form->Repeatbox->geometry().contains(PlayformLayout::RepeatClick));
        QVERIFY(form->Button1->geometry().contains(PlayformLayout::LoadClick));
    }

    // The configuration folder is empty here, so these are the values the window has without saved
    // settings. The timer is idle because nothing has been loaded.
    void windowAtStart()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("Korvane"));
        QCOMPARE(form->size(), QSize(198, 143));
        QCOMPARE(form->minimumSize(), form->maximumSize()); // no resizing
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(form->font().pixelSize(), 13);
        QCOMPARE(form->pos(), QPoint(500, 400));

        QCOMPARE(form->Button1->text(), QStringLiteral("Load file"));
        QVERIFY(form->Label1->text().isEmpty());
        QVERIFY(!form->Repeatbox->isChecked());
        QCOMPARE(form->Repeatbox->font().pixelSize(), 21);
        QCOMPARE(form->Repeatbox->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(form->ScrollBar2->orientation(), Qt::Horizontal);
        QCOMPARE(form->ScrollBar2->minimum(), 0);
        QCOMPARE(form->ScrollBar2->maximum(), 255);
        QCOMPARE(form->ScrollBar2->value(), 0);
        QCOMPARE(form->ScrollBar2->singleStep(), 3);
        QCOMPARE(form->ScrollBar2->pageStep(), 20);
        QCOMPARE(form->Timer1->interval(), 1000);
        QVERIFY(!form->Timer1->isActive());
    }

    // The whole action list is compared, so the order counts, and a separator, being an action
    // too, would make the test fail.
    void menuItems()
    {
        const QList<QAction*> items = form->PopupMenu1->actions();
        QCOMPARE(items, (QList<QAction*>{form->About1, form->Alwaysontop1, form->Hint1}));
        QCOMPARE(form->About1->text(), QStringLiteral("About"));
        QCOMPARE(form->Alwaysontop1->text(), QStringLiteral("Always on top"));
        QCOMPARE(form->Hint1->text(), QStringLiteral("Show menu hint"));
        QVERIFY(form->Alwaysontop1->isChecked());
        QVERIFY(form->Hint1->isChecked());
    }

    void tabSkipsSliderAndRepeatBox()
    {
        // focusWidget() is null until the window is active, so the test waits for activation
        // before it sends keys.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTRY_COMPARE(QApplication::focusWidget(), form->MediaPlayer1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->Button1);
        // The second Tab coming back to the bar shows that the bar and the button are the only two
        // stops.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->MediaPlayer1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form->Button1);
    }

    // hintOverEveryControl uses these rows too, so a name added here is tested for both the menu
    // and the hint.
    void rightClickAnywhereOpensTheMenu_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* n :
             {"window", "Button1", "MediaPlayer1", "Repeatbox", "Label1", "ScrollBar2"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    void rightClickAnywhereOpensTheMenu()
    {
        QFETCH(QString, name);
        QWidget* w = control(name);
        const QPoint at = w->rect().center();
        // The event goes straight to the widget, so the result does not depend on where the real
        // pointer is. Qt passes an ignored context menu event on to the parent, so a control may
        // leave it to the window.
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &e);
        QTRY_VERIFY(form->PopupMenu1->isVisible());
        // An open popup would grab the mouse and keyboard.
        form->PopupMenu1->hide();
    }

    void hintOverEveryControl_data() { rightClickAnywhereOpensTheMenu_data(); }
    void hintOverEveryControl()
    {
        QFETCH(QString, name);
        QWidget* w = control(name);
        const QPoint at = w->rect().center();
        QHelpEvent on(QEvent::ToolTip, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &on);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("Right click for Menu"));
        // QToolTip hides with a short delay. Waiting until it is gone keeps the first hint from
        // being taken for a second one below.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());

        // "Show menu hint" switched off: no hint anywhere.
        form->Hint1Click();
        QVERIFY(!form->Hint1->isChecked());
        QHelpEvent off(QEvent::ToolTip, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &off);
        // A hint that must not appear can't be waited for, so the test gives a late one 50 ms to
        // show up.
        QTest::qWait(50);
        QVERIFY(!QToolTip::isVisible());
    }

    // Changing window flags through QWidget::setWindowFlags hides the window, so visibility is
    // checked after each switch. The native handle's flags are checked as well, since the widget's
    // own flags alone don't show that the change reached the window system.
    void alwaysOnTopSwitchesAtOnce()
    {
        form->Alwaysontop1->trigger();
        QVERIFY(!form->Alwaysontop1->isChecked());
        QVERIFY(!form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!form->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(form->isVisible());
        form->Alwaysontop1->trigger();
        QVERIFY(form->Alwaysontop1->isChecked());
        QVERIFY(form->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(form->isVisible());
    }

    void closeWithNothingOpenIsSilent()
    {
        ErrorCatcher errors;
        QVERIFY(form->close());
        QCOMPARE(errors.shown, QStringList{});
    }
};

class ErrorReportTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows pin the rule by last character: a letter, digit, question mark or slash gets a full
    // stop, while a full stop, exclamation mark, comma, dash, closing bracket or space is left
    // alone. Empty text stays empty.
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "No MCI device open"
                                << "No MCI device open.";
        QTest::newRow("digit") << "code 7"
                               << "code 7.";
        QTest::newRow("question") << "why?"
                                  << "why?.";
        QTest::newRow("non-ASCII letter")
            << QString::fromUtf8("caf\u00e9") << QString::fromUtf8("caf\u00e9.");
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("bang") << "Stop!"
                              << "Stop!";
        QTest::newRow("comma") << "a,"
                               << "a,";
        QTest::newRow("dash") << "a-"
                              << "a-";
        QTest::newRow("paren") << "(a)"
                               << "(a)";
        QTest::newRow("space") << "a "
                               << "a ";
        QTest::newRow("slash") << "a/"
                               << "a/.";
        QTest::newRow("empty") << ""
                               << "";
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorReport::withFullStop(message), shown);
    }

    // Looks at the box without showing it. It has no parent, so the unique_ptr has to delete it.
    void theBox()
    {
        std::unique_ptr<QMessageBox> box(ErrorBox::make(QStringLiteral("It failed"), nullptr));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->windowTitle(), QStringLiteral("Korvane"));
        QCOMPARE(box->text(), QStringLiteral("It failed."));
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    }

    void realBoxBlocksUntilOk()
    {
        bool closed = false;
        // The timer must be set before ErrorBox::show, which doesn't return until the box is
        // closed. It fires inside the box's own event loop, so closed being true afterwards proves
        // that show waited.
        QTimer::singleShot(100, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            QCOMPARE(box->text(), QStringLiteral("Shown."));
            closed = true;
            box->button(QMessageBox::Ok)->click();
        });
        ErrorBox::show(QStringLiteral("Shown."));
        QVERIFY(closed);
    }

    // Four calls give three texts: a device error and a standard exception report their message,
    // any other type gives "Unknown error", and a call that throws nothing reports nothing. The
    // full stop is added on the way to the sink.
    void guardCatchesEverything()
    {
        ErrorCatcher errors;
        guarded([] { throw EMCIDeviceError(QStringLiteral("device says no")); });
        guarded([] { throw std::runtime_error("plain failure"); });
        guarded([] { throw 42; });
        guarded([] {});
        QCOMPARE(errors.shown,
                 (QStringList{"device says no.", "plain failure.", "Unknown error."}));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    {
        // Each suite lives in its own block, so it is destroyed before the next starts and while
        // the QApplication still exists.
        PlayformTest t;
        failures += QTest::qExec(&t, argc, argv);
    }
    {
        ErrorReportTest t;
        failures += QTest::qExec(&t, argc, argv);
    }
    return failures;
}
#include "test_playform.moc"
