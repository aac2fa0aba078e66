/*
 * Damages the bytes of a media file at random, yet repeatably: every draw comes from the Random
 * passed in, so equal input and state give equal output and log. mutate() applies one to three
 * edits picked by weight. Some work on bare bytes, others on the chunks that chunksOf() finds in
 * RIFF or MIDI data. An edit that needs a chunk and finds none hands over to a byte-level one,
 * which then writes the log entry. Chunk offsets go stale as soon as bytes move, so each chunk
 * edit lists the chunks afresh.
 */
#include "Mutator.h"

#include <QStringList>
#include <algorithm>

namespace mediafuzz {

// The state is a plain counter, and only a copy of it is mixed. As the step is odd, the counter
// passes through all 64-bit values before it repeats, so any seed will do, zero included.
std::uint64_t Random::next()
{
    // splitmix64
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint64_t Random::below(std::uint64_t bound)
{
    // The result lies in 0 to bound - 1. A bound of 0 gives 0 without a division and without
    // advancing the state.
    return bound == 0 ? 0 : next() % bound;
}

namespace {

// Needs four bytes at the given place; callers make sure of that through isFourCC(). The bytes 00
// 00 01 02 read as 258 in a MIDI file, high byte first, and as 0x02010000 otherwise.
std::uint32_t readSize(const QByteArray& data, qsizetype at, Container container)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // Where char is signed, a byte such as 0x80 would widen to a negative number and fill the
        // upper bits of the sum.
        const auto b = static_cast<std::uint8_t>(data[at + i]);
        if (container == Container::Smf)
            value = (value << 8) | b;
        else
            value |= static_cast<std::uint32_t>(b) << (8 * i);
    }
    return value;
}

// Writes the low bytes of value and drops the rest, so 0x100000000 in four bytes becomes 0. A
// field that runs over the end is written in part, and the array never grows.
void writeField(QByteArray& data, qsizetype at, std::uint64_t value, int bytes, bool bigEndian)
{
    for (int i = 0; i < bytes && at + i < data.size(); ++i) {
        const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        data[at + i] = static_cast<char>((value >> shift) & 0xff);
    }
}

bool isFourCC(const QByteArray& data, qsizetype at)
{
    // Asks for eight bytes and not four, so a true answer also means that the size after the name
    // can be read.
    if (at + 8 > data.size())
        return false;
    for (int i = 0; i < 4; ++i) {
        const char c = data[at + i];
        // Bytes from 0x80 up are refused whether char is signed or not: they are either negative
        // or above 0x7e.
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// Lists chunks depth first, a parent ahead of its children, with parent as an index into out (-1
// at the top). Sizes are stored as declared, even when they run past the data.
void riffChunks(const QByteArray& data, qsizetype from, qsizetype to, int depth, int parent,
                std::vector<Chunk>& out)
{
    qsizetype at = from;
    // The limit of 4096 holds for the whole list, as the recursion shares out. Each round moves on
    // by at least 8 bytes, so a size of 0 cannot stall the loop.
    while (at + 8 <= to && isFourCC(data, at) && out.size() < 4096) {
        Chunk chunk{at, data.mid(at, 4), readSize(data, at + 4, Container::Riff), depth, parent};
        out.push_back(chunk);
        const int self = static_cast<int>(out.size()) - 1;
        // Children may not reach past their parent's range, whatever size the chunk declares.
        const qsizetype end = std::min<qsizetype>(to, at + 8 + qsizetype(chunk.size));
        // The children start after the name, the size and a four-byte type: at + 12. The depth
        // limit keeps nested lists from recursing without bound.
        if ((chunk.id == "RIFF" || chunk.id == "LIST") && depth < 8)
            riffChunks(data, at + 12, end, depth + 1, self, out);
        // RIFF pads odd chunks to an even length: one at 0 with size 5 is followed by the next at
        // 14.
        at = at + 8 + qsizetype(chunk.size) + (chunk.size & 1);
    }
}

// Values on both sides of the points where 8-, 16- and 32-bit numbers change sign or overflow.
const std::vector<std::uint64_t> kBoundaries32 = {
    0,     1,      2,      3,      4,       7,          8,          0x7f,       0x80,      0xff,
    0x100, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
const std::vector<std::uint64_t> kBoundaries16 = {0,     1,      2,      0x7f,   0x80,  0xff,
                                                  0x100, 0x7fff, 0x8000, 0xfffe, 0xffff};
const std::vector<std::uint8_t> kBytes = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, 0x40, 0x20};
// Status bytes a MIDI track may (or must not) hold: channel messages, sysex, meta, and the
// real-time ones.
const std::vector<std::uint8_t> kStatus = {0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0,
                                           0xf0, 0xf1, 0xf2, 0xf3, 0xf6, 0xf7, 0xf8,
                                           0xfa, 0xfb, 0xfc, 0xfe, 0xff};

using Edit = void (*)(QByteArray&, Random&, QStringList&, Container);

// The count is the number of draws. Two of them can hit the same bit and cancel out.
void flipBits(QByteArray& data, Random& random, QStringList& log, Container)
{
    const int count = 1 + static_cast<int>(random.below(8));
    for (int i = 0; i < count && !data.isEmpty(); ++i) {
        const qsizetype at = qsizetype(random.below(std::uint64_t(data.size())));
        data[at] = static_cast<char>(data[at] ^ (1 << random.below(8)));
    }
    log << QStringLiteral("flip %1 bits").arg(count);
}

void setBytes(QByteArray& data, Random& random, QStringList& log, Container container)
{
    if (data.isEmpty())
        return;
    const int count = 1 + static_cast<int>(random.below(4));
    for (int i = 0; i < count; ++i) {
        const qsizetype at = qsizetype(random.below(std::uint64_t(data.size())));
        std::uint8_t value = static_cast<std::uint8_t>(random.next());
        // In a MIDI file a status byte gets the first chance; if that draw misses, or in other
        // files, a value from kBytes gets the next, and failing that the random byte stays.
        if (container == Container::Smf && random.chance(50))
            value = random.pick(kStatus);
        else if (random.chance(40))
            value = random.pick(kBytes);
        data[at] = static_cast<char>(value);
        log << QStringLiteral("byte at %1 = 0x%2").arg(at).arg(value, 2, 16, QLatin1Char('0'));
    }
}

void insertRun(QByteArray& data, Random& random, QStringList& log, Container)
{
    // The + 1 admits the place behind the last byte, so a run can be appended, and empty data
    // gives below(1), which is 0.
    const qsizetype at = qsizetype(random.below(std::uint64_t(data.size()) + 1));
    const qsizetype length = 1 + qsizetype(random.below(random.chance(80) ? 16 : 1024));
    QByteArray run;
    if (random.chance(50)) {
        run.fill(static_cast<char>(random.next()), length);
    } else if (random.chance(50) && !data.isEmpty()) {
        // A copy of bytes from elsewhere in the file: plausible structure in the wrong place.
        const qsizetype from = qsizetype(random.below(std::uint64_t(data.size())));
        // Near the end the copy comes out shorter than length, which is why the log reports
        // run.size().
        run = data.mid(from, length);
    } else {
        for (qsizetype i = 0; i < length; ++i)
            run.append(static_cast<char>(random.next()));
    }
    data.insert(at, run);
    log << QStringLiteral("insert %1 bytes at %2").arg(run.size()).arg(at);
}

void deleteRun(QByteArray& data, Random& random, QStringList& log, Container)
{
    if (data.isEmpty())
        return;
    const qsizetype at = qsizetype(random.below(std::uint64_t(data.size())));
    const qsizetype length = 1 + qsizetype(random.below(random.chance(80) ? 16 : 4096));
    // Removal stops at the end of the data, while the log holds the length drawn: with 10 bytes, 5
    // from position 8 takes away 2.
    data.remove(at, length);
    log << QStringLiteral("delete %1 bytes at %2").arg(length).arg(at);
}

void truncate(QByteArray& data, Random& random, QStringList& log, Container)
{
    // Both ends are possible: 0 empties the data and size() leaves it whole. Edits that follow
    // must therefore cope with empty data.
    const qsizetype at = qsizetype(random.below(std::uint64_t(data.size()) + 1));
    data.truncate(at);
    log << QStringLiteral("truncate at %1").arg(at);
}

// Changes the declared size and leaves the content alone, so that the two disagree.
void editLength(QByteArray& data, Random& random, QStringList& log, Container container)
{
    const std::vector<Chunk> chunks = chunksOf(data, container);
    if (chunks.empty())
        return flipBits(data, random, log, container);
    const Chunk& chunk = random.pick(chunks);
    const qsizetype rest = data.size() - chunk.offset - 8;
    // Sizes close to what the file really holds and to what the chunk declares. For a chunk at 12
    // of size 16 in a 44-byte file, rest is 24 and the choices are 24, 25, 23, 17, 15 and 32.
    const std::vector<std::uint64_t> relative = {
        std::uint64_t(std::max<qsizetype>(rest, 0)),     std::uint64_t(rest + 1),
        std::uint64_t(std::max<qsizetype>(rest - 1, 0)), chunk.size + 1ull,
        chunk.size > 0 ? chunk.size - 1ull : 0ull,       chunk.size * 2ull};
    const std::uint64_t value =
        random.chance(50) ? random.pick(kBoundaries32) : random.pick(relative);
    writeField(data, chunk.offset + 4, value, 4, container == Container::Smf);
    log << QStringLiteral("%1 at %2: size %3 -> %4")
               .arg(QString::fromLatin1(chunk.id))
               .arg(chunk.offset)
               .arg(chunk.size)
               .arg(value & 0xffffffffu);
}

void editField(QByteArray& data, Random& random, QStringList& log, Container container)
{
    // A header field inside a chunk: counts, rates, formats, dimensions.
    std::vector<Chunk> chunks = chunksOf(data, container);
    // Leaves out the chunks that hold other chunks or bulk data, where a hit would seldom land on
    // a header field.
    std::erase_if(chunks, [](const Chunk& c) {
        return c.id == "RIFF" || c.id == "LIST" || c.id == "MTrk" || c.id == "data" ||
               c.id == "movi";
    });
    if (chunks.empty())
        return setBytes(data, random, log, container);
    const Chunk& chunk = random.pick(chunks);
    const qsizetype inside = std::min<qsizetype>(chunk.size, 64);
    if (inside < 2)
        return setBytes(data, random, log, container);
    const bool wide = inside >= 4 && random.chance(50);
    const qsizetype width = wide ? 4 : 2;
    // Fields are aligned to their width from the start of the content: for a chunk at 12 of size
    // 16, two-byte fields begin at 20, 22 and so on up to 34. The declared size may exceed the
    // file; writeField() then writes only what fits.
    const qsizetype at =
        chunk.offset + 8 + width * qsizetype(random.below(std::uint64_t(inside / width)));
    const std::uint64_t value = wide ? random.pick(kBoundaries32) : random.pick(kBoundaries16);
    writeField(data, at, value, int(width), container == Container::Smf);
    log << QStringLiteral("%1 field at %2 = %3")
               .arg(QString::fromLatin1(chunk.id))
               .arg(at)
               .arg(value);
}

// The end is exclusive and counts the header and, in RIFF, the pad byte: offset 12 and size 5 give
// 26 there and 25 in a MIDI file.
qsizetype chunkEnd(const QByteArray& data, const Chunk& chunk, Container container)
{
    const qsizetype pad = container == Container::Riff ? (chunk.size & 1) : 0;
    return std::min<qsizetype>(data.size(), chunk.offset + 8 + qsizetype(chunk.size) + pad);
}

void duplicateChunk(QByteArray& data, Random& random, QStringList& log, Container container)
{
    std::vector<Chunk> chunks = chunksOf(data, container);
    // The outermost RIFF chunk is normally the whole file, so it is no candidate here.
    std::erase_if(chunks, [](const Chunk& c) { return c.parent == -1 && c.id == "RIFF"; });
    if (chunks.empty())
        return insertRun(data, random, log, container);
    const Chunk& chunk = random.pick(chunks);
    const qsizetype end = chunkEnd(data, chunk, container);
    // The copy goes right behind the original. The sizes of enclosing chunks are not adjusted, so
    // they no longer cover all their content.
    data.insert(end, data.mid(chunk.offset, end - chunk.offset));
    log << QStringLiteral("duplicate %1 at %2")
               .arg(QString::fromLatin1(chunk.id))
               .arg(chunk.offset);
}

void swapChunks(QByteArray& data, Random& random, QStringList& log, Container container)
{
    const std::vector<Chunk> chunks = chunksOf(data, container);
    std::vector<std::pair<int, int>> pairs;
    // Pairs only siblings, the first ending before the second starts, so that the slices cut below
    // cannot overlap.
    for (int i = 0; i < int(chunks.size()); ++i)
        for (int j = i + 1; j < int(chunks.size()); ++j)
            if (chunks[i].parent == chunks[j].parent &&
                chunkEnd(data, chunks[i], container) <= chunks[j].offset)
                pairs.emplace_back(i, j);
    if (pairs.empty())
        return deleteRun(data, random, log, container);
    const auto [i, j] = random.pick(pairs);
    const Chunk& a = chunks[std::size_t(i)];
    const Chunk& b = chunks[std::size_t(j)];
    const qsizetype aEnd = chunkEnd(data, a, container);
    const qsizetype bEnd = chunkEnd(data, b, container);
    const QByteArray first = data.mid(a.offset, aEnd - a.offset);
    const QByteArray between = data.mid(aEnd, b.offset - aEnd);
    const QByteArray second = data.mid(b.offset, bEnd - b.offset);
    // The total length and everything outside the pair stay as they were. With a at 10 to 30 and b
    // at 40 to 50, b moves to 10, the bytes between to 20 and a to 30.
    data = data.left(a.offset) + second + between + first + data.mid(bEnd);
    log << QStringLiteral("swap %1 at %2 with %3 at %4")
               .arg(QString::fromLatin1(a.id))
               .arg(a.offset)
               .arg(QString::fromLatin1(b.id))
               .arg(b.offset);
}

void dropChunk(QByteArray& data, Random& random, QStringList& log, Container container)
{
    std::vector<Chunk> chunks = chunksOf(data, container);
    std::erase_if(chunks, [](const Chunk& c) { return c.parent == -1 && c.id == "RIFF"; });
    if (chunks.empty())
        return deleteRun(data, random, log, container);
    const Chunk& chunk = random.pick(chunks);
    // Takes any nested chunks along. The sizes of enclosing chunks keep their old values.
    data.remove(chunk.offset, chunkEnd(data, chunk, container) - chunk.offset);
    log << QStringLiteral("drop %1 at %2").arg(QString::fromLatin1(chunk.id)).arg(chunk.offset);
}

void midiStatus(QByteArray& data, Random& random, QStringList& log, Container container)
{
    // A status byte put inside a track's events: where a parser decides what follows.
    std::vector<Chunk> tracks = chunksOf(data, container);
    // Keeps tracks with at least one byte after the header, so that the position chosen below lies
    // inside the data.
    std::erase_if(tracks,
                  [&](const Chunk& c) { return c.id != "MTrk" || c.offset + 8 >= data.size(); });
    if (tracks.empty())
        return setBytes(data, random, log, container);
    const Chunk& track = random.pick(tracks);
    const qsizetype first = track.offset + 8;
    const qsizetype span = chunkEnd(data, track, container) - first;
    // An empty track has a span of 0; the minimum of 1 then puts the position right behind its
    // header.
    const qsizetype at =
        first + qsizetype(random.below(std::uint64_t(std::max<qsizetype>(span, 1))));
    const std::uint8_t status = random.pick(kStatus);
    if (random.chance(50)) {
        data.insert(at, static_cast<char>(status));
        // The track has grown by one byte, so its size follows and the chunks behind it still line
        // up. The size field lies ahead of the insertion and has not moved.
        writeField(data, track.offset + 4, track.size + 1ull, 4, true);
        log << QStringLiteral("insert status 0x%1 at %2")
                   .arg(status, 2, 16, QLatin1Char('0'))
                   .arg(at);
    } else {
        if (at < data.size())
            data[at] = static_cast<char>(status);
        log << QStringLiteral("status 0x%1 at %2").arg(status, 2, 16, QLatin1Char('0')).arg(at);
    }
}

} // namespace

Container containerOf(const QByteArray& data)
{
    if (data.startsWith("RIFF"))
        return Container::Riff;
    if (data.startsWith("MThd"))
        return Container::Smf;
    return Container::Raw;
}

std::vector<Chunk> chunksOf(const QByteArray& data, Container container)
{
    std::vector<Chunk> out;
    if (container == Container::Riff) {
        riffChunks(data, 0, data.size(), 0, -1, out);
    } else if (container == Container::Smf) {
        qsizetype at = 0;
        while (at + 8 <= data.size() && isFourCC(data, at) && out.size() < 4096) {
            out.push_back({at, data.mid(at, 4), readSize(data, at + 4, container), 0, -1});
            at += 8 + qsizetype(out.back().size);
        }
    }
    return out;
}

QByteArray mutate(const QByteArray& input, Random& random, QStringList& log)
{
    struct Weighted
    {
        Edit edit;
        int weight;
        bool structural;
    };
    // Weights are shares of whatever total applies: 47 for raw data, 90 for RIFF and 100 for MIDI,
    // where midiStatus joins in.
    static const std::vector<Weighted> edits = {
        {flipBits, 14, false}, {setBytes, 12, false},     {insertRun, 8, false},
        {deleteRun, 8, false}, {truncate, 5, false},      {editLength, 14, true},
        {editField, 12, true}, {duplicateChunk, 6, true}, {swapChunks, 6, true},
        {dropChunk, 5, true},  {midiStatus, 10, true},
    };
    QByteArray data = input;
    const int count = 1 + static_cast<int>(random.below(3));
    for (int n = 0; n < count; ++n) {
        // The container is read anew each time: an earlier edit may have changed it.
        const Container container = containerOf(data);
        int total = 0;
        // This condition and the one in the picking loop must admit the same edits. Otherwise the
        // roll could run out before an edit is chosen.
        for (const Weighted& w : edits)
            if (!w.structural || container != Container::Raw)
                if (w.edit != midiStatus || container == Container::Smf)
                    total += w.weight;
        int roll = static_cast<int>(random.below(std::uint64_t(total)));
        for (const Weighted& w : edits) {
            if ((w.structural && container == Container::Raw) ||
                (w.edit == midiStatus && container != Container::Smf))
                continue;
            // Walks the weights until the roll drops below zero. In raw data a roll of 20 leaves 6
            // after flipBits and -6 after setBytes, so setBytes runs.
            if ((roll -= w.weight) < 0) {
                w.edit(data, random, log, container);
                break;
            }
        }
    }
    return data;
}

} // namespace mediafuzz
