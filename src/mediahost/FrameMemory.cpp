#include "mediahost/FrameMemory.h"

#include <QMutexLocker>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mediahost {
namespace {

// The size is fixed and the set of seals closed, while writing stays allowed: both sides still
// store to the flags.
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

FrameHeader* headerAt(void* base)
{
    return static_cast<FrameHeader*>(base);
}

} // namespace

struct FrameWriter::Region
{
    // Runs once the writer has moved on and the last frame in the region is gone. The MAP_FAILED
    // and -1 defaults let a half-built region clean up too.
    ~Region()
    {
        if (base != MAP_FAILED)
            ::munmap(base, size);
        if (fd >= 0)
            ::close(fd);
    }

    int fd = -1;
    void* base = MAP_FAILED;
    std::size_t size = 0;
    std::uint64_t slotBytes = 0;
    std::uint32_t generation = 0;
    bool shown = false; // the window has its descriptor
    // Guards heldHere by itself, because a frame's release can come on any thread and does not
    // take the writer's mutex_.
    QMutex mutex;
    std::array<bool, kFrameSlots> heldHere{};
};

namespace {

std::shared_ptr<FrameWriter::Region> makeRegion(std::uint64_t slotBytes, std::uint32_t generation)
{
    auto region = std::make_shared<FrameWriter::Region>();
    region->slotBytes = slotBytes;
    region->generation = generation;
    region->size = kFrameHeaderBytes + slotBytes * kFrameSlots;
    region->fd = ::memfd_create("korvane-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // The length is set before the seals, since F_SEAL_GROW would refuse it afterwards.
    if (region->fd < 0 || ::ftruncate(region->fd, static_cast<off_t>(region->size)) != 0 ||
        ::fcntl(region->fd, F_ADD_SEALS, kSeals) != 0)
        return nullptr;
    region->base = ::mmap(nullptr, region->size, PROT_READ | PROT_WRITE, MAP_SHARED, region->fd, 0);
    if (region->base == MAP_FAILED)
        return nullptr;
    FrameHeader* header = new (region->base) FrameHeader{};
    // The reader computes where each slot starts from this value.
    header->slotBytes = slotBytes;
    return region;
}

} // namespace

VideoFrame FrameWriter::take(int width, int height)
{
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide)
        return {};
    const std::uint64_t bytes = std::uint64_t(width) * 4u * std::uint64_t(height);
    std::shared_ptr<Region> region;
    {
        QMutexLocker lock(&mutex_);
        if (!current_ || current_->slotBytes < bytes) {
            // Room for this size and a little more, so that a slightly larger frame fits too.
            current_ = makeRegion((bytes + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment,
                                  ++generations_);
            if (!current_)
                return {};
        }
        region = current_;
    }
    int slot = -1;
    {
        QMutexLocker lock(&region->mutex);
        FrameHeader* header = headerAt(region->base);
        for (int i = 0; i < kFrameSlots && slot < 0; ++i) {
            if (!region->heldHere[i] && header->heldByWindow[i].load() == 0)
                slot = i;
        }
        if (slot < 0)
            return {};
        region->heldHere[slot] = true;
    }
    auto* data =
        static_cast<std::uint8_t*>(region->base) + kFrameHeaderBytes + region->slotBytes * slot;
    // The slot is ours until the frame's last copy goes; the region lives as long.
    std::shared_ptr<const void> owner(data, [region, slot](const void*) {
        QMutexLocker lock(&region->mutex);
        region->heldHere[slot] = false;
    });
    return {data, width, height, std::ptrdiff_t{width} * 4, std::move(owner)};
}

FrameWriter::Placed FrameWriter::handOver(const VideoFrame& frame)
{
    QMutexLocker lock(&mutex_);
    Placed placed;
    if (!current_ || frame.isNull())
        return placed;
    const std::uint8_t* bits = frame.bits();
    const auto* first = static_cast<const std::uint8_t*>(current_->base) + kFrameHeaderBytes;
    // A frame from a replaced region lies outside the current one, so it is refused like foreign
    // memory.
    if (bits < first || bits >= first + current_->slotBytes * kFrameSlots)
        return placed;
    const auto offset = static_cast<std::uint64_t>(bits - first);
    if (offset % current_->slotBytes != 0)
        return placed;
    placed.slot = static_cast<int>(offset / current_->slotBytes);
    placed.generation = current_->generation;
    // Set while the caller's frame still holds the slot, so there is no moment when both marks are
    // clear.
    headerAt(current_->base)->heldByWindow[placed.slot].store(1);
    // The descriptor goes out once per region and stays the region's to close.
    if (!std::exchange(current_->shown, true))
        placed.fd = current_->fd;
    return placed;
}

struct FrameReader::Mapping
{
    ~Mapping()
    {
        if (base != MAP_FAILED)
            ::munmap(base, size);
    }
    void* base = MAP_FAILED;
    std::size_t size = 0;
    std::uint64_t slotBytes = 0;
};

namespace {

// The slot size the memory's header gives, when its slots fill exactly the memory's size;
// 0 otherwise.
std::uint64_t checkedSlotBytes(const void* base, std::size_t size)
{
    // Read once: the helper may change it at any time.
    const std::uint64_t slotBytes = static_cast<const FrameHeader*>(base)->slotBytes;
    if (slotBytes == 0 || slotBytes > kMaxSlotBytes || slotBytes % kSlotAlignment != 0 ||
        size != kFrameHeaderBytes + slotBytes * kFrameSlots)
        return 0;
    return slotBytes;
}

// Memory the helper can neither shrink nor grow (a shrink would take the pages from under an
// image the window still shows), as a regular file's size; -1 for anything else.
off_t sealedSize(int fd)
{
    const int seals = ::fcntl(fd, F_GET_SEALS);
    struct stat info
    {
    };
    if (seals < 0 || (seals & kSeals) != kSeals || ::fstat(fd, &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_size <= off_t(kFrameHeaderBytes) ||
        std::uint64_t(info.st_size) > kFrameHeaderBytes + kMaxSlotBytes * kFrameSlots)
        return -1;
    return info.st_size;
}

} // namespace

VideoFrame FrameReader::frame(std::uint32_t generation, int slot, int width, int height, int stride,
                              int fd)
{
    if (fd >= 0) {
        const off_t size = sealedSize(fd);
        auto mapping = std::make_shared<Mapping>();
        if (size > 0) {
            mapping->size = static_cast<std::size_t>(size);
            mapping->base =
                ::mmap(nullptr, mapping->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
        ::close(fd);
        if (mapping->base == MAP_FAILED)
            return {};
        mapping->slotBytes = checkedSlotBytes(mapping->base, mapping->size);
        if (mapping->slotBytes == 0)
            return {};
        // Only the newest generation gets frames; older ones live on in their images.
        mappings_.clear();
        mappings_[generation] = std::move(mapping);
    }
    const auto found = mappings_.find(generation);
    if (found == mappings_.end() || slot < 0 || slot >= kFrameSlots || width <= 0 || height <= 0 ||
        width > kMaxFrameSide || height > kMaxFrameSide)
        return {};
    // Rows of whole pixels, each as long as the picture is wide, all inside the slot.
    const std::shared_ptr<Mapping>& mapping = found->second;
    const std::int64_t row = std::int64_t{width} * 4;
    if (stride < row || stride % 4 != 0 ||
        std::uint64_t(stride) * std::uint64_t(height) > mapping->slotBytes)
        return {};
    auto* data = static_cast<std::uint8_t*>(mapping->base) + kFrameHeaderBytes +
                 mapping->slotBytes * std::uint64_t(slot);
    // Held by the window until the frame's last copy goes; the mapping lives as long.
    std::shared_ptr<const void> owner(data, [mapping, slot](const void*) {
        headerAt(mapping->base)->heldByWindow[slot].store(0);
    });
    return {data, width, height, stride, std::move(owner)};
}

} // namespace mediahost
