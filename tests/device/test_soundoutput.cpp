// The device on the real sound output (the test desktop's PulseAudio), where quick changes of
// state meet a sound server that answers in its own time.

#include "device/GstMediaDevice.h"
#include "support/MediaFixtures.h"
#include "support/MonitorRecorder.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

class SoundOutputTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString tone;
    // A null sink that nothing records renders up to seconds at a time, so a new stream's
    // position moves in jumps; recorded at low latency it takes the sound as a sound card does.
    korvane::e2e::MonitorRecorder recorder;

    // Lets the event loop turn for ms, then tells how far the position moved meanwhile.
    static int advance(GstMediaDevice& dev, int ms)
    {
        const int from = dev.position();
        QTest::qWait(ms);
        return dev.position() - from;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("KORVANE_TEST_SINK"))
            QSKIP("needs the test desktop's sound server (scripts/with-desktop.sh)");
        tone = fixtures::writeSineWav(dir.filePath(QStringLiteral("tone.wav")), {{440, 20000}});
        QVERIFY(!tone.isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    // A slider dragged quickly: seek and play many times with no pause in between.
    void quickChangesKeepPlaying_data()
    {
        QTest::addColumn<QString>("between");
        QTest::newRow("seek and play back to back") << "seek";
        QTest::newRow("play then pause at once") << "pause";
        QTest::newRow("play then stop at once") << "stop";
    }
    void quickChangesKeepPlaying()
    {
        QFETCH(QString, between);
        GstMediaDevice dev(GstDeviceOptions{});
        dev.open(tone);
        QVERIFY(dev.play());
        for (int round = 0; round < 6; ++round) {
            for (int i = 1; i <= 6; ++i) {
                if (between == QLatin1String("seek")) {
                    QVERIFY(dev.seek(i * 1000));
                } else if (between == QLatin1String("pause")) {
                    QVERIFY(dev.pause());
                } else {
                    QVERIFY(dev.stop());
                }
                QVERIFY(dev.play());
            }
            QVERIFY(dev.seek(8000));
            QVERIFY(dev.play());
            // Playing means the position moves: most of a second in a second.
            int moved = 0;
            QTRY_VERIFY2_WITH_TIMEOUT(
                (moved = advance(dev, 250)) > 150,
                qPrintable(
                    QStringLiteral("round %1: stalled at %2 ms").arg(round).arg(dev.position())),
                5000);
            QCOMPARE(dev.mode(), MediaMode::Playing);
        }
    }
};

QTEST_GUILESS_MAIN(SoundOutputTest)
#include "test_soundoutput.moc"
