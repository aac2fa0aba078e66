#include "device/VideoFrame.h"
#include "device/VideoOutput.h"
#include "gstdevice/GstMediaDevice.h"
#include "mediaclient/RemoteMediaDevice.h"
#include "support/MediaFixtures.h"
#include "support/ScopedEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <sys/wait.h>

namespace {

constexpr int kLimitMs = 3000;

RemoteDeviceOptions fakeSinks(int timeoutMs = 5000)
{
    RemoteDeviceOptions options;
    options.device.audioSink = "fakesink";
    options.device.videoSink = "fakesink";
    options.device.timeoutMs = timeoutMs;
    options.helperPath = QStringLiteral(KORVANE_MEDIA_HELPER);
    return options;
}

class RecordingOutput : public VideoOutput
{
public:
    void showVideo(const QString& title) override { titles << title; }
    void present(const VideoFrame& frame) override
    {
        ++frames;
        last = frame;
    }
    void hideVideo() override { ++hides; }

    QStringList titles;
    int frames = 0;
    int hides = 0;
    VideoFrame last;
};

// A track with a real-time status byte: GStreamer 1.22's MIDI parser spins on it for good.
QString writeRealTimeMidi(const QString& path)
{
    static const char bytes[] = "MThd\0\0\0\6\0\0\0\1\1\xe0MTrk\0\0\0\x18\0\x90\x3c\x64\x83\x60"
                                "\x80\x3c\x40\0\xfb\0\x90\x3c\x64\x83\x60\x80\x3c\x40\0\xff\x2f\0";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes, sizeof bytes - 1) != sizeof bytes - 1)
        return {};
    return path;
}

// The files a process has mapped: its libraries among them.
QByteArray mappingsOf(pid_t pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

bool processGone(pid_t pid)
{
    // Reaped: not even a zombie is left.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

class TestRemoteDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void failedOpenSaysWhatTheDeviceSays_data();
    void failedOpenSaysWhatTheDeviceSays();
    void helpersTextsInTheDesktopsLanguage_data();
    void helpersTextsInTheDesktopsLanguage();
    void hungOpenIsBoundedAndTheNextFilePlays();
    void backgroundOpen();
    void helperKilledWhilePlaying();
    void positionIsWherePlaybackStands();
    void queriesNeverWaitForTheHelper();
    void framesArriveForVideo();

private:
    QString path(const QString& name) const { return dir_.filePath(name); }
    void playBriefly(RemoteMediaDevice& device, const QString& file);

    QTemporaryDir dir_;
};

void TestRemoteDevice::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(!fixtures::writeSineWav(path("tone.wav"), {{440, 1500}}).isEmpty());
    QVERIFY(!fixtures::writeSineWav(path("long.wav"), {{440, 20000}}).isEmpty());
    QVERIFY(!fixtures::writeMidi(path("tune.mid"), 6, 250).isEmpty());
    QVERIFY(!fixtures::writeAvi(path("clip.avi"), 1500).isEmpty());
    QVERIFY(!writeRealTimeMidi(path("rt.mid")).isEmpty());
}

void TestRemoteDevice::playBriefly(RemoteMediaDevice& device, const QString& file)
{
    device.open(file);
    QVERIFY(device.isOpen());
    QVERIFY(device.play());
    QTRY_VERIFY_WITH_TIMEOUT(device.position() > 100, 5000);
}

void TestRemoteDevice::failedOpenSaysWhatTheDeviceSays_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // empty: not written

    QTest::newRow("missing") << "nowhere.wav" << QByteArray();
    QTest::newRow("folder") << "." << QByteArray();
    QTest::newRow("empty") << "empty.wav" << QByteArray("");
    QTest::newRow("text") << "notes.mid" << QByteArray("not a tune, only words\n").repeated(40);
    QTest::newRow("truncated wave") << "cut.wav" << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16);
}

void TestRemoteDevice::failedOpenSaysWhatTheDeviceSays()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);

    // Relative, as the user may give it: the texts name the file that way.
    QVERIFY(QDir::setCurrent(dir_.path()));
    if (!content.isNull() && file != QLatin1String(".")) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    GstDeviceOptions inProcess;
    inProcess.audioSink = inProcess.videoSink = "fakesink";
    GstMediaDevice reference(inProcess);
    QString expected;
    try {
        reference.open(file);
    } catch (const EMCIDeviceError& e) {
        expected = e.message();
    }
    QVERIFY(!expected.isEmpty());

    RemoteMediaDevice device(fakeSinks());
    QString got;
    try {
        device.open(file);
    } catch (const EMCIDeviceError& e) {
        got = e.message();
    }
    QCOMPARE(got, expected);
    QVERIFY(!device.isOpen());

    // Opened in the background: what the window checks itself fails at once, the rest when
    // the helper's reply comes.
    RemoteMediaDevice background(fakeSinks());
    QSignalSpy opened(&background, &MediaDevice::opened);
    QString later;
    try {
        QVERIFY(background.beginOpen(file));
        QVERIFY(opened.wait(5000));
        later = opened.first().first().toString();
    } catch (const EMCIDeviceError& e) {
        later = e.message();
    }
    QCOMPARE(later, expected);
    QVERIFY(!background.isOpen());
}

void TestRemoteDevice::helpersTextsInTheDesktopsLanguage_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("says");

    QTest::newRow("German") << QByteArray("de_DE.UTF-8") << "ist keine Mediendatei";
    QTest::newRow("English") << QByteArray("en_US.UTF-8") << "is not a media file";
    QTest::newRow("C") << QByteArray("C") << "is not a media file";
}

// What only the helper can tell (it read the file) reaches the user in the desktop's
// language; this process has no translation of its own installed.
void TestRemoteDevice::helpersTextsInTheDesktopsLanguage()
{
    QFETCH(QByteArray, language);
    QFETCH(QString, says);

    const QString file = path("words.mid");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QByteArray("not a tune, only words\n").repeated(40));
    out.close();

    const ScopedEnv locale("LC_ALL", language);
    RemoteMediaDevice device(fakeSinks());
    QString got;
    try {
        device.open(file);
    } catch (const EMCIDeviceError& e) {
        got = e.message();
    }
    QVERIFY2(got.contains(says), qPrintable(got));
}

void TestRemoteDevice::backgroundOpen()
{
    RemoteMediaDevice device(fakeSinks(kLimitMs));
    QSignalSpy opened(&device, &MediaDevice::opened);
    playBriefly(device, path("long.wav"));

    // The last file is closed from the start, the next one open once the reply has come.
    QVERIFY(device.beginOpen(path("tone.wav")));
    QVERIFY(!device.isOpen());
    QVERIFY(opened.wait(5000));
    QCOMPARE(opened.takeFirst().first().toString(), QString());
    QVERIFY(device.isOpen());
    QCOMPARE(device.length(), 1500);
    QCOMPARE(device.mode(), MediaMode::Stopped);

    // A command before the reply waits for it, and acts on the new file.
    QVERIFY(device.beginOpen(path("long.wav")));
    QVERIFY(device.play());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.takeFirst().first().toString(), QString());
    QCOMPARE(device.length(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(device.position() > 100, 5000);

    // A hung open ends at the time limit without any call waiting on it; the next file plays.
    const pid_t stuck = device.helperPid();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(device.beginOpen(path("rt.mid")));
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(opened.wait(kLimitMs + 3000));
    QCOMPARE(opened.takeFirst().first().toString(),
             QStringLiteral("The media device stopped responding while opening rt.mid."));
    QVERIFY2(timer.elapsed() < kLimitMs + 1500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!device.isOpen());
    QVERIFY(processGone(stuck));
    playBriefly(device, path("tone.wav"));
}

void TestRemoteDevice::hungOpenIsBoundedAndTheNextFilePlays()
{
    RemoteMediaDevice device(fakeSinks(kLimitMs));
    playBriefly(device, path("tone.wav")); // a helper that has answered before
    const pid_t stuck = device.helperPid();
    QSignalSpy lost(&device, &MediaDevice::lost);

    // While the open waits, the window's own events (its paints) go on; its timers (the
    // monitor's tick) do not reach the device.
    QElapsedTimer timer;
    timer.start();
    qint64 postedRanAt = -1;
    qint64 tickAt = -1;
    QMetaObject::invokeMethod(
        this, [&] { postedRanAt = timer.elapsed(); }, Qt::QueuedConnection);
    QTimer tick;
    tick.setSingleShot(true);
    connect(&tick, &QTimer::timeout, this, [&] { tickAt = timer.elapsed(); });
    tick.start(100);
    QString message;
    try {
        device.open(path("rt.mid"));
    } catch (const EMCIDeviceError& e) {
        message = e.message();
    }
    const qint64 took = timer.elapsed();
    QCOMPARE(message, QStringLiteral("The media device stopped responding while opening rt.mid."));
    // The limit and the kill, not a moment of the parser's endless loop more.
    QVERIFY2(took < kLimitMs + 1500, qPrintable(QString::number(took)));
    QVERIFY2(postedRanAt >= 900 && postedRanAt < 2000, qPrintable(QString::number(postedRanAt)));
    QCOMPARE(tickAt, -1);
    QTRY_VERIFY(tickAt >= took);
    QVERIFY(!device.isOpen());
    QCOMPARE(device.mode(), MediaMode::NotReady);
    QVERIFY(processGone(stuck));
    QVERIFY(device.helperPid() != stuck);

    playBriefly(device, path("tone.wav"));
    QCOMPARE(lost.size(), 0); // the open said it; nothing else does
}

void TestRemoteDevice::helperKilledWhilePlaying()
{
    RemoteMediaDevice device(fakeSinks());
    QSignalSpy notices(&device, &MediaDevice::notify);
    QSignalSpy lost(&device, &MediaDevice::lost);
    playBriefly(device, path("long.wav"));
    const pid_t helper = device.helperPid();
    QVERIFY(::kill(helper, SIGKILL) == 0);

    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(lost.at(0).at(0).toString(),
             QStringLiteral("The media device crashed while playing long.wav."));
    QVERIFY(!device.isOpen());
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).value<MediaNotice>(), MediaNotice::Failure);
    QVERIFY(processGone(helper));

    playBriefly(device, path("tone.wav"));
    QCOMPARE(lost.size(), 1);
}

// The window reads the position without asking the helper: from what the helper told it last,
// advanced by the window's clock while playing. A pause's reply says where the helper's
// pipeline stopped: what the window read just before is as near to it as a user can tell.
void TestRemoteDevice::positionIsWherePlaybackStands()
{
    RemoteMediaDevice device(fakeSinks());
    device.open(path("long.wav"));
    QVERIFY(device.play());
    // At another moment between the helper's reports each time, and right after a start.
    for (const int waitMs : {30, 450, 620, 790, 960}) {
        QTest::qWait(waitMs);
        const std::int32_t shown = device.position();
        QElapsedTimer pausing;
        pausing.start();
        QVERIFY(device.pause());
        // Playback goes on until the pause has reached the pipeline.
        const qint64 pauseMs = pausing.elapsed();
        const std::int32_t stands = device.position();
        QVERIFY2(
            qAbs(stands - shown) <= 250 + pauseMs,
            qPrintable(QStringLiteral("after %1 ms: shown %2 ms, stopped at %3 ms, %4 ms later")
                           .arg(waitMs)
                           .arg(shown)
                           .arg(stands)
                           .arg(pauseMs)));
        QVERIFY(device.resume());
    }
    // Near the end it never passes the length, and at the end it is the length.
    QVERIFY(device.seek(19700));
    QVERIFY(device.play());
    QTRY_COMPARE_WITH_TIMEOUT(device.mode(), MediaMode::Stopped, 3000);
    QCOMPARE(device.position(), device.length());
    device.close();
}

// A helper that answers nothing for a while (stopped here, as one deep in a decoder or paged
// out would be) holds up no query: each answers from what the helper told, the position
// advancing no further than a moment past its last word. Silent for the whole time limit while
// playing, it is taken as stuck: killed, and lost says so, as for a command it kept waiting.
void TestRemoteDevice::queriesNeverWaitForTheHelper()
{
    // Its last word may have come a while before it stopped, on a busy machine: a limit with
    // room for that.
    constexpr int limitMs = 6000;
    RemoteMediaDevice device(fakeSinks(limitMs));
    QSignalSpy lost(&device, &MediaDevice::lost);
    QSignalSpy notices(&device, &MediaDevice::notify);
    playBriefly(device, path("long.wav"));
    const pid_t helper = device.helperPid();
    QVERIFY(::kill(helper, SIGSTOP) == 0);
    QElapsedTimer stopped;
    stopped.start();
    const std::int32_t first = device.position();
    std::int32_t last = first;
    while (stopped.elapsed() < limitMs / 2) {
        QVERIFY(device.isOpen());
        QCOMPARE(device.mode(), MediaMode::Playing);
        QCOMPARE(device.length(), 20000);
        const std::int32_t at = device.position();
        QVERIFY2(at >= last, qPrintable(QStringLiteral("%1 after %2").arg(at).arg(last)));
        last = at;
        QTest::qWait(100);
    }
    // A second past its last word (which may have been on its way as it stopped), no more.
    QVERIFY2(last - first <= 1300, qPrintable(QStringLiteral("%1 ms on").arg(last - first)));
    QCOMPARE(device.helperPid(), helper);
    QCOMPARE(lost.size(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, limitMs);
    QCOMPARE(lost.at(0).at(0).toString(),
             QStringLiteral("The media device stopped responding while playing long.wav."));
    QVERIFY(!device.isOpen());
    QCOMPARE(device.mode(), MediaMode::NotReady);
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).value<MediaNotice>(), MediaNotice::Failure);
    QTRY_VERIFY(processGone(helper));
    playBriefly(device, path("tone.wav"));

    // Paused, a helper has nothing to tell: its silence is no fault.
    QVERIFY(device.pause());
    const pid_t paused = device.helperPid();
    QTest::qWait(limitMs + 500);
    QCOMPARE(device.helperPid(), paused);
    QVERIFY(device.resume());
    QCOMPARE(lost.size(), 1);
    device.close();
}

void TestRemoteDevice::framesArriveForVideo()
{
    RecordingOutput output;
    RemoteDeviceOptions options = fakeSinks();
    options.device.videoSink.clear(); // frames to the output
    {
        RemoteMediaDevice device(options, &output);
        device.open(path("clip.avi"));
        QVERIFY(device.hasVideo());
        QVERIFY(device.play());
        QCOMPARE(output.titles, QStringList{QStringLiteral("clip.avi")});
        QTRY_VERIFY_WITH_TIMEOUT(output.frames >= 10, 5000);
        QCOMPARE(QSize(output.last.width(), output.last.height()), QSize(320, 240));
        QCOMPARE(output.last.stride(), 320 * 4);
        // A test picture, not an empty page of shared memory.
        QVERIFY(output.last.row(10)[10] != output.last.row(10)[310] ||
                output.last.row(10)[10] != output.last.row(230)[10]);
        // Pictures pass without Qt's GUI library, which would bring some 30 more libraries
        // (and megabytes) into every helper.
        const QByteArray mapped = mappingsOf(device.helperPid());
        QVERIFY(mapped.contains("libQt6Core"));
        QVERIFY(!mapped.contains("libQt6Gui"));
        device.close();
        QCOMPARE(output.hides, 1);
    }
    // The last frame is the output's to keep, after the device and its helper are gone.
    QCOMPARE(QSize(output.last.width(), output.last.height()), QSize(320, 240));
    // Still the picture, its memory still mapped.
    QVERIFY(output.last.row(10)[10] != output.last.row(10)[310] ||
            output.last.row(10)[10] != output.last.row(230)[10]);
}

QTEST_GUILESS_MAIN(TestRemoteDevice)
#include "test_remotedevice.moc"
