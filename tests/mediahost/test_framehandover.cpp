#include "device/FrameMemory.h"
#include "gstdevice/FrameMailbox.h"

#include <QtTest>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace mediahost;

namespace {

constexpr int kStreams = 2;
constexpr std::uint32_t kFramesPerStream = 5000;

// A frame's every pixel says which stream made it and when: a torn or rewritten frame shows.
std::uint32_t stamp(int stream, std::uint32_t sequence)
{
    return 0xff000000u | (std::uint32_t(stream) << 20) | (sequence & 0xfffffu);
}
int streamOf(std::uint32_t pixel)
{
    return int((pixel >> 20) & 0xfu);
}
std::uint32_t sequenceOf(std::uint32_t pixel)
{
    return pixel & 0xfffffu;
}

void paint(const VideoFrame& frame, std::uint32_t pixel)
{
    for (int y = 0; y < frame.height(); ++y)
        std::fill_n(frame.row(y), frame.width(), pixel);
}

// Whether every pixel is the first one's.
bool whole(const VideoFrame& frame)
{
    const std::uint32_t first = frame.row(0)[0];
    for (int y = 0; y < frame.height(); ++y) {
        const std::uint32_t* row = frame.row(y);
        if (std::any_of(row, row + frame.width(), [first](std::uint32_t p) { return p != first; }))
            return false;
    }
    return true;
}

// The queued calls that wake the helper's UI thread, counted; done once the streams end.
class Wakes
{
public:
    void post()
    {
        {
            std::lock_guard lock(mutex_);
            ++pending_;
        }
        ready_.notify_one();
    }
    void finish()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
    }
    // False once the streams have ended and every wake was taken.
    bool next()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return pending_ > 0 || done_; });
        if (pending_ == 0)
            return false;
        --pending_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    int pending_ = 0;
    bool done_ = false;
};

struct FrameEvent
{
    FrameWriter::Placed placed;
    int width = 0;
    int height = 0;
    bool last = false;
};

} // namespace

// The frame hand-over across its threads, as the helper and the window run it: streaming
// threads copy frames into shared slots and post them to the mailbox; the helper's UI thread
// takes the newest and hands it over; the window (here a thread, in life another process)
// shows it from the slot and lets it go later. Built with -DKORVANE_SANITIZE=thread, this is
// where ThreadSanitizer watches the mailbox and the writer's slots.
class TestFrameHandover : public QObject
{
    Q_OBJECT

private slots:
    void framesCrossWholeAndNewestFirst()
    {
        FrameWriter writer;
        FrameMailbox mailbox;
        Wakes wakes;

        std::mutex eventsMutex;
        std::condition_variable eventsReady;
        std::deque<FrameEvent> events;
        auto sendEvent = [&](FrameEvent event) {
            {
                std::lock_guard lock(eventsMutex);
                events.push_back(event);
            }
            eventsReady.notify_one();
        };

        std::vector<std::thread> streams;
        for (int stream = 0; stream < kStreams; ++stream) {
            streams.emplace_back([&, stream] {
                for (std::uint32_t sequence = 0; sequence < kFramesPerStream; ++sequence) {
                    // Now and then a larger picture: a new memory, the old one's frames live on.
                    const int width = 16 + 16 * int(sequence / 1250);
                    VideoFrame frame = writer.take(width, 64);
                    if (frame.isNull()) {
                        std::this_thread::yield(); // every slot is the window's: drop it
                        continue;
                    }
                    paint(frame, stamp(stream, sequence));
                    if (mailbox.post(std::move(frame)))
                        wakes.post();
                }
            });
        }

        // The helper's UI thread: one take per wake, as the queued call does.
        int handedOver = 0;
        std::thread helper([&] {
            while (wakes.next()) {
                const VideoFrame frame = mailbox.take();
                if (frame.isNull())
                    continue;
                FrameWriter::Placed placed = writer.handOver(frame);
                if (placed.slot < 0)
                    continue;
                ++handedOver;
                if (placed.fd >= 0) // the socket passes a copy of the descriptor
                    placed.fd = ::fcntl(placed.fd, F_DUPFD_CLOEXEC, 0);
                sendEvent({placed, frame.width(), frame.height(), false});
            }
            sendEvent({{}, 0, 0, true});
        });

        // The window: shows each frame from its slot and keeps the last two on screen a while.
        QStringList faults;
        int shownCount = 0;
        std::thread window([&] {
            FrameReader reader;
            std::deque<VideoFrame> onScreen;
            std::array<std::uint32_t, kStreams> newest{};
            std::array<bool, kStreams> seen{};
            for (;;) {
                FrameEvent event;
                {
                    std::unique_lock lock(eventsMutex);
                    eventsReady.wait(lock, [&] { return !events.empty(); });
                    event = events.front();
                    events.pop_front();
                }
                if (event.last)
                    break;
                VideoFrame shown =
                    reader.frame(event.placed.generation, event.placed.slot, event.width,
                                 event.height, event.width * 4, event.placed.fd);
                if (shown.isNull()) {
                    faults << QStringLiteral("a handed-over frame could not be shown");
                    continue;
                }
                ++shownCount;
                const std::uint32_t pixel = shown.row(0)[0];
                const int stream = streamOf(pixel);
                if (stream >= kStreams || !whole(shown)) {
                    faults << QStringLiteral("a torn frame");
                    continue;
                }
                if (seen[stream] && sequenceOf(pixel) <= newest[stream])
                    faults << QStringLiteral("stream %1: frame %2 after frame %3")
                                  .arg(stream)
                                  .arg(sequenceOf(pixel))
                                  .arg(newest[stream]);
                seen[stream] = true;
                newest[stream] = sequenceOf(pixel);
                onScreen.push_back(std::move(shown));
                if (onScreen.size() > 2) {
                    // Not written again while it was on screen.
                    if (!whole(onScreen.front()))
                        faults << QStringLiteral("a frame changed while the window showed it");
                    onScreen.pop_front();
                }
            }
        });

        for (std::thread& stream : streams)
            stream.join();
        wakes.finish();
        helper.join();
        window.join();

        QCOMPARE(faults, QStringList());
        QVERIFY(handedOver > 0);
        QCOMPARE(shownCount, handedOver);
        // Every post after the last take woke the helper: nothing is left behind unseen.
        QVERIFY(mailbox.take().isNull());
        // The window let every frame go, so every slot is free again.
        std::vector<VideoFrame> free;
        for (int i = 0; i < kFrameSlots; ++i) {
            free.push_back(writer.take(64, 64));
            QVERIFY(!free.back().isNull());
        }
    }
};

QTEST_GUILESS_MAIN(TestFrameHandover)
#include "test_framehandover.moc"
