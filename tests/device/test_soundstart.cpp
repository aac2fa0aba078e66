// When the sound starts on the real sound output (the test desktop's sound server, heard on
// its sink's monitor): at once after any start, however long the file sat loaded, paused or
// stopped before, and every time a short file is sought and played again.

#include "gstdevice/GstMediaDevice.h"
#include "support/Desktop.h"
#include "support/MediaFixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>

using korvane::e2e::MonitorRecorder;
using namespace std::chrono_literals;

namespace {

constexpr double ToneHz = 440;
// What a user accepts between pressing Play and hearing it, with room for a loaded machine.
constexpr auto StartBound = 1000ms;

} // namespace

class SoundStartTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString tone;
    QString blip;
    MonitorRecorder recorder;

    // Fails the test unless the tone is heard within StartBound of `from`.
    void expectSoundFrom(MonitorRecorder::Clock::time_point from, const char* what)
    {
        const auto onset = recorder.onsetOf(ToneHz, from, 5000);
        QVERIFY2(onset, qPrintable(QStringLiteral("%1: nothing heard within 5 s").arg(what)));
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(*onset - from);
        QVERIFY2(late <= StartBound,
                 qPrintable(QStringLiteral("%1: heard %2 ms late").arg(what).arg(late.count())));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("KORVANE_TEST_SINK"))
            QSKIP("needs the test desktop's sound server (scripts/with-desktop.sh)");
        tone = fixtures::writeSineWav(dir.filePath(QStringLiteral("tone.wav")), {{ToneHz, 12000}});
        // Short: what counts is that each play ends, not how long it plays first.
        blip = fixtures::writeSineWav(dir.filePath(QStringLiteral("blip.wav")), {{ToneHz, 100}});
        QVERIFY(!tone.isEmpty() && !blip.isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    // The sound server's stream must not count the time the file sat before it plays.
    void startsAtOnce_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("playedMs"); // how long it played first
        QTest::addColumn<int>("idleMs");
        QTest::newRow("play right after the load") << "load" << 0 << 0;
        QTest::newRow("play 3 s after the load") << "load" << 0 << 3000;
        QTest::newRow("play 3 s after a seek while stopped") << "seek" << 0 << 3000;
        // A stream that has barely played is made anew; one that has played goes on.
        for (const int played : {300, 1500}) {
            const QByteArray after = " after playing " + QByteArray::number(played) + " ms";
            QTest::newRow("resume after 3 s paused" + after) << "pause" << played << 3000;
            QTest::newRow("play 3 s after a stop" + after) << "stop" << played << 3000;
            QTest::newRow("play 3 s after a seek" + after) << "seek" << played << 3000;
            QTest::newRow("seek and play at once while playing" + after)
                << "seek while playing" << played << 0;
        }
    }
    void startsAtOnce()
    {
        QFETCH(QString, before);
        QFETCH(int, playedMs);
        QFETCH(int, idleMs);
        GstMediaDevice dev(GstDeviceOptions{});
        dev.open(tone);
        if (playedMs > 0) {
            const auto first = MonitorRecorder::Clock::now();
            QVERIFY(dev.play());
            expectSoundFrom(first, "the first play");
            QTest::qWait(playedMs);
        }
        if (before == QLatin1String("pause"))
            QVERIFY(dev.pause());
        else if (before == QLatin1String("stop"))
            QVERIFY(dev.stop());
        else if (before == QLatin1String("seek"))
            QVERIFY(dev.seek(4000));
        if (before != QLatin1String("seek while playing")) {
            // Silence first, so that the next sound is the start's.
            QTest::qWait(100);
            QVERIFY(korvane::e2e::isSilent(recorder.record(200)));
        }
        QTest::qWait(idleMs);

        const auto start = MonitorRecorder::Clock::now();
        if (before == QLatin1String("pause")) {
            QVERIFY(dev.resume());
        } else if (before == QLatin1String("seek while playing")) {
            QVERIFY(dev.seek(6000));
            QVERIFY(dev.play());
        } else {
            QVERIFY(dev.play());
        }
        if (before == QLatin1String("seek while playing")) {
            // The sound goes on; what counts is that it goes on from the new place.
            QTRY_VERIFY_WITH_TIMEOUT(dev.position() >= 6200, 2000);
            QVERIFY(!korvane::e2e::isSilent(recorder.record(200)));
        } else {
            expectSoundFrom(start, qPrintable(before));
        }
        QCOMPARE(dev.mode(), MediaMode::Playing);
    }

    // A stream that has played, paused and started again over and over (Pause pressed again
    // and again, the slider released while playing): every start is heard at once.
    void restartsOfAStreamThatPlayed()
    {
        GstMediaDevice dev(GstDeviceOptions{});
        dev.open(tone);
        QVERIFY(dev.play());
        QTest::qWait(1000);
        for (int round = 0; round < 24; ++round) {
            if (round % 2 == 0) {
                QVERIFY(dev.pause());
            } else {
                QVERIFY(dev.seek(round * 200));
            }
            QTest::qWait(150);
            QVERIFY(korvane::e2e::isSilent(recorder.record(100)));
            const auto start = MonitorRecorder::Clock::now();
            QVERIFY(round % 2 == 0 ? dev.resume() : dev.play());
            expectSoundFrom(start, qPrintable(QStringLiteral("start %1").arg(round)));
            if (QTest::currentTestFailed())
                return;
            QTest::qWait(400);
        }
        // Its time still runs with the sound: the position is where it played to.
        const std::int32_t at = dev.position();
        QTest::qWait(1000);
        QVERIFY2(std::abs(dev.position() - at - 1000) < 300,
                 qPrintable(QStringLiteral("%1 ms, then %2 ms").arg(at).arg(dev.position())));
    }

    // Each play after a seek, or a pause and play at once, reaches the file's end: the stream
    // never stalls with its position frozen (a slider dragged over a short file, a repeat box
    // looping it, Pause pressed twice quickly).
    void seekAndPlayAlwaysEnds()
    {
        GstMediaDevice dev(GstDeviceOptions{});
        dev.open(blip);
        QSignalSpy notices(&dev, &MediaDevice::notify);
        constexpr int Rounds = 200;
        for (int round = 0; round < Rounds; ++round) {
            notices.clear();
            QVERIFY(dev.seek(round % 2 == 0 ? 0 : 50));
            QVERIFY(dev.play());
            if (round % 3 == 0) {
                QVERIFY(dev.pause());
                QVERIFY(dev.resume());
            }
            const bool ended = QTest::qWaitFor(
                [&] {
                    for (const QList<QVariant>& n : notices) {
                        if (n.at(0).value<MediaNotice>() == MediaNotice::Successful)
                            return true;
                    }
                    return false;
                },
                3000);
            QVERIFY2(ended, qPrintable(QStringLiteral("round %1 of %2: no end within 3 s, "
                                                      "position %3 ms, mode %4")
                                           .arg(round)
                                           .arg(Rounds)
                                           .arg(dev.position())
                                           .arg(int(dev.mode()))));
        }
    }

    // Desktop mixers list the stream by the program's name and icon, by the file's title (its
    // tags', else its file name) and by what it is; every stream the sink makes for a start is
    // named so, the one after a pause and after a seek too.
    void streamIsNamedForMixers_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");
        const QString titled =
            fixtures::writeTitledWav(dir.filePath(QStringLiteral("titled.wav")),
                                     QStringLiteral("Morning Song"), {{ToneHz, 8000}});
        const QString avi = fixtures::writeAvi(dir.filePath(QStringLiteral("clip one.avi")), 8000);
        QTest::newRow("a wave with a title") << titled << "Morning Song"
                                             << "music";
        QTest::newRow("a wave without one") << tone << "tone.wav"
                                            << "music";
        QTest::newRow("a video") << avi << "clip one.avi"
                                 << "video";
    }
    void streamIsNamedForMixers()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, role);
        QVERIFY(!file.isEmpty());
        GstMediaDevice dev(GstDeviceOptions{});
        dev.open(file);
        const auto expectListed = [&](const char* when) {
            // The stream of this device, as `pactl list sink-inputs` shows it while it plays.
            QString stream;
            const bool listed = QTest::qWaitFor(
                [&] {
                    const QString listing = QString::fromUtf8(
                        korvane::e2e::runTool(
                            QStringLiteral("pactl"),
                            {QStringLiteral("list"), QStringLiteral("sink-inputs")}, 5000)
                            .out);
                    for (const QString& one : listing.split(QStringLiteral("Sink Input #"))) {
                        if (one.contains(QLatin1String("Corked: no")) &&
                            one.contains(QLatin1String("application.name = \"Korvane\"")))
                            stream = one;
                    }
                    return stream.contains(QStringLiteral("media.name = \"%1\"").arg(name));
                },
                5000);
            QVERIFY2(listed, qPrintable(QStringLiteral("%1: %2").arg(when, stream)));
            QVERIFY2(stream.contains(QStringLiteral("media.role = \"%1\"").arg(role)),
                     qPrintable(stream));
            QVERIFY2(
                stream.contains(QLatin1String("application.icon_name = \"org.korvane.Korvane\"")),
                qPrintable(stream));
        };
        QVERIFY(dev.play());
        expectListed("playing");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(dev.pause());
        QTest::qWait(300);
        QVERIFY(dev.resume());
        expectListed("resumed");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(dev.seek(4000));
        QVERIFY(dev.play());
        expectListed("played after a seek");
    }
};

QTEST_GUILESS_MAIN(SoundStartTest)
#include "test_soundstart.moc"
