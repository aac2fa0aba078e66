// What every media device does, through the MediaDevice interface only: each case runs against
// the GStreamer device in the test's own process and against the window's device, which drives
// the same one in the media helper.

#include "device/GstMediaDevice.h"
#include "device/KeptSynth.h"
#include "mediahost/RemoteMediaDevice.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Picks the implementation a data row runs against. A value travels from devices() through the
// row's first column to make(), so the test bodies use only the MediaDevice interface and never
// branch on it.
enum class Device
{
    InProcess,
    Helper
};

// Builds a new, closed device for each call and hands it to the caller. Both branches get the same
// sink options, so a difference in results comes from the device and not from its settings.
std::unique_ptr<MediaDevice> make(Device which)
{
    // fakesink is the GStreamer element that discards what it is given, so the cases need neither
    // a sound card nor a display.
    GstDeviceOptions sinks;
    sinks.audioSink = "fakesink";
    sinks.videoSink = "fakesink";
    sinks.timeoutMs = 5000;
    if (which == Device::InProcess) {
        // With the MIDI decoder the helper offers.
        GstMediaDevice::prepare().join();
        // The join above comes first, so the preparation has finished before the synth is
        // installed and the device is built.
        keptsynth::install();
        return std::make_unique<GstMediaDevice>(sinks);
    }
    RemoteDeviceOptions options;
    options.device = sinks;
    options.helperPath = QStringLiteral(KORVANE_MEDIA_HELPER);
    return std::make_unique<RemoteMediaDevice>(options);
}

// The ways a file can be unfit to open. Each value has a row in failedOpen_data() and a branch in
// failedOpen() that makes such a file; a new value needs both.
enum class BadFile
{
    Missing,
    Folder,
    Pipe,
    Unreadable,
    Text,
    Empty,
    Truncated,
    NoDecoder
};

// Reads the first argument of the notice signal emitted at that index. The index must already be
// in the spy, so callers check the spy's size first.
MediaNotice noticeAt(const QSignalSpy& spy, int index)
{
    return spy.at(index).at(0).value<MediaNotice>();
}

} // namespace

// Qt Test carries column values in QVariant, so both enums must be declared as metatypes, at
// global scope and ahead of the addColumn and QFETCH calls that use them.
Q_DECLARE_METATYPE(Device)
Q_DECLARE_METATYPE(BadFile)

class TestDeviceContract : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the cases and writes the good files they share. If a check fails here, Qt
    // Test runs none of the cases.
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY(!fixtures::writeSineWav(path("tone.wav"), {{440, 1500}}).isEmpty());
        QVERIFY(!fixtures::writeMidi(path("tune.mid"), 6, 250).isEmpty());
        QVERIFY(!fixtures::writeAvi(path("clip.avi"), 1500).isEmpty());
    }

    void opensEachKind_data() { eachKind(); }
    void opensEachKind()
    {
        QFETCH(Device, device);
        QFETCH(QString, file);
        QFETCH(int, minLength);
        QFETCH(int, maxLength);
        QFETCH(bool, video);

        const auto dev = make(device);
        QVERIFY(!dev->isOpen());
        QCOMPARE(dev->mode(), MediaMode::NotReady);
        dev->open(path(file));
        QVERIFY(dev->isOpen());
        QVERIFY(dev->canPlay());
        QCOMPARE(dev->hasVideo(), video);
        QCOMPARE(dev->mode(), MediaMode::Stopped);
        QCOMPARE(dev->position(), 0);
        // The WAV's limits are both 1500, so its length must be exact to the millisecond. The MIDI
        // and AVI rows allow a range.
        QVERIFY2(dev->length() >= minLength && dev->length() <= maxLength,
                 qPrintable(QString::number(dev->length())));

        dev->close();
        QVERIFY(!dev->isOpen());
        QCOMPARE(dev->mode(), MediaMode::NotReady);
        QCOMPARE(dev->length(), 0);
        dev->close(); // twice is harmless
    }

    // Seek while stopped, play from there, pause, resume to the end, rewind, close.
    void playsThrough_data() { eachKind(); }
    void playsThrough()
    {
        QFETCH(Device, device);
        QFETCH(QString, file);

        const auto dev = make(device);
        // The spy is in place before the open, so the counts of 1 and 2 further down cover every
        // notice since the device was made.
        QSignalSpy notices(dev.get(), &MediaDevice::notify);
        dev->open(path(file));
        QVERIFY(dev->isOpen());

        QVERIFY(dev->seek(700));
        QCOMPARE(dev->mode(), MediaMode::Stopped);
        QVERIFY(qAbs(dev->position() - 700) <= 50);
        QVERIFY(dev->play());
        QCOMPARE(dev->mode(), MediaMode::Playing);
        // The seek may land as late as 750, so a position past 800 can only come from playing on
        // and not from the seek itself.
        QTRY_VERIFY_WITH_TIMEOUT(dev->position() > 800, 3000);
        QVERIFY(dev->pause());
        QCOMPARE(dev->mode(), MediaMode::Paused);
        // Pausing ends the play with one Aborted notice. The check retries with the event loop
        // running, since the notice need not have arrived when pause() returns.
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(noticeAt(notices, 0), MediaNotice::Aborted);
        QVERIFY(dev->resume());
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 5000);
        QCOMPARE(noticeAt(notices, 1), MediaNotice::Successful);
        QCOMPARE(dev->mode(), MediaMode::Stopped);
        // Playing to the end leaves the position at the length and does not return it to 0, which
        // is what gives the rewind below something to do.
        QCOMPARE(dev->position(), dev->length());

        QVERIFY(dev->rewind());
        QCOMPARE(dev->position(), 0);
        QVERIFY(dev->stop());
        dev->close();
        QVERIFY(!dev->isOpen());
        QCOMPARE(dev->mode(), MediaMode::NotReady);
        QCOMPARE(dev->length(), 0);
        QVERIFY(!dev->play()); // nothing open
    }

    void nothingOpenRefusesEverything_data() { eachDevice(); }
    void nothingOpenRefusesEverything()
    {
        QFETCH(Device, device);

        const auto dev = make(device);
        QSignalSpy spy(dev.get(), &MediaDevice::notify);
        // The first round sees a device that never had a file, the second one that was closed in
        // the middle of playing. Both must refuse in the same way.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(!dev->isOpen());
            QVERIFY(!dev->canPlay());
            QVERIFY(!dev->hasVideo());
            QCOMPARE(dev->length(), 0);
            QCOMPARE(dev->position(), 0);
            QCOMPARE(dev->mode(), MediaMode::NotReady);
            QVERIFY(!dev->play());
            QVERIFY(!dev->stop());
            QVERIFY(!dev->pause());
            QVERIFY(!dev->resume());
            QVERIFY(!dev->seek(100));
            QVERIFY(!dev->rewind());
            // Once more after something was open and closed again.
            dev->open(path("tone.wav"));
            QVERIFY(dev->play());
            dev->close();
        }
        // Gives notices still in the event queue time to arrive; without the wait a late one would
        // be missed. Unlike pause(), a close during play must send no Aborted.
        QTest::qWait(50);
        QCOMPARE(spy.count(), 0); // closing says nothing
    }

    void titleFromTheTags_data() { eachDevice(); }
    void titleFromTheTags()
    {
        QFETCH(Device, device);

        const QString titled = path("titled.wav");
        QVERIFY(!fixtures::writeTitledWav(titled, QStringLiteral("Morning Tune"), {{440, 500}})
                     .isEmpty());
        const auto dev = make(device);
        dev->open(titled);
        QCOMPARE(dev->taggedTitle(), QStringLiteral("Morning Tune"));
        // Opened over the titled file with no close between, so the old title must go with the old
        // file.
        dev->open(path("tone.wav"));
        QCOMPARE(dev->taggedTitle(), QString());
        dev->close();
        QCOMPARE(dev->taggedTitle(), QString());
    }

    void failedOpen_data()
    {
        QTest::addColumn<Device>("device");
        QTest::addColumn<BadFile>("kind");
        QTest::addColumn<QString>("expected");
        // Eight kinds for each of the two devices make 16 rows. The expected texts are fragments,
        // because the full message also names the file.
        for (const auto& [which, name] : devices()) {
            const auto row = [&](const char* tag, BadFile kind, const char* expected) {
                QTest::addRow("%s, %s", name, tag) << which << kind << QString::fromUtf8(expected);
            };
            row("missing", BadFile::Missing, "The file cannot be found: ");
            row("folder", BadFile::Folder, "is a folder, not a media file");
            row("named pipe", BadFile::Pipe, "is not a regular file");
            row("unreadable", BadFile::Unreadable, "Permission denied: cannot read ");
            row("text named .wav", BadFile::Text, "is not a media file Korvane can play");
            row("empty", BadFile::Empty, "is empty");
            row("truncated wav", BadFile::Truncated, "is not a media file Korvane can play");
            // The decoder installed for the family (MetaSound) refuses this member of it.
            row("codec its decoder refuses", BadFile::NoDecoder,
                "is of a kind the installed decoder cannot read");
        }
    }
    void failedOpen()
    {
        QFETCH(Device, device);
        QFETCH(BadFile, kind);
        QFETCH(QString, expected);

        // The row's tag makes the name, as in "bad-helper, empty.wav", so no row meets a file
        // another row left behind.
        const QString file = path(QStringLiteral("bad-%1.wav").arg(QTest::currentDataTag()));
        QFile::remove(file);
        switch (kind) {
        case BadFile::Missing:
            break;
        case BadFile::Folder:
            QVERIFY(QDir(dir_.path()).mkpath(file));
            break;
        case BadFile::Pipe:
            // Opening a pipe for reading normally blocks until someone writes to it. Nobody does
            // here, so a device that simply opened it would hang.
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            break;
        case BadFile::Unreadable:
            if (::geteuid() == 0)
                QSKIP("root reads every file");
            QVERIFY(!fixtures::writeSineWav(file, {{440, 200}}).isEmpty());
            QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));
            break;
        case BadFile::Text: {
            QFile text(file);
            QVERIFY(text.open(QIODevice::WriteOnly));
            for (int i = 0; i < 50; ++i)
                text.write("This is a shopping list, not a sound.\n");
            break;
        }
        case BadFile::Empty:
            // Opening for writing creates the file, and the temporary closes it at once with no
            // bytes in it.
            QVERIFY(QFile(file).open(QIODevice::WriteOnly));
            break;
        case BadFile::Truncated:
            QVERIFY(!fixtures::writeSineWav(file, {{440, 200}}).isEmpty());
            QVERIFY(QFile::resize(file, 30)); // cut inside the format chunk
            break;
        case BadFile::NoDecoder: {
            // A WAVE whose format tag names a voice codec nothing here decodes.
            QVERIFY(!fixtures::writeSineWav(file, {{440, 200}}).isEmpty());
            // Declared inside the braces so that it is flushed and closed before the device opens
            // the file.
            QFile wav(file);
            QVERIFY(wav.open(QIODevice::ReadWrite));
            // The RIFF header takes 12 bytes and the chunk header 8, so the format tag starts at
            // byte 20. It is two bytes, low byte first, and the explicit length keeps the zero
            // byte in the write.
            QVERIFY(wav.seek(20));
            wav.write("\x75\x00", 2);
            break;
        }
        }

        const auto dev = make(device);
        dev->open(path("tone.wav")); // a failed open leaves nothing open, not the old file either
        QElapsedTimer timer;
        timer.start();
        try {
            dev->open(file);
            QFAIL("the open should have failed");
        } catch (const EMCIDeviceError& error) {
            QVERIFY2(error.message().contains(expected), qPrintable(error.message()));
            QVERIFY2(error.message().contains(file), qPrintable(error.message()));
        }
        // The limit lies below the 5000 set as timeoutMs in make(), so a refusal that took that
        // long would not pass.
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!dev->isOpen());
        QCOMPARE(dev->mode(), MediaMode::NotReady);
        QVERIFY(!dev->play());

        // Begun in the background: the same failure, at once or as the open's outcome.
        QSignalSpy opened(dev.get(), &MediaDevice::opened);
        QString later;
        try {
            // A true return means the outcome is still to come: settleOpen() must then produce
            // exactly one opened signal carrying the error text. A throw is caught below. A plain
            // false leaves the text empty and fails the check after it.
            if (dev->beginOpen(file)) {
                dev->settleOpen();
                QCOMPARE(opened.size(), 1);
                later = opened.first().first().toString();
            }
        } catch (const EMCIDeviceError& error) {
            later = error.message();
        }
        QVERIFY2(later.contains(expected) && later.contains(file), qPrintable(later));
        QVERIFY(!dev->isOpen());

        // The device is still good for the next file.
        dev->open(path("tone.wav"));
        QCOMPARE(dev->length(), 1500);
    }

private:
    QString path(const QString& name) const { return dir_.filePath(name); }

    // The one list of devices under test. The name becomes part of each row's tag, so it must
    // differ between entries.
    static std::array<std::pair<Device, const char*>, 2> devices()
    {
        return {{{Device::InProcess, "in-process"}, {Device::Helper, "helper"}}};
    }

    static void eachDevice()
    {
        QTest::addColumn<Device>("device");
        for (const auto& [which, name] : devices())
            QTest::newRow(name) << which;
    }
    // Two devices by three files give six rows. Values must follow the column order and types; a
    // test may fetch just some of them, as playsThrough() does.
    static void eachKind()
    {
        QTest::addColumn<Device>("device");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("minLength");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<bool>("video");
        for (const auto& [which, name] : devices()) {
            QTest::addRow("%s, wav", name) << which << "tone.wav" << 1500 << 1500 << false;
            QTest::addRow("%s, midi", name) << which << "tune.mid" << 1400 << 1800 << false;
            QTest::addRow("%s, avi", name) << which << "clip.avi" << 1400 << 1600 << true;
        }
    }

    QTemporaryDir dir_;
};

// A QCoreApplication is enough: it runs the event loop the spies and waits rely on, without a
// display.
QTEST_GUILESS_MAIN(TestDeviceContract)
#include "test_devicecontract.moc"
