/*
 * Drives GstMediaDevice through opening, seeking, playing, pausing, failing and destruction, and
 * checks its mode, its position and the notices it emits. The media files are written once into a
 * temporary directory, and each test builds its own device on them. GStreamer's error log is a
 * second result: a log hook collects the lines in a shared list, which is emptied before each row
 * and must be empty after it unless the test said that errors are expected. Notices arrive through
 * the event loop, so a test creates its spy before play and lets the loop run before it expects
 * one.
 */
#include "device/GstMediaDevice.h"
#include "device/VideoFrame.h"
#include "device/VideoOutput.h"
#include "support/MediaFixtures.h"
#include "support/ScopedEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <gst/gst.h>
#include <memory>

namespace {

// GStreamer logs from its streaming threads as well as from the test's thread, so the list below
// is touched only with this mutex held.
QMutex logMutex;
QStringList gstErrorLines;

void recordGstErrors(GstDebugCategory* category, GstDebugLevel level, const gchar* /*file*/,
                     const gchar* /*function*/, gint /*line*/, GObject* /*object*/,
                     GstDebugMessage* message, gpointer /*data*/)
{
    // With GST_DEBUG set, warnings and chattier levels reach this hook too; they must not fail a
    // test.
    if (level != GST_LEVEL_ERROR)
        return;
    const QString text = QString::fromUtf8(gst_debug_message_get(message));
    // wavparse probes every PCM wave for DTS and logs the miss as an error.
    if (text == QLatin1String("Failed to typefind for caps: audio/x-dts"))
        return;
    QMutexLocker lock(&logMutex);
    gstErrorLines << QStringLiteral("%1: %2").arg(
        QString::fromUtf8(gst_debug_category_get_name(category)), text);
}

QStringList takeGstErrors()
{
    // Reading and emptying happen under one lock, so a line logged meanwhile by another thread
    // lands either in this batch or in the next and is not lost between the two.
    QMutexLocker lock(&logMutex);
    return std::exchange(gstErrorLines, {});
}

GstDeviceOptions fakeSinks()
{
    return {"fakesink", "fakesink", 5000};
}

MediaNotice noticeAt(const QSignalSpy& spy, int index)
{
    // The notice is the first argument of the emission. The index must be below spy.count(), so
    // callers check the count first.
    return spy.at(index).at(0).value<MediaNotice>();
}

class RecordingOutput : public VideoOutput
{
public:
    void showVideo(const QString& title) override { titles << title; }
    void present(const VideoFrame& frame) override
    {
        ++frames;
        // Keeps the newest frame, so that a test can still look at its size and pixels after the
        // playback has moved on.
        last = frame;
    }
    void hideVideo() override { ++hides; }

    QStringList titles;
    int frames = 0;
    int hides = 0;
    VideoFrame last;
};

// The failed opens that only the device's own options bring about; the ones any file brings
// about are the device contract's (mediahost/test_devicecontract).
enum class BadFile
{
    NoSoundOutput,
    TooSlow
};

} // namespace

// Lets BadFile travel in a QVariant, which is how QtTest stores data columns. It has to stand
// outside the anonymous namespace and before the first use of the type in addColumn or QFETCH.
Q_DECLARE_METATYPE(BadFile)

class TestGstDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void seekWhileStopped_data();
    void seekWhileStopped();
    void playsToTheEnd_data();
    void playsToTheEnd();
    void playAfterTheEnd();
    void pauseAndResume();
    void cutShortPlayIsAborted_data();
    void cutShortPlayIsAborted();
    void newPlaySupersedesPendingOne();
    void secondOpenClosesFirst();
    void failedOpen_data();
    void failedOpen();
    void awkwardNamesOpen_data();
    void awkwardNamesOpen();
    void videoFramesReachOutput();
    void destroyedWhileBusy();

private:
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    QString wav1s_;
    QString wav2s_;
    QString midi_;
    QString avi_;
    // Set by a test that provokes errors on purpose, read by cleanup(), and reset by init() so
    // that it does not leak into the next row.
    bool expectGstErrors_ = false;
};

void TestGstDevice::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
    // With GST_DEBUG set by the user, the normal log output and the chosen thresholds stay as they
    // are. Otherwise the default printer is removed and the threshold raised to errors, since
    // GStreamer would not pass them on to the hook without it.
    if (qEnvironmentVariableIsEmpty("GST_DEBUG")) {
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_set_default_threshold(GST_LEVEL_ERROR);
    }
    gst_debug_add_log_function(recordGstErrors, nullptr, nullptr);

    wav1s_ = fixtures::writeSineWav(path("tone.wav"), {{440, 1000}});
    // The tones follow each other, so this file lasts 1000 + 1000 = 2000 ms, a length that the
    // seek rows and secondOpenClosesFirst rely on.
    wav2s_ = fixtures::writeSineWav(path("two-tones.wav"), {{440, 1000}, {880, 1000}});
    midi_ = fixtures::writeMidi(path("tune.mid"), 4, 250);
    avi_ = fixtures::writeAvi(path("clip.avi"), 1500);
    QVERIFY(!wav1s_.isEmpty() && !wav2s_.isEmpty() && !midi_.isEmpty() && !avi_.isEmpty());
}

void TestGstDevice::init()
{
    expectGstErrors_ = false;
    // Drops what was logged since the last cleanup, or by initTestCase, so that a row answers only
    // for its own errors.
    takeGstErrors();
}

void TestGstDevice::cleanup()
{
    // The test's local device is already destroyed here, so errors from its teardown count as
    // well. The list is taken before the check, which empties it even for a row that expects
    // errors.
    const QStringList errors = takeGstErrors();
    if (!expectGstErrors_)
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
}

void TestGstDevice::seekWhileStopped_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("expected"); // -1: the length

    QTest::newRow("wav middle") << "two-tones.wav" << 1234 << 1234;
    // Targets outside the file are clamped, not refused: -50 lands on 0, and 999999 on the length.
    QTest::newRow("wav before start") << "two-tones.wav" << -50 << 0;
    QTest::newRow("wav past end") << "two-tones.wav" << 999999 << -1;
    QTest::newRow("wav exact end") << "two-tones.wav" << 2000 << -1;
    QTest::newRow("midi middle") << "tune.mid" << 600 << 600;
    QTest::newRow("avi middle") << "clip.avi" << 800 << 800;
}

void TestGstDevice::seekWhileStopped()
{
    QFETCH(QString, file);
    QFETCH(int, target);
    QFETCH(int, expected);

    GstMediaDevice device(fakeSinks());
    device.open(path(file));
    // The length is known only once the file is open, so the -1 from the table is replaced here.
    if (expected < 0)
        expected = device.length();
    QVERIFY(device.seek(target));
    QCOMPARE(device.mode(), MediaMode::Stopped);
    // A seek may land slightly off its target: for 1234, anything from 1194 to 1274 passes. The
    // rewind further down must give exactly 0.
    QVERIFY2(qAbs(device.position() - expected) <= 40,
             qPrintable(QString::number(device.position())));
    QTest::qWait(150); // stopped: it stays where it was put
    QVERIFY(qAbs(device.position() - expected) <= 40);

    QVERIFY(device.rewind());
    QCOMPARE(device.position(), 0);
}

void TestGstDevice::playsToTheEnd_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("wav") << "tone.wav";
    QTest::newRow("midi") << "tune.mid";
    QTest::newRow("avi") << "clip.avi";
}

void TestGstDevice::playsToTheEnd()
{
    QFETCH(QString, file);

    GstMediaDevice device(fakeSinks());
    device.open(path(file));
    QSignalSpy spy(&device, &MediaDevice::notify);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(device.play());
    QCOMPARE(device.mode(), MediaMode::Playing);
    // The limit grows with the file: the 1000 ms tone gets 4000 ms before the wait fails.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, device.length() + 3000);
    // Synced sinks: it took about as long as the media lasts.
    QVERIFY2(timer.elapsed() >= device.length() - 100,
             qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(noticeAt(spy, 0), MediaNotice::Successful);
    QCOMPARE(device.mode(), MediaMode::Stopped);
    QCOMPARE(device.position(), device.length());
    // Gives a wrongly repeated notice time to arrive before the count is checked again.
    QTest::qWait(100);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(device.position(), device.length());
}

void TestGstDevice::playAfterTheEnd()
{
    GstMediaDevice device(fakeSinks());
    device.open(wav1s_);
    QSignalSpy spy(&device, &MediaDevice::notify);

    // Played to the end (from near it), rewound, played again: a full second time.
    QVERIFY(device.seek(900));
    QVERIFY(device.play());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 4000);
    QCOMPARE(noticeAt(spy, 0), MediaNotice::Successful);
    QVERIFY(device.rewind());
    QCOMPARE(device.position(), 0);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(device.play());
    QTest::qWait(300);
    // Wide bounds around the nominal 300 ms allow for a slow start. They also tell a fresh run
    // from one that went on from 900.
    QVERIFY(device.position() > 100 && device.position() < 800);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 4000);
    // Had the rewind been ignored, only the last 100 ms would have played and the notice would
    // have come far too early.
    QVERIFY(timer.elapsed() >= 900);
    QCOMPARE(noticeAt(spy, 1), MediaNotice::Successful);
    QCOMPARE(device.position(), device.length());

    // At the end already: play ends at once, successfully.
    QVERIFY(device.play());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 2000);
    QCOMPARE(noticeAt(spy, 2), MediaNotice::Successful);
    QCOMPARE(device.mode(), MediaMode::Stopped);

    // Seeked to the end while stopped, then played: the same.
    QVERIFY(device.seek(device.length()));
    QCOMPARE(device.position(), device.length());
    QVERIFY(device.play());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 4, 2000);
    QCOMPARE(noticeAt(spy, 3), MediaNotice::Successful);
    QCOMPARE(device.position(), device.length());
}

void TestGstDevice::pauseAndResume()
{
    GstMediaDevice device(fakeSinks());
    device.open(wav2s_);
    QSignalSpy spy(&device, &MediaDevice::notify);

    QVERIFY(!device.pause());  // not playing
    QVERIFY(!device.resume()); // not paused
    QVERIFY(device.play());
    QTest::qWait(400);
    QVERIFY(device.pause());
    QCOMPARE(device.mode(), MediaMode::Paused);
    // The pause itself ends the pending play with a notice, which is delivered by the event loop
    // and so has to be waited for.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(noticeAt(spy, 0), MediaNotice::Aborted);
    const int paused = device.position();
    QVERIFY2(paused >= 250 && paused <= 700, qPrintable(QString::number(paused)));
    QTest::qWait(300);
    QVERIFY(qAbs(device.position() - paused) <= 20);
    QVERIFY(!device.pause());

    // Resuming counts as a new play for the notices: this one play call yields two in all, Aborted
    // at the pause and Successful at the end.
    QVERIFY(device.resume());
    QCOMPARE(device.mode(), MediaMode::Playing);
    QTest::qWait(300);
    // Half of the 300 ms waited is enough, which leaves time for the pipeline to get going again.
    QVERIFY2(device.position() >= paused + 150, qPrintable(QString::number(device.position())));
    QCOMPARE(spy.count(), 1); // the resumed play has not ended yet
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 4000);
    QCOMPARE(noticeAt(spy, 1), MediaNotice::Successful);
    QCOMPARE(device.mode(), MediaMode::Stopped);
}

void TestGstDevice::cutShortPlayIsAborted_data()
{
    QTest::addColumn<QString>("command");
    // The mode is stored as an int, and the test casts device.mode() to match.
    QTest::addColumn<int>("mode");
    QTest::newRow("stop") << "stop" << int(MediaMode::Stopped);
    QTest::newRow("pause") << "pause" << int(MediaMode::Paused);
    QTest::newRow("seek") << "seek" << int(MediaMode::Stopped);
    QTest::newRow("rewind") << "rewind" << int(MediaMode::Stopped);
}

void TestGstDevice::cutShortPlayIsAborted()
{
    QFETCH(QString, command);
    QFETCH(int, mode);

    GstMediaDevice device(fakeSinks());
    device.open(wav2s_);
    QSignalSpy spy(&device, &MediaDevice::notify);
    QVERIFY(device.play());
    QTest::qWait(300);
    bool done = false;
    if (command == "stop")
        done = device.stop();
    else if (command == "pause")
        done = device.pause();
    else if (command == "seek")
        done = device.seek(1500);
    else
        done = device.rewind();
    QVERIFY(done);
    QCOMPARE(spy.count(), 0); // never from inside the call
    // The mode has already changed when the call returns, although its notice is still to come.
    QCOMPARE(int(device.mode()), mode);
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(noticeAt(spy, 0), MediaNotice::Aborted);

    // Nothing plays on by itself afterwards.
    const int at = device.position();
    // The file has well over a second left after the 300 ms played, so a playback that went on
    // would show as a moved position, not as an end. For the seek row, the resting point is about
    // 1500.
    QTest::qWait(300);
    QVERIFY(qAbs(device.position() - at) <= 20);
    QCOMPARE(spy.count(), 1);
}

void TestGstDevice::newPlaySupersedesPendingOne()
{
    GstMediaDevice device(fakeSinks());
    device.open(wav1s_);
    QSignalSpy spy(&device, &MediaDevice::notify);
    QVERIFY(device.play());
    QTest::qWait(200);
    // No stop comes between the two calls. The first play is reported as Superseded, not Aborted,
    // and its notice comes before that of the second.
    QVERIFY(device.play());
    QCOMPARE(device.mode(), MediaMode::Playing);
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 4000);
    QCOMPARE(noticeAt(spy, 0), MediaNotice::Superseded);
    QCOMPARE(noticeAt(spy, 1), MediaNotice::Successful);
}

void TestGstDevice::secondOpenClosesFirst()
{
    GstMediaDevice device(fakeSinks());
    device.open(wav1s_);
    QSignalSpy spy(&device, &MediaDevice::notify);
    QVERIFY(device.play());
    QTest::qWait(200);

    device.open(wav2s_);
    QCOMPARE(device.length(), 2000);
    QCOMPARE(device.mode(), MediaMode::Stopped);
    // 200 ms played plus 1200 ms waited makes 1400, beyond the 1000 ms of the first file, so a
    // leftover end notice from it would have shown up by now.
    QTest::qWait(1200);       // past where the first file would have ended
    QCOMPARE(spy.count(), 0); // closing says nothing
    QCOMPARE(device.position(), 0);
    QCOMPARE(device.mode(), MediaMode::Stopped);
}

void TestGstDevice::failedOpen_data()
{
    QTest::addColumn<BadFile>("kind");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no sound output") << BadFile::NoSoundOutput << "No sound output is available";
    QTest::newRow("too slow") << BadFile::TooSlow << "did not respond in time";
}

void TestGstDevice::failedOpen()
{
    QFETCH(BadFile, kind);
    QFETCH(QString, expected);
    expectGstErrors_ = true;

    const QString file = path(QStringLiteral("bad-%1.wav").arg(QTest::currentDataTag()));
    // QFile::copy does not overwrite, so a file left under this name would make the TooSlow case
    // fail before the device is even tried.
    QFile::remove(file);
    GstDeviceOptions options = fakeSinks();
    // Held by a pointer outside the switch, so that the changed variable stays in force during the
    // open and can be dropped before the next device is made.
    std::unique_ptr<ScopedEnv> pulse;
    QString target = file;
    switch (kind) {
    case BadFile::NoSoundOutput:
        QVERIFY(!fixtures::writeSineWav(file, {{440, 200}}).isEmpty());
        // PULSE_SERVER then points to a path in the temporary directory where no server listens,
        // so the real output has nothing to connect to.
        options.audioSink.clear(); // the real one
        pulse =
            std::make_unique<ScopedEnv>("PULSE_SERVER", QFile::encodeName(path("no-such-server")));
        break;
    case BadFile::TooSlow:
        // The synthesiser takes far longer than this to load its sounds.
        QVERIFY(QFile::copy(midi_, file));
        options.timeoutMs = 1;
        break;
    }

    GstMediaDevice device(options);
    QElapsedTimer timer;
    timer.start();
    try {
        device.open(target);
        QFAIL("the open should have failed");
    } catch (const EMCIDeviceError& error) {
        qInfo("%s", qPrintable(error.message()));
        QVERIFY2(error.message().contains(expected), qPrintable(error.message()));
        // A missing sound output has nothing to do with the file, so only the other message must
        // name it.
        if (kind != BadFile::NoSoundOutput)
            QVERIFY2(error.message().contains(file), qPrintable(error.message()));
    }
    // Below the 5000 ms timeout from fakeSinks(), so the missing sound output must be reported as
    // an error of its own and not by waiting until time runs out.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!device.isOpen());
    QCOMPARE(device.mode(), MediaMode::NotReady);
    QVERIFY(!device.play());

    // The device is still good for the next file.
    pulse.reset();
    GstMediaDevice next(fakeSinks());
    next.open(wav1s_);
    QCOMPARE(next.length(), 1000);
}

void TestGstDevice::awkwardNamesOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces") << "a tune with spaces.wav";
    QTest::newRow("hash") << "track #1.wav";
    QTest::newRow("percent") << "100% loud %20 %zz.wav";
    QTest::newRow("question") << "really?.wav";
    QTest::newRow("quotes") << "it's \"quoted\".wav";
    QTest::newRow("non-ascii") << QString::fromUtf8("ünïcødé – 音楽.wav");
    QTest::newRow("uri-like") << "file:x.wav";
    // An exclamation mark between spaces links elements in GStreamer's pipeline syntax, so a path
    // pasted unquoted into such a description would be cut in two here.
    QTest::newRow("pipeline-like") << "a ! fakesink.wav";
}

void TestGstDevice::awkwardNamesOpen()
{
    QFETCH(QString, name);
    const QString file = fixtures::writeSineWav(path(name), {{440, 300}});
    QVERIFY(!file.isEmpty());
    GstMediaDevice device(fakeSinks());
    device.open(file);
    QCOMPARE(device.length(), 300);
}

void TestGstDevice::videoFramesReachOutput()
{
    RecordingOutput output;
    // With the video sink left empty, the pictures go to the given output instead of a sink named
    // in the options.
    GstMediaDevice device({"fakesink", {}, 5000}, &output);

    device.open(wav1s_);
    QVERIFY(device.play());
    QTest::qWait(100);
    QVERIFY(output.titles.isEmpty()); // no pictures, no window
    QCOMPARE(output.frames, 0);

    device.open(avi_);
    QVERIFY(device.hasVideo());
    QSignalSpy spy(&device, &MediaDevice::notify);
    QVERIFY(device.play());
    // The title is the bare file name without its folder, and it has been handed over by the time
    // play() returns.
    QCOMPARE(output.titles, QStringList{"clip.avi"});
    QTRY_VERIFY_WITH_TIMEOUT(output.frames >= 10, 3000);
    QCOMPARE(QSize(output.last.width(), output.last.height()), QSize(320, 240));
    // A test picture, not a blank one.
    QVERIFY(output.last.row(10)[10] != output.last.row(10)[310]);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
    QCOMPARE(noticeAt(spy, 0), MediaNotice::Successful);

    // Compared with the count before, because the end of the playback or the earlier open may have
    // hidden the output already; close() must add exactly one.
    const int hidesBefore = output.hides;
    device.close();
    QCOMPARE(output.hides, hidesBefore + 1);
}

void TestGstDevice::destroyedWhileBusy()
{
    // Declared outside the block so that it outlives the device, which holds a pointer to it.
    RecordingOutput output;
    {
        auto device =
            std::make_unique<GstMediaDevice>(GstDeviceOptions{"fakesink", {}, 5000}, &output);
        QSignalSpy spy(device.get(), &MediaDevice::notify);
        device->open(avi_);
        QVERIFY(device->play());
        QTest::qWait(150);
        QVERIFY(device->play()); // a Superseded notice is on its way
        device.reset();          // with frames and the notice still queued
    }
    // Runs the event loop once the device is gone, so that a queued call still aimed at it would
    // be delivered now and show itself.
    QTest::qWait(100);
    QVERIFY(output.hides >= 1);
}

// Starts a QCoreApplication without a GUI: no display is needed, yet the event loop that the waits
// and notices depend on is there.
QTEST_GUILESS_MAIN(TestGstDevice)
#include "test_gstdevice.moc"
