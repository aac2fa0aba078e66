#pragma once

// Mutants of media files from a fixed seed: the same seed and input give the same mutant on
// every machine (no std:: distributions, whose results differ between libraries).

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace mediafuzz {

class Random
{
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // 0 <= n < bound; bound 0 gives 0.
    std::uint64_t below(std::uint64_t bound);
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    template <typename T> const T& pick(const std::vector<T>& from)
    {
        return from[static_cast<std::size_t>(below(from.size()))];
    }

private:
    std::uint64_t state_;
};

enum class Container
{
    Riff, // WAVE and AVI: little-endian sizes, chunks padded to even, LIST nests
    Smf,  // MThd / MTrk: big-endian sizes, no padding
    Raw,
};

Container containerOf(const QByteArray& data);

// A chunk as the file's own size fields lay it out (which a mutant may have made wrong).
struct Chunk
{
    qsizetype offset = 0; // of its four-letter id
    QByteArray id;
    std::uint32_t size = 0;
    int depth = 0;
    int parent = -1; // index of the LIST or RIFF it sits in; -1 at the top
};

std::vector<Chunk> chunksOf(const QByteArray& data, Container container);

// One to three edits of `input`; `log` gets a line naming each.
QByteArray mutate(const QByteArray& input, Random& random, QStringList& log);

} // namespace mediafuzz
