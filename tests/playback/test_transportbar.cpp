/*
 * Tests the bar of three buttons together with MediaControl on top of a scripted device. Presses
 * and keys go to the bar, which acts through media on the device; the tests then read back which
 * buttons respond, the mode, the device's call log and the errors shown. The host widget owns the
 * bar and the line edit, and media owns the device, so the plain pointers are good only between
 * init and cleanup. Longer scenarios are lists of short step names that step() carries out one by
 * one.
 */
#include "playback/TransportBar.h"
#include "support/ErrorCatcher.h"
#include "support/ScriptedDevice.h"

#include <QLineEdit>
#include <QtTest>

namespace {
// Packs the three answers into one string in the order Play, Pause, Previous, so a failed
// comparison shows them all at once. "101" means that Play and Previous respond and Pause is grey.
QString responding(const TMediaPlayer& bar)
{
    QString s;
    for (auto b : {TMediaPlayer::btPlay, TMediaPlayer::btPause, TMediaPlayer::btPrev})
        s += bar.responds(b) ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}
} // namespace

class TransportBarTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> host;
    std::unique_ptr<MediaControl> media;
    TMediaPlayer* bar = nullptr;
    ScriptedDevice* dev = nullptr;
    QLineEdit* other = nullptr;
    std::unique_ptr<ErrorCatcher> errors;

    QPoint centre(TMediaPlayer::Button b) const { return bar->buttonRect(b).center(); }
    void mouseClick(TMediaPlayer::Button b)
    {
        QTest::mouseClick(bar, Qt::LeftButton, {}, centre(b));
        QCoreApplication::processEvents();
    }
    // Walks to the button with the arrow keys and presses Space there, leaving the focus on the
    // bar. The loops compare enum values, so they rely on Play, Pause and Previous being numbered
    // in the order the arrows visit them: from Play to Previous takes two Rights. The modifiers go
    // with Space only.
    void keyOn(TMediaPlayer::Button b, Qt::KeyboardModifiers mods = {})
    {
        bar->setFocus();
        while (bar->currentButton() > b)
            QTest::keyClick(bar, Qt::Key_Left);
        while (bar->currentButton() < b)
            QTest::keyClick(bar, Qt::Key_Right);
        QTest::keyClick(bar, Qt::Key_Space, mods);
        QCoreApplication::processEvents();
    }
    void openFile() { media->open(QStringLiteral("/music/a.wav")); }

    // One step of a scenario, named as in the tables below.
    void step(const QString& s)
    {
        // "mouse:play" splits into the name "mouse" and the argument "play". A step without a
        // colon, such as "open", has an empty argument.
        const QString name = s.section(QLatin1Char(':'), 0, 0);
        const QString arg = s.section(QLatin1Char(':'), 1);
        // Whatever is not "play" or "pause" selects Previous. Only the "mouse" and "key" steps use
        // the result.
        const TMediaPlayer::Button b = arg == QLatin1String("play")    ? TMediaPlayer::btPlay
                                       : arg == QLatin1String("pause") ? TMediaPlayer::btPause
                                                                       : TMediaPlayer::btPrev;
        if (name == QLatin1String("open")) {
            openFile();
        } else if (name == QLatin1String("openfail")) {
            // Must be set before the open it is meant to spoil. This open runs through guarded
            // because it is expected to fail, unlike the one in "open".
            dev->failOpenWith = QStringLiteral("The file cannot be found");
            guarded([this] { openFile(); });
        } else if (name == QLatin1String("unplayable")) {
            dev->playable = false;
        } else if (name == QLatin1String("refuse")) {
            dev->refuseCommands = true;
        } else if (name == QLatin1String("mouse")) {
            mouseClick(b);
        } else if (name == QLatin1String("key")) {
            keyOn(b);
        } else if (name == QLatin1String("program")) {
            media->play(); // as the slider and the repeat do
        } else if (name == QLatin1String("end")) {
            dev->reachEnd();
        } else if (name == QLatin1String("close")) {
            media->close();
        } else {
            // QFAIL leaves only this function. The caller's loop goes on with the next step, but
            // the test is already marked as failed.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + s));
        }
        QCoreApplication::processEvents();
    }

private slots:
    void init()
    {
        errors = std::make_unique<ErrorCatcher>();
        host = std::make_unique<QWidget>();
        auto device = std::make_unique<ScriptedDevice>();
        // Taken before the device is moved into media. The move hands over ownership, not the
        // object's address, so dev still points at the live device.
        dev = device.get();
        media = std::make_unique<MediaControl>(std::move(device));
        bar = new TMediaPlayer(*media, host.get());
        // Something else holds the focus, as "Load file" would in the window.
        other = new QLineEdit(host.get());
        // Puts the line edit below the bar, so that it does not cover the buttons the mouse has to
        // reach.
        other->move(0, 32);
        host->resize(200, 60);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        other->setFocus();
    }
    void cleanup()
    {
        // The bar was built on *media, so the host that owns the bar goes first and media, with
        // the device, after it. The plain pointers are stale until the next init.
        host.reset();
        media.reset();
        errors.reset();
    }

    void respondingButtons_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected"); // Play, Pause, Previous
        QTest::addColumn<int>("mode");
        const auto stopped = int(MediaMode::Stopped);
        const auto playing = int(MediaMode::Playing);
        const auto paused = int(MediaMode::Paused);

        QTest::newRow("created") << QStringList{} << "000" << int(MediaMode::NotReady);
        QTest::newRow("opened") << QStringList{"open"} << "101" << stopped;
        QTest::newRow("play pressed") << QStringList{"open", "mouse:play"} << "011" << playing;
        QTest::newRow("pause pressed")
            << QStringList{"open", "mouse:play", "mouse:pause"} << "111" << paused;
        // Resuming through Pause changes the mode but not the buttons: Play goes on responding,
        // unlike after a press on Play.
        QTest::newRow("pause pressed twice resumes")
            << QStringList{"open", "mouse:play", "mouse:pause", "mouse:pause"} << "111" << playing;
        QTest::newRow("previous pressed")
            << QStringList{"open", "mouse:play", "mouse:prev"} << "101" << stopped;
        QTest::newRow("end notice while stopped")
            << QStringList{"open", "mouse:play", "end"} << "101" << stopped;
        QTest::newRow("closed") << QStringList{"open", "mouse:play", "close"} << "000"
                                << int(MediaMode::NotReady);
        // The earlier file does not survive a failed open: nothing is left open and all three
        // buttons are grey.
        QTest::newRow("failed open after a good one")
            << QStringList{"open", "mouse:play", "openfail"} << "000" << int(MediaMode::NotReady);
        QTest::newRow("device that cannot play")
            << QStringList{"unplayable", "open"} << "001" << stopped;
        // The buttons follow presses on the bar, not the device's mode. A play from elsewhere
        // leaves Pause grey although the device is playing.
        QTest::newRow("program's play leaves the bar alone")
            << QStringList{"open", "program"} << "101" << playing;
        QTest::newRow("grey Pause ignores the mouse")
            << QStringList{"open", "program", "mouse:pause"} << "101" << playing;
        // Space does not ask whether the button responds, as the mouse does. The device pauses,
        // yet the buttons stay at "101".
        QTest::newRow("Space on grey Pause still pauses")
            << QStringList{"open", "program", "key:pause"} << "101" << paused;
        QTest::newRow("refused command: mouse changes nothing")
            << QStringList{"open", "refuse", "mouse:play"} << "101" << stopped;
        // With the same refusal, a mouse press leaves "101" while Space moves on to "011", though
        // the mode is Stopped in both rows.
        QTest::newRow("refused command: Space changes all the same")
            << QStringList{"open", "refuse", "key:play"} << "011" << stopped;
        QTest::newRow("Space on Play") << QStringList{"open", "key:play"} << "011" << playing;
        QTest::newRow("Space on Previous while playing")
            << QStringList{"open", "key:play", "key:prev"} << "101" << stopped;
    }
    void respondingButtons()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        QFETCH(int, mode);
        for (const QString& s : steps)
            step(s);
        QCOMPARE(responding(*bar), expected);
        QCOMPARE(int(media->mode()), mode);
        // A failed open is the only step that may show an error. Refused commands have to stay
        // silent.
        if (!steps.contains(QStringLiteral("openfail")))
            QCOMPARE(errors->shown, QStringList{});
    }

    void noticeWhilePlayingChangesNothing()
    {
        openFile();
        mouseClick(TMediaPlayer::btPlay);
        mouseClick(TMediaPlayer::btPlay); // not responding: ignored
        QCOMPARE(dev->calls.count(QStringLiteral("play")), 1);
        // This notice must not be taken for the end of play: the buttons stay at "011", whereas
        // the "end" step in the table above brings back "101".
        emit dev->notify(MediaNotice::Superseded);
        QCoreApplication::processEvents();
        QCOMPARE(responding(*bar), QStringLiteral("011"));
    }

    void mouseRunsOnlyWhenReleasedOnTheButton_data()
    {
        QTest::addColumn<QList<QPoint>>("moves"); // relative to Play's centre, while held
        QTest::addColumn<bool>("runs");
        QTest::newRow("still") << QList<QPoint>{} << true;
        // 60 pixels to the side is already outside Play, and 80 down is below the whole bar. In
        // the last row the pointer returns to one pixel from the centre, so what counts is where
        // the button is let go.
        QTest::newRow("off") << QList<QPoint>{{60, 0}} << false;
        QTest::newRow("off the bar") << QList<QPoint>{{0, 80}} << false;
        QTest::newRow("off and back") << QList<QPoint>{{60, 0}, {1, 1}} << true;
    }
    void mouseRunsOnlyWhenReleasedOnTheButton()
    {
        QFETCH(QList<QPoint>, moves);
        QFETCH(bool, runs);
        openFile();
        const QPoint c = centre(TMediaPlayer::btPlay);
        QTest::mousePress(bar, Qt::LeftButton, {}, c);
        QPoint last = c;
        for (const QPoint& d : moves) {
            last = c + d;
            // A move during a drag names no changed button but carries the left one as held.
            // Without that held button it would be a plain hover.
            QMouseEvent move(QEvent::MouseMove, last, bar->mapToGlobal(last), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(bar, &move);
        }
        QTest::mouseRelease(bar, Qt::LeftButton, {}, last);
        QCOMPARE(dev->calls.contains(QStringLiteral("play")), runs);
        // Working the bar by mouse must not take the keyboard focus from the widget that has it.
        QVERIFY(!bar->hasFocus());
        QVERIFY(other->hasFocus());
    }

    void doubleClickCountsAsAPress()
    {
        openFile();
        mouseClick(TMediaPlayer::btPlay);
        // What the window system sends for a double click: press, release, double click, release.
        const QPoint pause = centre(TMediaPlayer::btPause);
        QTest::mouseClick(bar, Qt::LeftButton, {}, pause);
        QTest::mouseDClick(bar, Qt::LeftButton, {}, pause);
        // Buttons run on release, so the double click's press needs a release of its own before it
        // can resume.
        QTest::mouseRelease(bar, Qt::LeftButton, {}, pause);
        QCoreApplication::processEvents();
        // The first click pauses, the double click's press resumes.
        QCOMPARE(dev->calls.count(QStringLiteral("pause")), 1);
        QCOMPARE(dev->calls.count(QStringLiteral("resume")), 1);
        QCOMPARE(media->mode(), MediaMode::Playing);
    }

    void otherButtonsAreIgnored()
    {
        // With a file open Play responds, so the missing call can only come from the choice of
        // mouse button.
        openFile();
        QTest::mouseClick(bar, Qt::RightButton, {}, centre(TMediaPlayer::btPlay));
        QTest::mouseClick(bar, Qt::MiddleButton, {}, centre(TMediaPlayer::btPlay));
        QVERIFY(!dev->calls.contains(QStringLiteral("play")));
    }

    void playAtTheEndRewindsFirst()
    {
        openFile();
        dev->forcePosition(dev->mediaLength);
        mouseClick(TMediaPlayer::btPlay);
        // The slice runs from the first rewind to the end of the log, so it also shows that play
        // follows directly and that nothing comes after it.
        QCOMPARE(dev->calls.mid(dev->calls.indexOf(QStringLiteral("rewind"))),
                 (QStringList{"rewind", "play"}));
    }

    void resumeFallsBackToPlay()
    {
        openFile();
        mouseClick(TMediaPlayer::btPlay);
        mouseClick(TMediaPlayer::btPause);
        // Set only after the pause, so that the second press on Pause is the one whose resume is
        // refused. It then has to start playing by "play" instead.
        dev->refuseResume = true;
        mouseClick(TMediaPlayer::btPause);
        QCOMPARE(dev->calls.last(), QStringLiteral("play"));
        QCOMPARE(media->mode(), MediaMode::Playing);
    }

    void arrowsStopAtTheEnds()
    {
        bar->setFocus();
        QVERIFY(bar->hasFocus());
        QCOMPARE(bar->currentButton(), TMediaPlayer::btPlay);
        QTest::keyClick(bar, Qt::Key_Left);
        QCOMPARE(bar->currentButton(), TMediaPlayer::btPlay);
        // Two presses reach Previous and the other two must leave it there, with no wrap back to
        // Play.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(bar, Qt::Key_Right);
        QCOMPARE(bar->currentButton(), TMediaPlayer::btPrev);
        // Up and Down change neither the current button nor the focus.
        QTest::keyClick(bar, Qt::Key_Up);
        QTest::keyClick(bar, Qt::Key_Down);
        QCOMPARE(bar->currentButton(), TMediaPlayer::btPrev);
        QVERIFY(bar->hasFocus());
        QTest::keyClick(bar, Qt::Key_Left);
        QCOMPARE(bar->currentButton(), TMediaPlayer::btPause);
    }

    void spaceWithNothingOpen_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("play") << int(TMediaPlayer::btPlay) << int(Qt::NoModifier);
        // Modifiers held with Space make no difference: these rows expect the same single message
        // as the plain one.
        QTest::newRow("pause, shift") << int(TMediaPlayer::btPause) << int(Qt::ShiftModifier);
        QTest::newRow("previous, ctrl") << int(TMediaPlayer::btPrev) << int(Qt::ControlModifier);
    }
    void spaceWithNothingOpen()
    {
        QFETCH(int, button);
        QFETCH(int, modifiers);
        keyOn(TMediaPlayer::Button(button), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(errors->shown, QStringList{QStringLiteral("No MCI device open.")});
        // A refused command lets Space change the buttons, but with nothing open they all stay
        // grey.
        QCOMPARE(responding(*bar), QStringLiteral("000"));
    }

    void operationsNeedAnOpenDevice()
    {
        // Nothing has been opened in this test, so each of these has to throw before it can do its
        // work.
        const QList<std::function<void()>> ops = {
            [this] { media->length(); }, [this] { media->stop(); },  [this] { media->rewind(); },
            [this] { media->play(); },   [this] { media->seek(5); }, [this] { media->previous(); },
            [this] { media->pause(); },
        };
        for (const auto& op : ops)
            QVERIFY_THROWS_EXCEPTION(EMCIDeviceError, op());
        // Position, mode and close do not ask.
        QCOMPARE(media->position(), 0);
        QCOMPARE(media->mode(), MediaMode::NotReady);
        // Closing with nothing open must pass quietly; an exception here would fail the test.
        media->close();
    }

    void openClosesTheEarlierFile()
    {
        openFile();
        mouseClick(TMediaPlayer::btPlay);
        media->open(QStringLiteral("/music/b.mid"));
        // The old file is closed before the new one is opened, with no call in between.
        QCOMPARE(dev->calls.mid(dev->calls.size() - 2),
                 (QStringList{"close", "open /music/b.mid"}));
        QCOMPARE(media->mode(), MediaMode::Stopped);
        // Read without running the event loop first: open itself has to bring the buttons from
        // "011" to "101" before it returns.
        QCOMPARE(responding(*bar), QStringLiteral("101"));
    }
};

QTEST_MAIN(TransportBarTest)
#include "test_transportbar.moc"
