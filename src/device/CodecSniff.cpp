#include "device/CodecSniff.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <unistd.h>

namespace mediahost::sniff {
namespace {

using Bytes = std::span<const unsigned char>;

// An AVI's stream headers (its hdrl list) come first, within a few KB; the rest is samples.
constexpr std::size_t kHead = std::size_t{32} * 1024;

std::uint32_t le32(Bytes data, std::size_t at)
{
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
           static_cast<std::uint32_t>(data[at + 2]) << 16 |
           static_cast<std::uint32_t>(data[at + 3]) << 24;
}

constexpr std::uint32_t fourcc(const char* name)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

// Writers spell the same codec in either case ("MJPG", "mjpg").
constexpr std::uint32_t upper(std::uint32_t code)
{
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        std::uint32_t c = (code >> shift) & 0xffu;
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        result |= c << shift;
    }
    return result;
}

// The pictures the first plug-ins show: JPEG (jpegdec), and the raw ones the AVI demuxer hands
// on as they are.
bool firstPluginsShow(std::uint32_t compression)
{
    if (compression == 0 || compression == 3) // uncompressed and bit-field RGB
        return true;
    static constexpr const char* shown[] = {"RGB ", "DIB ", "RAW ", "I420", "IYUV", "YV12",
                                            "YUY2", "YUNV", "UYVY", "Y800", "Y8  ", "GREY",
                                            "MJPG", "JPEG", "AVRN", "IJPG", "DMB1"};
    const std::uint32_t code = upper(compression);
    return std::any_of(std::begin(shown), std::end(shown),
                       [code](const char* name) { return fourcc(name) == code; });
}

// The sounds they play: PCM, IEEE float, A-law, mu-law, Microsoft and IMA ADPCM, and the
// extensible format (PCM in practice).
bool firstPluginsPlay(std::uint32_t tag)
{
    static constexpr std::array played = {0x0001u, 0x0002u, 0x0003u, 0x0006u,
                                          0x0007u, 0x0011u, 0xfffeu};
    return std::find(played.begin(), played.end(), tag) != played.end();
}

// Calls visit(id, body) for each RIFF chunk in data, the last one cut where data ends; stops
// when visit returns false.
template <typename Visit> void forEachChunk(Bytes data, Visit visit)
{
    std::size_t at = 0;
    while (data.size() - at >= 8) {
        const std::uint32_t id = le32(data, at);
        const std::size_t size = le32(data, at + 4);
        const std::size_t begin = at + 8;
        const std::size_t available = data.size() - begin;
        if (!visit(id, data.subspan(begin, std::min(size, available))) || size >= available)
            return;
        at = begin + size + (size & 1); // chunks are padded to an even length
    }
}

bool isList(std::uint32_t id, Bytes body, std::uint32_t type)
{
    return id == fourcc("LIST") && body.size() >= 4 && le32(body, 0) == type;
}

// One stream's list (strl): its header says what kind of stream it is, its format the codec.
bool streamWantsLibav(Bytes list)
{
    std::uint32_t kind = 0;
    std::uint32_t handler = 0;
    Bytes format;
    forEachChunk(list, [&](std::uint32_t id, Bytes body) {
        if (id == fourcc("strh") && body.size() >= 8) {
            kind = le32(body, 0);
            handler = le32(body, 4);
        } else if (id == fourcc("strf")) {
            format = body;
        }
        return true;
    });
    if (kind == fourcc("vids"))
        // BITMAPINFOHEADER's compression; the header's handler when the format is cut off.
        return !firstPluginsShow(format.size() >= 20 ? le32(format, 16) : handler);
    if (kind == fourcc("auds") && format.size() >= 2) // WAVEFORMATEX's format tag
        return !firstPluginsPlay(static_cast<std::uint32_t>(format[0]) |
                                 static_cast<std::uint32_t>(format[1]) << 8);
    return false; // subtitles and the like: playbin does without them
}

} // namespace

bool wantsLibav(Bytes head)
{
    if (head.size() < 12 || le32(head, 0) != fourcc("RIFF") || le32(head, 8) != fourcc("AVI "))
        return false;
    bool wanted = false;
    forEachChunk(head.subspan(12), [&](std::uint32_t id, Bytes body) {
        if (isList(id, body, fourcc("movi")))
            return false; // the samples: the headers are behind
        if (!isList(id, body, fourcc("hdrl")))
            return true;
        forEachChunk(body.subspan(4), [&](std::uint32_t inner, Bytes stream) {
            if (isList(inner, stream, fourcc("strl")))
                wanted = streamWantsLibav(stream.subspan(4));
            return !wanted;
        });
        return false;
    });
    return wanted;
}

bool wantsLibav(int fd)
{
    std::array<unsigned char, kHead> head{};
    std::size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t got =
            ::pread(fd, head.data() + filled, head.size() - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    return wantsLibav(Bytes(head.data(), filled));
}

} // namespace mediahost::sniff
