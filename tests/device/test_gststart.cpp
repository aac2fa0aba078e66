#include "device/FrameMemory.h"
#include "device/VideoOutput.h"
#include "gstdevice/GstMediaDevice.h"
#include "support/MediaFixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>

namespace {

// Hands frames over as the helper does, each one in a slot of the shared memory already
// (copied there on the streaming thread), and shows them from there as the window does.
class SlotOutput : public VideoOutput
{
public:
    explicit SlotOutput(mediahost::FrameWriter& writer) : writer_(writer) {}

    void showVideo(const QString&) override {}
    void present(const VideoFrame& frame) override
    {
        ++frames;
        const mediahost::FrameWriter::Placed placed = writer_.handOver(frame);
        if (placed.slot < 0)
            return;
        const int fd = placed.fd >= 0 ? ::fcntl(placed.fd, F_DUPFD_CLOEXEC, 0) : -1;
        // The picture before this one goes, and its slot with it.
        shown = reader_.frame(placed.generation, placed.slot, frame.width(), frame.height(),
                              frame.width() * 4, fd);
        if (!shown.isNull())
            ++inSlots;
    }
    void hideVideo() override {}

    int frames = 0;
    int inSlots = 0;
    VideoFrame shown;

private:
    mediahost::FrameWriter& writer_;
    mediahost::FrameReader reader_;
};

} // namespace

// GStreamer starts on a thread of its own while the UI thread already opens a file, and video
// frames are copied into shared slots on the streaming threads.
class TestGstStart : public QObject
{
    Q_OBJECT

private slots:
    void openWaitsForTheStart()
    {
        // Nothing in this process has started GStreamer before.
        QTemporaryDir dir;
        const QString wav = fixtures::writeSineWav(dir.filePath("tone.wav"), {{440, 300}});
        QVERIFY(!wav.isEmpty());

        const std::jthread start = GstMediaDevice::prepare();
        GstMediaDevice device({"fakesink", "fakesink", 5000});
        device.open(wav);
        QVERIFY(device.isOpen());
        QCOMPARE(device.length(), 300);
        QSignalSpy spy(&device, &MediaDevice::notify);
        QVERIFY(device.play());
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
        QCOMPARE(spy.at(0).at(0).value<MediaNotice>(), MediaNotice::Successful);
    }

    void framesLandInSharedSlots()
    {
        QTemporaryDir dir;
        const QString avi = fixtures::writeAvi(dir.filePath("clip.avi"), 600, 160, 120, false);
        QVERIFY(!avi.isEmpty());

        mediahost::FrameWriter writer;
        SlotOutput output(writer);
        GstDeviceOptions options{"fakesink", {}, 5000};
        options.frameStore = [&writer](int width, int height) {
            return writer.take(width, height);
        };
        GstMediaDevice device(std::move(options), &output);
        device.open(avi);
        QSignalSpy spy(&device, &MediaDevice::notify);
        QVERIFY(device.play());
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 3000);
        QVERIFY(output.frames >= 5);
        // A frame on the screen, one in the mailbox and one being copied: the slots suffice.
        QCOMPARE(output.inSlots, output.frames);
        QCOMPARE(QSize(output.shown.width(), output.shown.height()), QSize(160, 120));
        QVERIFY(output.shown.row(10)[10] != output.shown.row(10)[150]); // not blank
        device.close();
    }
};

QTEST_GUILESS_MAIN(TestGstStart)
#include "test_gststart.moc"
