#pragma once

#include "device/VideoFrame.h"

#include <QMutex>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

// Video frames in shared memory (a sealed memfd): the helper's one copy of each frame is made
// into a slot there, and the window shows it from the slot without copying it again. A slot is
// the window's from the frame's event until the window drops its last copy of it.
namespace mediahost {

constexpr int kFrameSlots = 4;
// The largest picture side that crosses; larger frames are not shown.
constexpr int kMaxFrameSide = 16384;
// A slot's size is a whole number of pages, at most one picture of the largest size.
constexpr std::uint64_t kSlotAlignment = 4096;
constexpr std::uint64_t kMaxSlotBytes = std::uint64_t{kMaxFrameSide} * kMaxFrameSide * 4;

struct FrameHeader
{
    std::atomic<std::uint32_t> heldByWindow[kFrameSlots];
    std::uint64_t slotBytes;
};
constexpr std::size_t kFrameHeaderBytes = 64;
static_assert(sizeof(FrameHeader) <= kFrameHeaderBytes);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// The helper's side.
class FrameWriter
{
public:
    // A free slot for a frame of this size, as a frame whose bytes are the slot (null when every
    // slot is taken). The slot is free again when the frame's last copy goes. Any thread.
    VideoFrame take(int width, int height);

    struct Placed
    {
        std::uint32_t generation = 0;
        int slot = -1;
        int fd = -1; // the memory's descriptor while the window has not seen it yet, else -1
    };
    // Where a frame taken here lies, now handed to the window; slot -1 when it is not one of ours.
    Placed handOver(const VideoFrame& frame);

    struct Region;

private:
    QMutex mutex_;
    std::shared_ptr<Region> current_;
    std::uint32_t generations_ = 0;
};

// The window's side.
class FrameReader
{
public:
    // The frame an event announces, its data in the shared memory; fd is the memory when the
    // event brought one (taken over). Null when the event or the memory is not what the helper
    // makes: a memory that is not sealed against shrinking, a header whose slots do not match
    // its size, a slot, size or stride that does not fit. The helper may use the slot again
    // once the frame's last copy goes.
    VideoFrame frame(std::uint32_t generation, int slot, int width, int height, int stride, int fd);
    void reset() { mappings_.clear(); }

    struct Mapping;

private:
    std::map<std::uint32_t, std::shared_ptr<Mapping>> mappings_;
};

} // namespace mediahost
