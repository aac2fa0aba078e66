#include "device/FrameMemory.h"

#include <QtTest>
#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace mediahost;

namespace {

void fill(const VideoFrame& frame, std::uint32_t pixel)
{
    for (int y = 0; y < frame.height(); ++y)
        std::fill_n(frame.row(y), frame.width(), pixel);
}

} // namespace

// Frames cross from the helper to the window in slots of a shared memory: what the window
// shows is what the helper wrote, a slot is not written again while the window holds it, and
// the window takes nothing the helper could pull from under it.
class TestFrameMemory : public QObject
{
    Q_OBJECT

private slots:
    void frameCrossesWithoutCopy()
    {
        FrameWriter writer;
        FrameReader reader;
        VideoFrame written = writer.take(64, 48);
        QVERIFY(!written.isNull());
        fill(written, 0xff0ac81e);
        written.row(7)[5] = 0xffff0000;

        const FrameWriter::Placed placed = writer.handOver(written);
        QVERIFY(placed.slot >= 0);
        QVERIFY(placed.fd >= 0); // the first frame brings the memory along
        const int fd = ::fcntl(placed.fd, F_DUPFD_CLOEXEC, 0); // the reader takes its own
        const VideoFrame shown = reader.frame(placed.generation, placed.slot, 64, 48, 64 * 4, fd);
        QCOMPARE(QSize(shown.width(), shown.height()), QSize(64, 48));
        QCOMPARE(shown.row(7)[5], 0xffff0000u);
        QCOMPARE(shown.row(0)[0], 0xff0ac81eu);

        // The next frame does not bring the memory again, and lands in another slot.
        written = VideoFrame();
        const VideoFrame next = writer.take(64, 48);
        QVERIFY(!next.isNull());
        const FrameWriter::Placed second = writer.handOver(next);
        QCOMPARE(second.fd, -1);
        QVERIFY(second.slot != placed.slot);
        QCOMPARE(shown.row(7)[5], 0xffff0000u); // still the window's
    }

    void slotsHeldByTheWindowAreNotReused()
    {
        FrameWriter writer;
        FrameReader reader;
        std::vector<VideoFrame> shown;
        int fd = -1;
        for (int i = 0; i < kFrameSlots; ++i) {
            const VideoFrame frame = writer.take(16, 16);
            QVERIFY(!frame.isNull());
            const FrameWriter::Placed placed = writer.handOver(frame);
            if (placed.fd >= 0)
                fd = ::fcntl(placed.fd, F_DUPFD_CLOEXEC, 0);
            shown.push_back(
                reader.frame(placed.generation, placed.slot, 16, 16, 64, std::exchange(fd, -1)));
            QVERIFY(!shown.back().isNull());
        }
        QVERIFY(writer.take(16, 16).isNull()); // every slot is on screen or on its way
        shown.pop_back();                      // the window drops one
        QVERIFY(!writer.take(16, 16).isNull());
    }

    void windowRefusesWhatDoesNotFit_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("stride");

        QTest::newRow("slot past the last") << kFrameSlots << 16 << 16 << 64;
        QTest::newRow("negative slot") << -1 << 16 << 16 << 64;
        QTest::newRow("taller than a slot") << 0 << 16 << 100000 << 64;
        QTest::newRow("stride shorter than a row") << 0 << 16 << 16 << 32;
        QTest::newRow("no size") << 0 << 0 << 16 << 64;
    }

    void windowRefusesWhatDoesNotFit()
    {
        QFETCH(int, slot);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, stride);

        FrameWriter writer;
        FrameReader reader;
        const VideoFrame frame = writer.take(16, 16);
        const FrameWriter::Placed placed = writer.handOver(frame);
        const int fd = ::fcntl(placed.fd, F_DUPFD_CLOEXEC, 0);
        QVERIFY(reader.frame(placed.generation, slot, width, height, stride, fd).isNull());
        QVERIFY(!reader.frame(placed.generation, placed.slot, 16, 16, 64, -1).isNull());
    }

    void windowRefusesUnsealedMemory()
    {
        // Memory the helper could shrink would take the pages from under the window's picture.
        const int fd = ::memfd_create("unsealed", MFD_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::ftruncate(fd, 1 << 20), 0);
        void* base = ::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        QVERIFY(base != MAP_FAILED);
        new (base) FrameHeader{};
        static_cast<FrameHeader*>(base)->slotBytes = 4096;
        ::munmap(base, 1 << 20);
        FrameReader reader;
        QVERIFY(reader.frame(1, 0, 16, 16, 64, fd).isNull());
    }
};

QTEST_GUILESS_MAIN(TestFrameMemory)
#include "test_framememory.moc"
