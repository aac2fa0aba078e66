#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A video picture: rows of 32-bit pixels, 0xffRRGGBB in the machine's byte order (what Qt calls
// RGB32; BGRx in memory on a little-endian machine), square pixels. Copies share the bytes; the
// owner keeps them alive and is released with the last copy, so that a frame can lie where
// someone else put it (a slot of shared memory) and travel on without being copied. Whoever
// made the frame fills it before passing it on; after that it is only read.
class VideoFrame
{
public:
    enum class Format : std::uint8_t
    {
        Rgb32
    };

    VideoFrame() = default;
    // bits: the first row, stride bytes apart; owner: what keeps them (null for memory that
    // outlives every copy).
    VideoFrame(std::uint8_t* bits, int width, int height, std::ptrdiff_t stride,
               std::shared_ptr<const void> owner)
        : owner_(std::move(owner)), bits_(bits), width_(width), height_(height), stride_(stride)
    {
    }

    // A frame in memory of its own, its rows packed; null for a size without pixels.
    static VideoFrame allocate(int width, int height)
    {
        if (width <= 0 || height <= 0)
            return {};
        const std::ptrdiff_t stride = std::ptrdiff_t{width} * 4;
        std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[std::size_t(stride) * height]);
        std::uint8_t* bits = bytes.get();
        return {bits, width, height, stride, std::move(bytes)};
    }

    bool isNull() const { return bits_ == nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::ptrdiff_t stride() const { return stride_; }
    Format format() const { return Format::Rgb32; }

    std::uint8_t* bits() const { return bits_; }
    std::uint32_t* row(int y) const
    {
        return reinterpret_cast<std::uint32_t*>(bits_ + stride_ * y);
    }

private:
    std::shared_ptr<const void> owner_;
    std::uint8_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::ptrdiff_t stride_ = 0;
};
