/*
 * Tests the monitor's tick, which moves the slider to the device's position, shows the time for
 * some wave files and restarts a stopped file when Repeatbox is checked. The label functions are
 * tested directly with plain values. The other tests load a scripted file and mostly call
 * Timer1Timer() by hand, so that they need not wait; two let the real timer run. Device commands
 * are checked by taking mark() before the tick and reading since() after it.
 */
#include "playback/PlaybackMonitor.h"
#include "support/FormFixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QScrollBar>
#include <QTimer>

class MonitorTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> f;

private slots:
    void init() { f = std::make_unique<FormFixture>(); }
    void cleanup() { f.reset(); }

    void label_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        // 65400 ms is 65 whole seconds, so 1m 5s; 200000 ms is 200 seconds, so 3m 20s.
        QTest::newRow("worked example") << 200000 << 65400 << "1m 5s of 3m 20s";
        // Part seconds are dropped, not rounded: 59999 ms stays at 59 seconds.
        QTest::newRow("just short of a minute") << 60000 << 59999 << "0m 59s of 1m 0s";
        // There is no hour part, so the minutes run on: 3725 seconds is 62 * 60 + 5.
        QTest::newRow("over an hour") << 3725000 << 0 << "0m 0s of 62m 5s";
        QTest::newRow("nothing") << 0 << 0 << "0m 0s of 0m 0s";
        // The largest int has to pass without overflow: 2147483 seconds is 35791 * 60 + 23.
        QTest::newRow("largest") << 2147483647 << 2147483647 << "35791m 23s of 35791m 23s";
    }
    void label()
    {
        QFETCH(int, length);
        QFETCH(int, position);
        QFETCH(QString, text);
        QCOMPARE(timeLabel(length, position), text);
    }

    void whoShowsTime_data()
    {
        QTest::addColumn<QString>("fileext");
        QTest::addColumn<bool>("shows");
        QTest::newRow("wav") << "wav" << true;
        QTest::newRow("WAV") << "WAV" << true;
        // Only the all-lower and all-upper spellings count, so this is not a comparison that
        // ignores case.
        QTest::newRow("Wav") << "Wav" << false;
        QTest::newRow("mid") << "mid" << false;
        QTest::newRow("avi") << "avi" << false;
        QTest::newRow("empty") << "" << false;
    }
    void whoShowsTime()
    {
        QFETCH(QString, fileext);
        QFETCH(bool, shows);
        QCOMPARE(showsTime(fileext), shows);
    }

    void tickFollowsThePosition_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("label");
        QTest::newRow("wave") << "/m/a.wav"
                              << "0m 4s of 1m 30s";
        QTest::newRow("WAVE") << "/m/A.WAV"
                              << "0m 4s of 1m 30s";
        QTest::newRow("mixed case wave") << "/m/a.Wav"
                                         << "";
        QTest::newRow("midi") << "/m/a.mid"
                              << "";
        QTest::newRow("video") << "/m/a.avi"
                               << "";
    }
    // The slider follows the position for every kind of file, here to 4321. The label shows 4321
    // ms as 4s for "wav" and "WAV"; for the others the tick clears the loading text and leaves it
    // empty.
    void tickFollowsThePosition()
    {
        QFETCH(QString, path);
        QFETCH(QString, label);
        f->load(path, 90000);
        QCOMPARE(f->form->Label1->text(), QStringLiteral("Loading......"));
        f->dev->forcePosition(4321);
        f->form->Timer1Timer();
        QCOMPARE(f->form->ScrollBar2->value(), 4321);
        QCOMPARE(f->form->Label1->text(), label);
        QCOMPARE(f->errors->shown, QStringList{});
    }

    // Repeat is checked and the file is stopped, which would otherwise restart it. With length
    // zero the tick sends no command and does not even touch the label.
    void zeroLengthIsLeftAlone()
    {
        f->form->Repeatbox->setChecked(true);
        f->load(QStringLiteral("/m/empty.wav"), 0);
        QVERIFY(f->form->Timer1->isActive());
        const auto m = f->mark();
        f->form->Timer1Timer();
        QCOMPARE(f->since(m), QStringList{});
        QCOMPARE(f->form->Label1->text(), QStringLiteral("Loading......"));
    }

    // What counts is whether the device is stopped, not how it came to be: the end of the file,
    // Previous and a fresh load all restart, while playing and paused do not.
    void repeat_data()
    {
        QTest::addColumn<QStringList>("before"); // what the user did before the tick
        QTest::addColumn<bool>("restarts");
        QTest::newRow("stopped at the end") << QStringList{"play", "end"} << true;
        QTest::newRow("just opened") << QStringList{} << true;
        QTest::newRow("after Previous") << QStringList{"play", "prev"} << true;
        QTest::newRow("playing") << QStringList{"play"} << false;
        QTest::newRow("paused") << QStringList{"play", "pause"} << false;
    }
    void repeat()
    {
        QFETCH(QStringList, before);
        QFETCH(bool, restarts);
        f->load(QStringLiteral("/m/a.wav"), 3000);
        f->form->Repeatbox->setChecked(true);
        for (const QString& s : before) {
            if (s == QLatin1String("play"))
                f->clickBar(TMediaPlayer::btPlay);
            else if (s == QLatin1String("pause"))
                f->clickBar(TMediaPlayer::btPause);
            else if (s == QLatin1String("prev"))
                f->clickBar(TMediaPlayer::btPrev);
            else if (s == QLatin1String("end"))
                f->dev->reachEnd();
        }
        // Delivers whatever the presses left queued before the mark is taken, so that only the
        // tick's own commands are compared.
        QCoreApplication::processEvents();
        const auto m = f->mark();
        f->form->Timer1Timer();
        QCOMPARE(f->since(m), restarts ? (QStringList{"stop", "rewind", "play"}) : QStringList{});
        // Unchecked, the same state is left alone.
        f->form->Repeatbox->setChecked(false);
        // A new mark is needed, since the first one would still count the restart.
        const auto m2 = f->mark();
        f->form->Timer1Timer();
        QCOMPARE(f->since(m2), QStringList{});
    }

    void repeatCheckedBeforeLoadingPlaysAtTheFirstTick()
    {
        f->form->Repeatbox->setChecked(true);
        f->load(QStringLiteral("/m/a.mid"), 3000);
        QCOMPARE(f->dev->mode(), MediaMode::Stopped);
        // No tick is called by hand: the timer started by the load has to fire by itself within
        // this time.
        QTRY_COMPARE_WITH_TIMEOUT(f->dev->mode(), MediaMode::Playing, 3000);
        // Only the last three calls are compared, because the load put its own commands before
        // them.
        QCOMPARE(f->dev->calls.mid(f->dev->calls.size() - 3),
                 (QStringList{"stop", "rewind", "play"}));
    }

    void ticksGoOnBehindAModalBox()
    {
        f->load(QStringLiteral("/m/a.wav"), 60000);
        f->dev->forcePosition(2500);
        // Stays at -1 until the modal box has closed, which is what the wait below looks for.
        int seenInside = -1;
        QTimer::singleShot(0, [&] {
            QDialog modal(f->form.get());
            modal.setModal(true);
            // Holds the box open long enough for the timer to tick behind it. The slider is read
            // as soon as exec() returns, so the value comes from a tick during the box.
            QTimer::singleShot(1600, &modal, &QDialog::accept);
            modal.exec();
            seenInside = f->form->ScrollBar2->value();
        });
        QTRY_VERIFY_WITH_TIMEOUT(seenInside >= 0, 5000);
        QCOMPARE(seenInside, 2500);
        QCOMPARE(f->form->Label1->text(), QStringLiteral("0m 2s of 1m 0s"));
    }

    // The first load leaves the timer running and the failed second one leaves nothing open, so
    // ticks go on with no file. Repeat is checked to show that even then no restart is tried.
    void nothingOpenAfterAFailedSecondLoad()
    {
        f->form->Repeatbox->setChecked(true);
        f->load(QStringLiteral("/m/a.wav"), 8000);
        f->load(QStringLiteral("/m/b.wav"), 8000, QStringLiteral("Damaged file"));
        QCOMPARE(f->errors->shown, QStringList{QStringLiteral("Damaged file.")});
        QVERIFY(f->form->Timer1->isActive());
        const auto m = f->mark();
        // Several seconds of ticks: no box, no command.
        for (int i = 0; i < 3; ++i)
            f->form->Timer1Timer();
        QCOMPARE(f->since(m), QStringList{});
        // Still only the message from the failed load; the ticks added none.
        QCOMPARE(f->errors->shown.size(), 1);
    }
};

QTEST_MAIN(MonitorTest)
#include "test_monitor.moc"
