// A file that hangs GStreamer hangs the media helper only: the real program gives the
// stopped-responding box within the device's time limit, and the next file plays.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace korvane::e2e;

namespace {
constexpr double ToneHz = 440;
// The device's time limit in the program.
constexpr int DeviceLimitMs = 8000;
} // namespace

class TestHungMediaE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString tone;
    QString hang;
    MonitorRecorder recorder;

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY(media.isValid());
        tone =
            fixtures::writeSineWav(media.filePath(QStringLiteral("tone440.wav")), {{ToneHz, 6000}});
        QVERIFY(!tone.isEmpty());
        // A real-time status byte in the track: GStreamer 1.22's MIDI parser spins on it.
        static const char bytes[] =
            "MThd\0\0\0\6\0\0\0\1\1\xe0MTrk\0\0\0\x18\0\x90\x3c\x64\x83\x60\x80\x3c\x40\0\xfb\0"
            "\x90\x3c\x64\x83\x60\x80\x3c\x40\0\xff\x2f\0";
        hang = media.filePath(QStringLiteral("rt.mid"));
        QFile file(hang);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes, sizeof bytes - 1), qint64(sizeof bytes - 1));
        file.close();
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    void hangingFileThenAGoodOne()
    {
        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        QElapsedTimer sinceLoad;
        loadThroughDialog(program, main, hang);
        sinceLoad.start();
        if (QTest::currentTestFailed())
            return;

        // The box comes once the limit is over (and the helper is killed), not later.
        const WindowId box =
            program.waitForWindow(QStringLiteral("Korvane"), DeviceLimitMs + 4000, {main});
        QVERIFY2(box, qPrintable(QStringLiteral("no error box; ") + program.diagnose()));
        qInfo("the box came %lld ms after the load", sinceLoad.elapsed());
        answerErrorBox(program, main, {"stopped responding", "opening rt.mid"},
                       QStringLiteral("hung-file-box"));
        if (QTest::currentTestFailed())
            return;

        loadAndWait(program, main, tone);
        if (QTest::currentTestFailed())
            return;
        playAndHear(program, main, recorder, ToneHz, FirstSoundMs);
        if (QTest::currentTestFailed())
            return;
        closePlayer(program, main);
    }
};

QTEST_GUILESS_MAIN(TestHungMediaE2E)
#include "test_hungmedia_e2e.moc"
