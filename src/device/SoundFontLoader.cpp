#include "device/SoundFontLoader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace soundfont {
namespace {

// ---- The font, as the file has it, in compact tables ------------------------------------------

constexpr int kNoSample = -1;
constexpr std::size_t kMaxModulators = 64; // a voice's room for them
constexpr float kAttenuationScale = 0.4f;  // as the EMU hardware scales the file's value
constexpr unsigned kPadFrames = 46;        // the zero frames after each sample in the file

struct Generator
{
    std::uint8_t id;
    std::uint16_t amount; // as the file has it: signed but for instrument and sample numbers
};

struct Modulator
{
    std::uint8_t src1;
    std::uint8_t flags1;
    std::uint8_t src2;
    std::uint8_t flags2;
    std::uint16_t dest;
    std::int16_t amount;

    bool sameAs(const Modulator& o) const
    {
        return dest == o.dest && src1 == o.src1 && src2 == o.src2 && flags1 == o.flags1 &&
               flags2 == o.flags2;
    }
};

struct Range
{
    std::uint8_t keyLo = 0;
    std::uint8_t keyHi = 128;
    std::uint8_t velLo = 0;
    std::uint8_t velHi = 128;

    bool holds(int key, int vel) const
    {
        return keyLo <= key && key <= keyHi && velLo <= vel && vel <= velHi;
    }
};

// A preset's or an instrument's zone: its generators and modulators are slices of the font's
// own arrays. `link` is the instrument (preset zones) or sample (instrument zones), or none.
struct Zone
{
    Range range;
    std::uint32_t firstGen = 0;
    std::uint16_t gens = 0;
    std::uint16_t mods = 0;
    std::uint32_t firstMod = 0;
    std::int32_t link = kNoSample;
};

// The zones of a preset or instrument as FluidSynth plays them, last in the file first; the
// global zone apart.
struct Owner
{
    std::int32_t global = -1;
    std::uint32_t firstZone = 0;
    std::uint32_t zones = 0;
    bool broken = false; // an instrument naming a sample the file lacks
};

struct Preset
{
    Owner owner;
    std::uint16_t bank = 0;
    std::uint16_t num = 0;
    std::array<char, 21> name{};
};

struct SampleHeader
{
    std::uint32_t start = 0;
    std::uint32_t frames = 0; // with the padding after it, as FluidSynth reads it
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    std::uint32_t rate = 0;
    std::uint8_t rootKey = 0;
    std::int8_t fineTune = 0;
    bool usable = false; // neither in ROM nor with bad offsets
};

struct Font
{
    std::string path;
    const std::uint8_t* map = nullptr;
    std::size_t mapSize = 0;
    const std::uint8_t* samples = nullptr;   // smpl, 16-bit little-endian
    const std::uint8_t* samples24 = nullptr; // sm24, when the file has it
    std::uint32_t samples24Size = 0;
    std::vector<Preset> presets;
    std::vector<Owner> instruments;
    std::vector<Zone> zones; // presets' and instruments' alike
    std::vector<Generator> gens;
    std::vector<Modulator> mods;
    std::vector<SampleHeader> sampleHeaders;
};

std::uint16_t u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
bool isId(const std::uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

struct Chunk
{
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

// The generators FluidSynth takes from an instrument zone, and those it also takes from a
// preset zone.
bool instrumentMaySet(unsigned id)
{
    if (id > GEN_OVERRIDEROOTKEY)
        return false;
    switch (id) {
    case GEN_UNUSED1:
    case GEN_UNUSED2:
    case GEN_UNUSED3:
    case GEN_UNUSED4:
    case GEN_RESERVED1:
    case GEN_RESERVED2:
    case GEN_RESERVED3:
    case GEN_INSTRUMENT:
        return false;
    default:
        return true;
    }
}
bool presetMaySet(unsigned id)
{
    if (!instrumentMaySet(id))
        return false;
    switch (id) {
    case GEN_STARTADDROFS:
    case GEN_ENDADDROFS:
    case GEN_STARTLOOPADDROFS:
    case GEN_ENDLOOPADDROFS:
    case GEN_STARTADDRCOARSEOFS:
    case GEN_ENDADDRCOARSEOFS:
    case GEN_STARTLOOPADDRCOARSEOFS:
    case GEN_KEYNUM:
    case GEN_VELOCITY:
    case GEN_ENDLOOPADDRCOARSEOFS:
    case GEN_SAMPLEMODE:
    case GEN_EXCLUSIVECLASS:
    case GEN_OVERRIDEROOTKEY:
    case GEN_SAMPLEID:
        return false;
    default:
        return true;
    }
}

// A modulator source as the file codes it; false for a curve type there is none of.
bool source(std::uint16_t coded, std::uint8_t& src, std::uint8_t& flags)
{
    src = coded & 127;
    flags = (coded & (1 << 7)) ? FLUID_MOD_CC : FLUID_MOD_GC;
    flags |= (coded & (1 << 8)) ? FLUID_MOD_NEGATIVE : FLUID_MOD_POSITIVE;
    flags |= (coded & (1 << 9)) ? FLUID_MOD_BIPOLAR : FLUID_MOD_UNIPOLAR;
    static constexpr std::array<std::uint8_t, 4> kCurves = {FLUID_MOD_LINEAR, FLUID_MOD_CONCAVE,
                                                            FLUID_MOD_CONVEX, FLUID_MOD_SWITCH};
    const unsigned curve = (coded >> 10) & 63;
    if (curve >= kCurves.size())
        return false;
    flags |= kCurves[curve];
    return true;
}

bool validSource(std::uint8_t src, std::uint8_t flags)
{
    if (flags & FLUID_MOD_CC) {
        // Not the bank, data entry, (N)RPN or channel-mode controllers.
        return src != 0 && src != 32 && src != 6 && src != 38 && (src < 98 || src > 101) &&
               src < 120;
    }
    return src == FLUID_MOD_NONE || src == FLUID_MOD_VELOCITY || src == FLUID_MOD_KEY ||
           src == FLUID_MOD_KEYPRESSURE || src == FLUID_MOD_CHANNELPRESSURE ||
           src == FLUID_MOD_PITCHWHEEL || src == FLUID_MOD_PITCHWHEELSENS;
}

bool useful(const Modulator& m)
{
    const bool src1None = (m.flags1 & FLUID_MOD_CC) == 0 && m.src1 == FLUID_MOD_NONE;
    return validSource(m.src1, m.flags1) && !src1None && validSource(m.src2, m.flags2);
}

// Reads a zone's modulators (10-byte records) into the font's array, as FluidSynth keeps them:
// the useless and the duplicated (an identical one follows) dropped, 64 at most.
void readModulators(Font& font, Zone& zone, const std::uint8_t* records, std::uint32_t count,
                    std::vector<Modulator>& all)
{
    all.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* r = records + std::size_t(i) * 10;
        Modulator m{};
        m.amount = static_cast<std::int16_t>(u16(r + 4));
        if (!source(u16(r), m.src1, m.flags1))
            m.amount = 0;
        // No first source: its output is nought whatever the amount says.
        if ((m.flags1 & FLUID_MOD_CC) == 0 && m.src1 == FLUID_MOD_NONE)
            m.amount = 0;
        m.dest = u16(r + 2);
        if (!source(u16(r + 6), m.src2, m.flags2))
            m.amount = 0;
        // No second source counts as 1, never bipolar.
        if ((m.flags2 & FLUID_MOD_CC) == 0 && m.src2 == FLUID_MOD_NONE)
            m.flags2 &= ~FLUID_MOD_BIPOLAR;
        if (u16(r + 8) != 0) // only the linear transform is known
            m.amount = 0;
        all.push_back(m);
    }
    zone.firstMod = static_cast<std::uint32_t>(font.mods.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        bool keep = useful(all[i]);
        for (std::size_t j = i + 1; keep && j < all.size(); ++j)
            keep = !all[i].sameAs(all[j]);
        if (keep && zone.mods < kMaxModulators) {
            font.mods.push_back(all[i]);
            ++zone.mods;
        }
    }
}

// Reads a zone's generators (4-byte records) by FluidSynth's rules: the key range first or
// not at all, the velocity range only after it, nothing after the instrument (sample) that
// ends the zone, a repeated generator replacing the first, the ones not allowed at this level
// dropped. False when the zone names no instrument (sample): a global zone.
bool readGenerators(Font& font, Zone& zone, const std::uint8_t* records, std::uint32_t count,
                    bool preset)
{
    const unsigned last = preset ? GEN_INSTRUMENT : GEN_SAMPLEID;
    int level = 0;
    zone.firstGen = static_cast<std::uint32_t>(font.gens.size());
    for (std::uint32_t i = 0; i < count && level < 3; ++i) {
        const std::uint8_t* r = records + std::size_t(i) * 4;
        const unsigned id = u16(r);
        const std::uint16_t amount = u16(r + 2);
        if (id == GEN_KEYRANGE) {
            if (level == 0) {
                level = 1;
                zone.range.keyLo = r[2];
                zone.range.keyHi = r[3];
            }
        } else if (id == GEN_VELRANGE) {
            if (level <= 1) {
                level = 2;
                zone.range.velLo = r[2];
                zone.range.velHi = r[3];
            }
        } else if (id == last) {
            level = 3;
            zone.link = amount;
        } else {
            level = 2;
            if (preset ? presetMaySet(id) : instrumentMaySet(id)) {
                Generator* begin = font.gens.data() + zone.firstGen;
                Generator* end = begin + zone.gens;
                Generator* same =
                    std::find_if(begin, end, [id](const Generator& g) { return g.id == id; });
                if (same != end) {
                    same->amount = amount;
                } else {
                    font.gens.push_back({static_cast<std::uint8_t>(id), amount});
                    ++zone.gens;
                }
            }
        }
    }
    return level == 3;
}

struct Bag
{
    std::uint16_t gen;
    std::uint16_t mod;
};

// Reads the zones of each header of a phdr or inst chunk into the font. False when the indices
// run back or past the chunks they index.
bool readOwners(Font& font, const Chunk& headers, std::uint32_t headerSize, std::uint32_t bagOffset,
                const Chunk& bags, const Chunk& mods, const Chunk& gens, bool preset)
{
    const std::uint32_t count = headers.size / headerSize;
    if (count < 1 || bags.size % 4 != 0 || mods.size % 10 != 0 || gens.size % 4 != 0)
        return false;
    const std::uint32_t bagCount = bags.size / 4;
    const std::uint32_t modCount = mods.size / 10;
    const std::uint32_t genCount = gens.size / 4;
    std::vector<Zone> zones;
    std::vector<Modulator> scratch;
    auto bag = [&](std::uint32_t i) {
        const std::uint8_t* b = bags.data + std::size_t(i) * 4;
        return Bag{u16(b), u16(b + 2)};
    };
    for (std::uint32_t h = 0; h + 1 < count; ++h) {
        const std::uint8_t* header = headers.data + std::size_t(h) * headerSize;
        const std::uint32_t firstBag = u16(header + bagOffset);
        const std::uint32_t endBag = u16(header + headerSize + bagOffset);
        if (endBag < firstBag || endBag >= bagCount)
            return false;
        Owner owner;
        zones.clear();
        for (std::uint32_t z = firstBag; z < endBag; ++z) {
            const Bag from = bag(z);
            const Bag to = bag(z + 1);
            if (to.gen < from.gen || to.mod < from.mod || to.gen > genCount || to.mod > modCount)
                return false;
            Zone zone;
            const bool linked = readGenerators(font, zone, gens.data + std::size_t(from.gen) * 4,
                                               to.gen - from.gen, preset);
            readModulators(font, zone, mods.data + std::size_t(from.mod) * 10, to.mod - from.mod,
                           scratch);
            if (linked) {
                zones.push_back(zone);
            } else if (z == firstBag) {
                owner.global = static_cast<std::int32_t>(font.zones.size());
                font.zones.push_back(zone);
            }
            // A zone naming nothing after the first is dropped.
        }
        owner.firstZone = static_cast<std::uint32_t>(font.zones.size());
        owner.zones = static_cast<std::uint32_t>(zones.size());
        font.zones.insert(font.zones.end(), zones.rbegin(), zones.rend());
        if (preset) {
            Preset p;
            p.owner = owner;
            p.num = u16(header + 20);
            p.bank = u16(header + 22);
            std::memcpy(p.name.data(), header, 20);
            font.presets.push_back(p);
        } else {
            font.instruments.push_back(owner);
        }
    }
    return true;
}

// Sample headers by FluidSynth's checks; the frames include the padding it reads after each.
void readSampleHeaders(Font& font, const Chunk& shdr, std::uint32_t smplBytes,
                       std::size_t smplOffset)
{
    const std::uint32_t count = shdr.size / 46;
    const std::uint32_t words = smplBytes / 2;
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        const std::uint8_t* r = shdr.data + std::size_t(i) * 46;
        SampleHeader s;
        s.start = u32(r + 20);
        const std::uint32_t fileEnd = u32(r + 24);
        const std::uint32_t end = fileEnd > 0 ? fileEnd - 1 : 0; // its last frame
        s.loopStart = u32(r + 28);
        s.loopEnd = u32(r + 32);
        s.rate = u32(r + 36);
        s.rootKey = r[40];
        s.fineTune = static_cast<std::int8_t>(r[41]);
        const std::uint16_t type = u16(r + 44);
        constexpr std::uint16_t kKnown = FLUID_SAMPLETYPE_MONO | FLUID_SAMPLETYPE_RIGHT |
                                         FLUID_SAMPLETYPE_LEFT | FLUID_SAMPLETYPE_LINKED |
                                         FLUID_SAMPLETYPE_ROM;
        s.usable = (type & FLUID_SAMPLETYPE_ROM) == 0 && (type & ~kKnown) == 0 &&
                   smplBytes % 2 == 0 && end <= words && s.start < end;
        if (s.usable) {
            std::uint32_t last = end + kPadFrames;
            if (last >= words)
                last = words;
            // FluidSynth reads up to the frame just past the chunk when the padding is
            // missing; so does this, within the file.
            if (smplOffset + (std::size_t(last) + 1) * 2 > font.mapSize)
                last = words - 1;
            s.frames = last - s.start + 1;
        }
        font.sampleHeaders.push_back(s);
    }
}

// The chunks of the RIFF form the loader reads.
struct Chunks
{
    unsigned major = 0;
    unsigned minor = 0;
    Chunk smpl;
    Chunk sm24;
    std::size_t smplOffset = 0;
    std::array<Chunk, 9> pdta{}; // phdr pbag pmod pgen inst ibag imod igen shdr
};

// One chunk of a LIST: where it goes in `c`.
void take(Chunks& c, const std::uint8_t* type, const std::uint8_t* id, const Chunk& chunk,
          std::size_t offset)
{
    static constexpr std::array<const char*, 9> kPdta = {"phdr", "pbag", "pmod", "pgen", "inst",
                                                         "ibag", "imod", "igen", "shdr"};
    if (isId(type, "INFO") && isId(id, "ifil") && chunk.size >= 4) {
        c.major = u16(chunk.data);
        c.minor = u16(chunk.data + 2);
    } else if (isId(type, "sdta") && isId(id, "smpl")) {
        c.smpl = chunk;
        c.smplOffset = offset;
    } else if (isId(type, "sdta") && isId(id, "sm24")) {
        c.sm24 = chunk;
    } else if (isId(type, "pdta")) {
        for (std::size_t i = 0; i < kPdta.size(); ++i) {
            if (isId(id, kPdta[i]))
                c.pdta[i] = chunk;
        }
    }
}

// Walks the RIFF form; false when it is not one or a chunk runs past its list.
bool findChunks(const Font& font, Chunks& c)
{
    const std::uint8_t* p = font.map;
    if (font.mapSize < 12 || !isId(p, "RIFF") || !isId(p + 8, "sfbk"))
        return false;
    const std::size_t formEnd = std::min<std::size_t>(font.mapSize, std::size_t(u32(p + 4)) + 8);
    for (std::size_t at = 12; at + 12 <= formEnd;) {
        const std::uint32_t listSize = u32(p + at + 4);
        const std::size_t listEnd = std::min(formEnd, at + 8 + std::size_t(listSize));
        for (std::size_t sub = at + 12; isId(p + at, "LIST") && sub + 8 <= listEnd;) {
            const std::uint32_t subSize = u32(p + sub + 4);
            if (sub + 8 + std::size_t(subSize) > listEnd)
                return false;
            take(c, p + at + 8, p + sub, Chunk{p + sub + 8, subSize}, sub + 8);
            sub += 8 + subSize + (subSize & 1);
        }
        at = listEnd + (listSize & 1);
    }
    return true;
}

// False when a preset names an instrument the file lacks, or one that names a sample it lacks:
// FluidSynth's loader then fails on the whole font.
bool linksHold(Font& font)
{
    const auto sampleCount = static_cast<std::int32_t>(font.sampleHeaders.size());
    const auto instrumentCount = static_cast<std::int32_t>(font.instruments.size());
    for (Owner& inst : font.instruments) {
        for (std::uint32_t z = 0; z < inst.zones; ++z)
            inst.broken = inst.broken || font.zones[inst.firstZone + z].link >= sampleCount;
    }
    for (const Preset& preset : font.presets) {
        for (std::uint32_t z = 0; z < preset.owner.zones; ++z) {
            const std::int32_t inst = font.zones[preset.owner.firstZone + z].link;
            if (inst >= instrumentCount || font.instruments[std::size_t(inst)].broken)
                return false;
        }
    }
    return true;
}

// An instrument whose first zone plays no usable sample takes that zone as its global one.
void findGlobalZones(Font& font)
{
    for (Owner& inst : font.instruments) {
        if (inst.global >= 0 || inst.zones == 0)
            continue;
        const std::uint32_t first = inst.firstZone + inst.zones - 1; // stored last
        const std::int32_t sample = font.zones[first].link;
        if (sample == kNoSample || !font.sampleHeaders[std::size_t(sample)].usable) {
            inst.global = static_cast<std::int32_t>(first);
            --inst.zones;
        }
    }
}

// False for anything but an SF2 font ours can play.
bool parse(Font& font)
{
    Chunks c;
    if (!findChunks(font, c) || c.major != 2 || c.smpl.data == nullptr)
        return false; // SF3's compressed samples are FluidSynth's own loader's to read
    const auto& pdta = c.pdta;
    for (const Chunk& chunk : pdta) {
        if (chunk.data == nullptr)
            return false;
    }
    if (pdta[0].size % 38 != 0 || pdta[4].size % 22 != 0 || pdta[8].size % 46 != 0)
        return false;
    font.samples = c.smpl.data;
    // The 24-bit part only from 2.04 on and when it is half the 16-bit part, rounded up.
    const std::uint32_t half = c.smpl.size / 2 + (c.smpl.size / 2) % 2;
    if (c.minor >= 4 && c.sm24.data != nullptr && c.sm24.size == half) {
        font.samples24 = c.sm24.data;
        font.samples24Size = c.sm24.size;
    }
    // Room for all the file has, so that the tables are not moved while they grow.
    font.zones.reserve(pdta[1].size / 4 + pdta[5].size / 4);
    font.gens.reserve(pdta[3].size / 4 + pdta[7].size / 4);
    font.mods.reserve(pdta[2].size / 10 + pdta[6].size / 10);
    font.sampleHeaders.reserve(pdta[8].size / 46);
    readSampleHeaders(font, pdta[8], c.smpl.size, c.smplOffset);
    if (!readOwners(font, pdta[4], 22, 20, pdta[5], pdta[6], pdta[7], false) ||
        !readOwners(font, pdta[0], 38, 24, pdta[1], pdta[2], pdta[3], true) || !linksHold(font))
        return false;
    findGlobalZones(font);
    return true;
}

std::unique_ptr<Font> openFont(const char* path)
{
    if constexpr (std::endian::native != std::endian::little)
        return nullptr; // the samples are used as mapped: 16-bit little-endian
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st
    {
    };
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size > 12)
        map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    auto font = std::make_unique<Font>();
    font->path = path;
    font->map = static_cast<const std::uint8_t*>(map);
    font->mapSize = std::size_t(st.st_size);
    if (!parse(*font)) {
        ::munmap(map, font->mapSize);
        return nullptr;
    }
    // The tables are read; only the samples are wanted from the file now, and only as played.
    ::madvise(map, font->mapSize, MADV_DONTNEED);
    return font;
}

// The fonts read in this run, kept for it: the synthesiser made for a second file opened at
// the same time takes its font from here too.
std::mutex fontsLock;
std::vector<Font*>& fonts()
{
    static auto* const all = new std::vector<Font*>;
    return *all;
}

const Font* fontFor(const char* path)
{
    const std::lock_guard lock(fontsLock);
    for (const Font* font : fonts()) {
        if (font->path == path)
            return font;
    }
    std::unique_ptr<Font> font = openFont(path);
    if (!font)
        return nullptr;
    fonts().push_back(font.get());
    return font.release();
}

// ---- The font in one synthesiser ---------------------------------------------------------------

struct Loaded;

struct PresetData
{
    Loaded* loaded;
    std::uint32_t index;
};

// What one synthesiser has of a font: presets and samples made as they are first asked for.
struct Loaded
{
    const Api* api = nullptr;
    const Font* font = nullptr;
    fluid_sfont_t* sfont = nullptr;
    std::vector<fluid_preset_t*> presets;
    std::vector<PresetData> presetData;
    std::vector<fluid_sample_t*> samples;
    std::vector<fluid_mod_t*> mods;
    std::size_t iteration = 0;
};

fluid_sample_t* sampleFor(Loaded& l, std::int32_t index)
{
    if (index == kNoSample || !l.font->sampleHeaders[index].usable)
        return nullptr;
    if (fluid_sample_t* made = l.samples[index])
        return made;
    const SampleHeader& h = l.font->sampleHeaders[index];
    const Api& api = *l.api;
    fluid_sample_t* sample = api.new_fluid_sample();
    if (sample == nullptr)
        return nullptr;
    // The data stays where it is mapped, FluidSynth reads it there.
    auto* data = reinterpret_cast<short*>(const_cast<std::uint8_t*>(l.font->samples)) + h.start;
    // The 24-bit part only where the chunk holds every frame the sample reads.
    const bool low =
        l.font->samples24 != nullptr && std::size_t(h.start) + h.frames <= l.font->samples24Size;
    char* data24 =
        low ? reinterpret_cast<char*>(const_cast<std::uint8_t*>(l.font->samples24)) + h.start
            : nullptr;
    if (api.fluid_sample_set_sound_data(sample, data, data24, h.frames, h.rate, 0) != FLUID_OK) {
        api.delete_fluid_sample(sample);
        return nullptr;
    }
    // The loop within the sample, as FluidSynth mends it: reversed ends swapped, an end
    // outside the sample moved to its bounds.
    std::uint32_t loopStart = h.loopStart - h.start;
    std::uint32_t loopEnd = h.loopEnd - h.start;
    if (loopStart > loopEnd)
        std::swap(loopStart, loopEnd);
    if (loopStart > h.frames)
        loopStart = 0;
    if (loopEnd > h.frames)
        loopEnd = h.frames;
    api.fluid_sample_set_loop(sample, loopStart, loopEnd);
    api.fluid_sample_set_pitch(sample, h.rootKey, h.fineTune);
    api.fluid_voice_optimize_sample(sample);
    l.samples[index] = sample;
    return sample;
}

// The samples of a preset, made when a channel first selects it.
void makeSamples(Loaded& l, const Preset& preset)
{
    const Font& font = *l.font;
    for (std::uint32_t pz = 0; pz < preset.owner.zones; ++pz) {
        const Owner& inst = font.instruments[font.zones[preset.owner.firstZone + pz].link];
        for (std::uint32_t iz = 0; iz < inst.zones; ++iz)
            sampleFor(l, font.zones[inst.firstZone + iz].link);
    }
}

void addModulators(const Loaded& l, fluid_voice_t* voice, const Zone* global, const Zone& local,
                   int mode)
{
    const Api& api = *l.api;
    const std::vector<Modulator>& mods = l.font->mods;
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < local.mods; ++i, ++count) {
        if (mode == FLUID_VOICE_OVERWRITE || mods[local.firstMod + i].amount != 0)
            api.fluid_voice_add_mod(voice, l.mods[local.firstMod + i], mode);
    }
    if (global == nullptr)
        return;
    // The zone's own replace the global zone's identical ones.
    for (std::uint32_t g = 0; g < global->mods && count < kMaxModulators; ++g) {
        const Modulator& m = mods[global->firstMod + g];
        bool replaced = false;
        for (std::uint32_t i = 0; i < local.mods && !replaced; ++i)
            replaced = m.sameAs(mods[local.firstMod + i]);
        if (replaced)
            continue;
        ++count;
        if (mode == FLUID_VOICE_OVERWRITE || m.amount != 0)
            api.fluid_voice_add_mod(voice, l.mods[global->firstMod + g], mode);
    }
}

// A zone's generators over its owner's global zone's: each one's value and whether either
// zone sets it.
struct Generators
{
    std::array<float, GEN_LAST> value{};
    std::array<bool, GEN_LAST> set{};

    void take(const Font& font, const Zone& zone)
    {
        for (std::uint32_t i = 0; i < zone.gens; ++i) {
            const Generator& g = font.gens[zone.firstGen + i];
            const auto amount = static_cast<std::int16_t>(g.amount);
            value[g.id] = g.id == GEN_ATTENUATION
                              ? static_cast<float>(double(amount) * double(kAttenuationScale))
                              : static_cast<float>(amount);
            set[g.id] = true;
        }
    }
};

const Api* api = nullptr; // set once, before the first synthesiser takes our loader

// A zone's generators over its global zone's, given to the voice by `give`, then its
// modulators in `mode`.
void applyZone(const Loaded& l, fluid_voice_t* voice, const Zone* global, const Zone& zone,
               decltype(&::fluid_voice_gen_set) give, int mode)
{
    Generators gens;
    if (global != nullptr)
        gens.take(*l.font, *global);
    gens.take(*l.font, zone);
    for (int g = 0; g < GEN_LAST; ++g) {
        if (gens.set[std::size_t(g)])
            give(voice, g, gens.value[std::size_t(g)]);
    }
    addModulators(l, voice, global, zone, mode);
}

// One voice: the instrument's generators as they are, the preset's added to them.
void setUp(const Loaded& l, fluid_voice_t* voice, const Zone* presetGlobal, const Zone& pz,
           const Zone* instGlobal, const Zone& iz)
{
    applyZone(l, voice, instGlobal, iz, api->fluid_voice_gen_set, FLUID_VOICE_OVERWRITE);
    applyZone(l, voice, presetGlobal, pz, api->fluid_voice_gen_incr, FLUID_VOICE_ADD);
}

// A note: a voice for each instrument zone in range of each preset zone in range.
int noteOn(fluid_preset_t* fp, fluid_synth_t* synth, int chan, int key, int vel)
{
    const auto* pd = static_cast<const PresetData*>(api->fluid_preset_get_data(fp));
    const Loaded& l = *pd->loaded;
    const Font& font = *l.font;
    const Preset& preset = font.presets[pd->index];
    const Zone* presetGlobal =
        preset.owner.global >= 0 ? &font.zones[std::size_t(preset.owner.global)] : nullptr;
    for (std::uint32_t p = 0; p < preset.owner.zones; ++p) {
        const Zone& pz = font.zones[preset.owner.firstZone + p];
        if (!pz.range.holds(key, vel))
            continue;
        const Owner& inst = font.instruments[std::size_t(pz.link)];
        const Zone* instGlobal = inst.global >= 0 ? &font.zones[std::size_t(inst.global)] : nullptr;
        for (std::uint32_t i = 0; i < inst.zones; ++i) {
            const Zone& iz = font.zones[inst.firstZone + i];
            // No sample: not usable, or not made for want of memory.
            fluid_sample_t* sample = l.samples[std::size_t(iz.link)];
            if (!iz.range.holds(key, vel) || sample == nullptr)
                continue;
            fluid_voice_t* voice = api->fluid_synth_alloc_voice(synth, sample, chan, key, vel);
            if (voice == nullptr)
                return FLUID_FAILED;
            setUp(l, voice, presetGlobal, pz, instGlobal, iz);
            api->fluid_synth_start_voice(synth, voice);
        }
    }
    return FLUID_OK;
}

const PresetData& dataOf(fluid_preset_t* fp)
{
    return *static_cast<const PresetData*>(api->fluid_preset_get_data(fp));
}

const char* presetName(fluid_preset_t* fp)
{
    const PresetData& pd = dataOf(fp);
    return pd.loaded->font->presets[pd.index].name.data();
}
int presetBank(fluid_preset_t* fp)
{
    const PresetData& pd = dataOf(fp);
    return pd.loaded->font->presets[pd.index].bank;
}
int presetNum(fluid_preset_t* fp)
{
    const PresetData& pd = dataOf(fp);
    return pd.loaded->font->presets[pd.index].num;
}
void presetFree(fluid_preset_t*)
{
    // The font's own, freed with it.
}

Loaded& loadedOf(fluid_sfont_t* sfont)
{
    return *static_cast<Loaded*>(api->fluid_sfont_get_data(sfont));
}

fluid_preset_t* presetAt(Loaded& l, std::size_t index)
{
    if (fluid_preset_t* made = l.presets[index])
        return made;
    fluid_preset_t* preset =
        api->new_fluid_preset(l.sfont, presetName, presetBank, presetNum, noteOn, presetFree);
    if (preset == nullptr)
        return nullptr;
    api->fluid_preset_set_data(preset, &l.presetData[index]);
    makeSamples(l, l.font->presets[index]);
    l.presets[index] = preset;
    return preset;
}

const char* fontName(fluid_sfont_t* sfont)
{
    return loadedOf(sfont).font->path.c_str();
}

// A program change, or a reset's: the preset, and its samples made if this is the first time.
fluid_preset_t* fontPreset(fluid_sfont_t* sfont, int bank, int num)
{
    Loaded& l = loadedOf(sfont);
    const std::vector<Preset>& presets = l.font->presets;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (presets[i].bank == bank && presets[i].num == num)
            return presetAt(l, i);
    }
    return nullptr;
}

void fontIterationStart(fluid_sfont_t* sfont)
{
    loadedOf(sfont).iteration = 0;
}
fluid_preset_t* fontIterationNext(fluid_sfont_t* sfont)
{
    Loaded& l = loadedOf(sfont);
    return l.iteration < l.presets.size() ? presetAt(l, l.iteration++) : nullptr;
}

int fontFree(fluid_sfont_t* sfont)
{
    auto* l = &loadedOf(sfont);
    for (fluid_preset_t* preset : l->presets) {
        if (preset != nullptr)
            api->delete_fluid_preset(preset);
    }
    for (fluid_sample_t* sample : l->samples) {
        if (sample != nullptr)
            api->delete_fluid_sample(sample);
    }
    for (fluid_mod_t* mod : l->mods)
        api->delete_fluid_mod(mod);
    api->delete_fluid_sfont(sfont);
    delete l;
    return FLUID_OK;
}

fluid_sfont_t* loadFont(fluid_sfloader_t*, const char* filename)
{
    const Font* font = fontFor(filename);
    if (font == nullptr)
        return nullptr; // FluidSynth's own loader tries it next
    auto l = std::make_unique<Loaded>();
    l->api = api;
    l->font = font;
    l->presets.assign(font->presets.size(), nullptr);
    l->presetData.resize(font->presets.size());
    for (std::size_t i = 0; i < font->presets.size(); ++i)
        l->presetData[i] = {l.get(), static_cast<std::uint32_t>(i)};
    l->samples.assign(font->sampleHeaders.size(), nullptr);
    l->mods.reserve(font->mods.size());
    for (const Modulator& m : font->mods) {
        fluid_mod_t* mod = api->new_fluid_mod();
        if (mod == nullptr) {
            for (fluid_mod_t* made : l->mods)
                api->delete_fluid_mod(made);
            return nullptr;
        }
        api->fluid_mod_set_source1(mod, m.src1, m.flags1);
        api->fluid_mod_set_source2(mod, m.src2, m.flags2);
        api->fluid_mod_set_dest(mod, m.dest);
        api->fluid_mod_set_amount(mod, m.amount);
        l->mods.push_back(mod);
    }
    l->sfont =
        api->new_fluid_sfont(fontName, fontPreset, fontIterationStart, fontIterationNext, fontFree);
    if (l->sfont == nullptr) {
        for (fluid_mod_t* made : l->mods)
            api->delete_fluid_mod(made);
        return nullptr;
    }
    api->fluid_sfont_set_data(l->sfont, l.get());
    return l.release()->sfont; // freed by fontFree
}

void loaderFree(fluid_sfloader_t* loader)
{
    api->delete_fluid_sfloader(loader);
}

template <typename Function> bool find(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

} // namespace

bool lookUp(void* library, Api& a)
{
    return find(library, "new_fluid_sfloader", a.new_fluid_sfloader) &&
           find(library, "delete_fluid_sfloader", a.delete_fluid_sfloader) &&
           find(library, "fluid_sfloader_set_data", a.fluid_sfloader_set_data) &&
           find(library, "fluid_sfloader_get_data", a.fluid_sfloader_get_data) &&
           find(library, "new_fluid_sfont", a.new_fluid_sfont) &&
           find(library, "delete_fluid_sfont", a.delete_fluid_sfont) &&
           find(library, "fluid_sfont_set_data", a.fluid_sfont_set_data) &&
           find(library, "fluid_sfont_get_data", a.fluid_sfont_get_data) &&
           find(library, "new_fluid_preset", a.new_fluid_preset) &&
           find(library, "delete_fluid_preset", a.delete_fluid_preset) &&
           find(library, "fluid_preset_set_data", a.fluid_preset_set_data) &&
           find(library, "fluid_preset_get_data", a.fluid_preset_get_data) &&
           find(library, "new_fluid_sample", a.new_fluid_sample) &&
           find(library, "delete_fluid_sample", a.delete_fluid_sample) &&
           find(library, "fluid_sample_set_sound_data", a.fluid_sample_set_sound_data) &&
           find(library, "fluid_sample_set_loop", a.fluid_sample_set_loop) &&
           find(library, "fluid_sample_set_pitch", a.fluid_sample_set_pitch) &&
           find(library, "fluid_voice_optimize_sample", a.fluid_voice_optimize_sample) &&
           find(library, "new_fluid_mod", a.new_fluid_mod) &&
           find(library, "delete_fluid_mod", a.delete_fluid_mod) &&
           find(library, "fluid_mod_set_source1", a.fluid_mod_set_source1) &&
           find(library, "fluid_mod_set_source2", a.fluid_mod_set_source2) &&
           find(library, "fluid_mod_set_dest", a.fluid_mod_set_dest) &&
           find(library, "fluid_mod_set_amount", a.fluid_mod_set_amount) &&
           find(library, "fluid_synth_alloc_voice", a.fluid_synth_alloc_voice) &&
           find(library, "fluid_synth_start_voice", a.fluid_synth_start_voice) &&
           find(library, "fluid_voice_gen_set", a.fluid_voice_gen_set) &&
           find(library, "fluid_voice_gen_incr", a.fluid_voice_gen_incr) &&
           find(library, "fluid_voice_add_mod", a.fluid_voice_add_mod) &&
           find(library, "fluid_synth_add_sfloader", a.fluid_synth_add_sfloader);
}

void addTo(fluid_synth_t* synth, const Api& a)
{
    api = &a;
    fluid_sfloader_t* loader = a.new_fluid_sfloader(loadFont, loaderFree);
    if (loader != nullptr)
        a.fluid_synth_add_sfloader(synth, loader);
}

void letSamplesGo()
{
    const std::lock_guard lock(fontsLock);
    for (const Font* font : fonts())
        ::madvise(const_cast<std::uint8_t*>(font->map), font->mapSize, MADV_DONTNEED);
}

} // namespace soundfont
