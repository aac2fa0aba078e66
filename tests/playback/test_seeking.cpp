/*
 * Drives the form's ScrollBar2 with real mouse and wheel events and checks what the device behind
 * the form was told to do. The usual path is to load a file through the fixture, mark the device's
 * call log, make one gesture, let queued events run, then compare the calls since the mark with
 * the bar's value. The fixture is rebuilt for each case, so loaded files, logged calls and shown
 * errors do not carry over.
 */
#include "support/FormFixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>

class SeekingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> f;
    QScrollBar* bar() const { return f->form->ScrollBar2; }

    // Asks the bar's own style where one of its pieces lies, so the tests do not depend on a
    // theme's sizes. The rectangle is in the bar's coordinates and reflects its present state: the
    // thumb moves with sliderPosition, so fetch it after setting the value and just before the
    // press.
    QRect part(QStyle::SubControl sc) const
    {
        QStyleOptionSlider opt;
        opt.initFrom(bar());
        opt.subControls = QStyle::SC_All;
        opt.orientation = bar()->orientation();
        opt.minimum = bar()->minimum();
        opt.maximum = bar()->maximum();
        opt.sliderPosition = bar()->sliderPosition();
        opt.sliderValue = bar()->value();
        opt.singleStep = bar()->singleStep();
        opt.pageStep = bar()->pageStep();
        opt.upsideDown = bar()->invertedAppearance();
        return bar()->style()->subControlRect(QStyle::CC_ScrollBar, &opt, sc, bar());
    }
    // Gives work queued by a gesture three rounds of the event loop before anything is checked. It
    // does not wait for timers that are not yet due.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Drags the thumb to x (slider coordinates) in a few moves and lets go.
    void drag(int toX)
    {
        const QPoint from = part(QStyle::SC_ScrollBarSlider).center();
        QTest::mousePress(bar(), Qt::LeftButton, {}, from);
        // Whole-number steps: from 10 to 110 the moves go to 35, 60, 85 and 110. The last one
        // already reaches toX, so the release adds no jump, and y stays on the thumb's line.
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(bar(), QPoint(from.x() + (toX - from.x()) * i / 4, from.y()));
        QTest::mouseRelease(bar(), Qt::LeftButton, {}, QPoint(toX, from.y()));
        settle();
    }
    // The device's calls come in pairs: seek to where the slider was, then play.
    static QList<int> seeks(const QStringList& calls)
    {
        QList<int> out;
        // The log "seek 100", "play", "seek 103", "play" gives {100, 103}. "seek 5000", "rewind",
        // "play" also counts as paired and gives {5000}, while a lone "seek 7" gives {7, -1}.
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (calls[i].startsWith(QLatin1String("seek "))) {
                out << calls[i].mid(5).toInt();
                // Empty strings stand in past the end of the log, so a seek that comes last is
                // reported as unpaired instead of reading out of range.
                const QString next = i + 1 < calls.size() ? calls[i + 1] : QString();
                const QString after = i + 2 < calls.size() ? calls[i + 2] : QString();
                if (next != QLatin1String("play") &&
                    !(next == QLatin1String("rewind") && after == QLatin1String("play")))
                    out << -1; // a seek without its play
            }
        }
        return out;
    }

private slots:
    void init()
    {
        f = std::make_unique<FormFixture>();
        QVERIFY(QTest::qWaitForWindowExposed(f->form.get()));
    }
    void cleanup() { f.reset(); }

    void clicksSeekThenPlay_data()
    {
        QTest::addColumn<int>("subControl");
        QTest::addColumn<QList<int>>("expected");
        // The first number is where the bar stood. The second is one arrow step of 3 or one trough
        // step of 20 away from it.
        QTest::newRow("right arrow") << int(QStyle::SC_ScrollBarAddLine) << QList<int>{100, 103};
        QTest::newRow("left arrow") << int(QStyle::SC_ScrollBarSubLine) << QList<int>{100, 97};
        QTest::newRow("trough right") << int(QStyle::SC_ScrollBarAddPage) << QList<int>{100, 120};
        QTest::newRow("trough left") << int(QStyle::SC_ScrollBarSubPage) << QList<int>{100, 80};
    }
    void clicksSeekThenPlay()
    {
        QFETCH(int, subControl);
        QFETCH(QList<int>, expected);
        f->load(QStringLiteral("/m/a.wav"), 1000);
        // Set before the mark, so that calls this may cause stay out of the comparison.
        bar()->setValue(100);
        const auto m = f->mark();
        QTest::mouseClick(bar(), Qt::LeftButton, {}, part(QStyle::SubControl(subControl)).center());
        settle();
        QCOMPARE(seeks(f->since(m)), expected);
        QCOMPARE(bar()->value(), expected.last());
        QCOMPARE(f->dev->mode(), MediaMode::Playing);
    }

    void dragSeeksAlongAndEndsWhereReleased()
    {
        f->load(QStringLiteral("/m/a.wav"), 100000); // past 65,535: the full range by drag
        const auto m = f->mark();
        drag(bar()->width() * 3 / 4);
        const QList<int> s = seeks(f->since(m));
        QVERIFY2(s.size() >= 2, qPrintable(f->since(m).join(',')));
        QVERIFY(!s.contains(-1));
        QCOMPARE(s.first(), 0);             // the first event seeks to where the thumb was
        QCOMPARE(s.last(), bar()->value()); // the gesture ends at the final place
        // Shows that a drag gets beyond 16 bits; the length of 100000 and the release at three
        // quarters of the width are chosen for this.
        QVERIFY(bar()->value() > 65535);
        // The thumb only moves right, so the seeks may repeat a position but must not go back.
        QVERIFY(std::is_sorted(s.begin(), s.end()));
    }

    void releasedAtTheRightEndPlaysFromTheStart()
    {
        f->load(QStringLiteral("/m/a.wav"), 5000);
        const auto m = f->mark();
        // Let go 50 pixels beyond the right edge, which the bar limits to its maximum of 5000.
        // Playing from there needs the rewind between seek and play.
        drag(bar()->width() + 50);
        QCOMPARE(bar()->value(), 5000);
        const QStringList calls = f->since(m);
        QCOMPARE(calls.mid(calls.size() - 3), (QStringList{"seek 5000", "rewind", "play"}));
        QCOMPARE(f->dev->position(), 0);
    }

    void wheelIsAGestureToo()
    {
        f->load(QStringLiteral("/m/a.wav"), 1000);
        bar()->setValue(100);
        const auto m = f->mark();
        const QPointF at = bar()->rect().center();
        // An angle of -120 is one notch down, which moves the bar to higher values.
        QWheelEvent wheel(at, bar()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar(), &wheel);
        settle();
        const QList<int> s = seeks(f->since(m));
        QCOMPARE(s.size(), 2);
        QCOMPARE(s.first(), 100);
        QCOMPARE(s.last(), bar()->value());
        // Only the direction is checked, because the length of a notch depends on the
        // application's wheel setting.
        QVERIFY(bar()->value() > 100);
    }

    void pausedDragResumesButLeavesTheBar()
    {
        f->load(QStringLiteral("/m/a.wav"), 5000);
        f->clickBar(TMediaPlayer::btPlay);
        f->clickBar(TMediaPlayer::btPause);
        // Once paused, the bar has both Play and Pause responding. A Play pressed on the bar would
        // switch Play off, so finding both still on after the drag shows that the bar was
        // bypassed.
        QVERIFY(f->form->MediaPlayer1->responds(TMediaPlayer::btPause));
        drag(bar()->width() / 2);
        QCOMPARE(f->dev->mode(), MediaMode::Playing);
        // The bar shows what its own last press left.
        QVERIFY(f->form->MediaPlayer1->responds(TMediaPlayer::btPlay));
        QVERIFY(f->form->MediaPlayer1->responds(TMediaPlayer::btPause));
    }

    void nothingOpen_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("arrow") << "arrow";
        QTest::newRow("trough") << "trough";
        QTest::newRow("drag") << "drag";
    }
    void nothingOpen()
    {
        QFETCH(QString, gesture);
        if (gesture == QLatin1String("arrow"))
            QTest::mouseClick(bar(), Qt::LeftButton, {},
                              part(QStyle::SC_ScrollBarAddLine).center());
        else if (gesture == QLatin1String("trough"))
            QTest::mouseClick(bar(), Qt::LeftButton, {},
                              part(QStyle::SC_ScrollBarAddPage).center());
        else
            drag(bar()->width() / 2);
        settle();
        // One message for the whole gesture, even for a drag with its press, four moves and
        // release.
        QCOMPARE(f->errors->shown, QStringList{QStringLiteral("No MCI device open.")});
        QCOMPARE(bar()->value(), 0);
        // Checked apart from the value, since a thumb can stand away from it during a drag. The
        // failed gesture must also leave the thumb released.
        QCOMPARE(bar()->sliderPosition(), 0);
        QVERIFY(!bar()->isSliderDown());
        // The next gesture tells again.
        QTest::mouseClick(bar(), Qt::LeftButton, {}, part(QStyle::SC_ScrollBarAddLine).center());
        settle();
        QCOMPARE(f->errors->shown.size(), 2);
    }

    void repeatBoxHandsTheKeyboardBack_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("left") << int(Qt::LeftButton) << true;
        QTest::newRow("right") << int(Qt::RightButton) << false;
    }
    void repeatBoxHandsTheKeyboardBack()
    {
        QFETCH(int, button);
        QFETCH(bool, toggles);
        // A widget has the keyboard focus only in the active window, so the checks below need this
        // first.
        f->form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f->form.get()));
        // Starting on another widget shows that the click on the box moved the focus. The right
        // button must do so too, though it does not toggle the box.
        f->form->Button1->setFocus();
        QTRY_VERIFY(f->form->Button1->hasFocus());
        QTest::mouseClick(f->form->Repeatbox, Qt::MouseButton(button), {}, QPoint(6, 8));
        settle();
        QCOMPARE(f->form->Repeatbox->isChecked(), toggles);
        QTRY_VERIFY(f->form->MediaPlayer1->hasFocus());
        // Space now runs the bar's current button.
        QTest::keyClick(f->form->MediaPlayer1, Qt::Key_Space);
        QCOMPARE(f->errors->shown, QStringList{QStringLiteral("No MCI device open.")});
    }
};

QTEST_MAIN(SeekingTest)
#include "test_seeking.moc"
