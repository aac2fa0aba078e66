// Moving and repeating playback as a user does it: a wave whose first half is 440 Hz and
// second half 880 Hz, the slider dragged with the mouse, the repeat box ticked.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace korvane::e2e;

namespace {
constexpr double Low = 440;
constexpr double High = 880;
constexpr int HalfMs = 4000;
// The sound server may start a stream, or resume one, well over a second late; the drag
// comes right after the load.
constexpr int OnsetMs = std::min(FirstSoundMs, 5000);
} // namespace

class TestSeekRepeatE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString twoTones;
    MonitorRecorder recorder;

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        twoTones = fixtures::writeSineWav(media.filePath(QStringLiteral("two tones.wav")),
                                          {{Low, HalfMs}, {High, HalfMs}});
        QVERIFY(!twoTones.isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    void dragPastTheMiddleThenRepeat()
    {
        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        loadThroughDialog(program, main, twoTones);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(program.waitForTitle(main, QStringLiteral("two tones.wav")));

        // The thumb starts at the left end, just after the arrow; let go at three quarters.
        const int y = Slider.center().y();
        const QPoint thumb(Slider.left() + Slider.height() + 4, y);
        const QPoint threeQuarters(
            Slider.left() + Slider.height() + (Slider.width() - 2 * Slider.height()) * 3 / 4, y);
        QVERIFY(dragWithMouse(main, thumb, threeQuarters));
        screenshot(main, artifactsFolder(), QStringLiteral("dragged"));
        const SoundVerdict high = listenForTone(recorder, High, OnsetMs);
        QVERIFY2(hears(high, High),
                 qPrintable(QStringLiteral("880 Hz not heard after the drag: ") + high.describe()));

        // With repeat on, the end starts the file again from its 440 Hz beginning.
        QVERIFY(clickAt(main, RepeatBox));
        const SoundVerdict again = listenForTone(recorder, Low, HalfMs + OnsetMs);
        QVERIFY2(hears(again, Low),
                 qPrintable(QStringLiteral("440 Hz not heard after the end with repeat on: ") +
                            again.describe()));
        screenshot(main, artifactsFolder(), QStringLiteral("repeated"));
        closePlayer(program, main);
    }

    void cleanupTestCase() { recorder.stop(); }
};

QTEST_GUILESS_MAIN(TestSeekRepeatE2E)
#include "test_seek_repeat_e2e.moc"
