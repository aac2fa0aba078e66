/*
 * Breaks good media files in place, in ways a decoder has to survive. The functions that know a
 * format load the whole file, check its magic, find a chunk by searching for its four-letter id
 * and patch sizes or offsets in the memory copy, which is written back only after those checks
 * pass. A file of the wrong kind is therefore left as it was.
 */
#include "support/DamagedMedia.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>
#include <random>

namespace damaged {

namespace {

bool load(const QString& path, QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A failed read also yields an empty array, so it is refused below together with an empty
    // file.
    data = file.readAll();
    return !data.isEmpty();
}

bool save(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

void setLittle32(QByteArray& data, qsizetype at, std::uint32_t value)
{
    qToLittleEndian(value, data.data() + at);
}

void setBig32(QByteArray& data, qsizetype at, std::uint32_t value)
{
    qToBigEndian(value, data.data() + at);
}

} // namespace

bool writeText(const QString& path)
{
    QByteArray text;
    for (int i = 0; i < 50; ++i)
        text.append("Eggs, flour, milk; this is a shopping list, not a sound.\n");
    return save(path, text);
}

bool cutAt(const QString& path, qint64 bytes)
{
    // resize works both ways, so bytes has to be below the file's size for this to be a cut.
    return QFile::resize(path, bytes);
}

bool overstateWavData(const QString& path)
{
    QByteArray data;
    if (!load(path, data) || !data.startsWith("RIFF"))
        return false;
    const qsizetype chunk = data.indexOf("data");
    if (chunk < 0 || chunk + 8 > data.size())
        return false;
    // Both sizes stay below 2^31, so a reader with signed 32-bit sizes also sees huge positive
    // numbers.
    setLittle32(data, 4, 0x7ffffff0u);
    setLittle32(data, chunk + 4, 0x7fffffc0u);
    return save(path, data);
}

bool scrambleMiddle(const QString& path, qint64 count, std::uint32_t seed)
{
    QByteArray data;
    if (!load(path, data) || count <= 0 || count > data.size())
        return false;
    std::mt19937 random(seed);
    // The damage is centred: 100 bytes of 1000 start at 450, leaving 450 untouched on either side.
    const qsizetype from = (data.size() - count) / 2;
    for (qsizetype i = 0; i < count; ++i)
        data[from + i] = static_cast<char>(random() & 0xff);
    return save(path, data);
}

bool breakMidiChunkLengths(const QString& path)
{
    QByteArray data;
    if (!load(path, data) || !data.startsWith("MThd"))
        return false;
    const qsizetype track = data.indexOf("MTrk");
    if (track < 0 || track + 8 > data.size())
        return false;
    setBig32(data, 4, 0x00ffffffu);         // a header that runs past the end of the file
    setBig32(data, track + 4, 0xfffffff0u); // and a track longer still
    return save(path, data);
}

bool breakAviIndex(const QString& path)
{
    QByteArray data;
    if (!load(path, data) || !data.startsWith("RIFF"))
        return false;
    // The last match counts, since the index follows the stream data, where the same letters may
    // occur by chance.
    const qsizetype index = data.lastIndexOf("idx1");
    if (index < 0 || index + 8 > data.size())
        return false;
    // Each 16-byte entry: id, flags, offset, size. Keep the ids, point the rest outside.
    std::mt19937 random(7);
    for (qsizetype entry = index + 8; entry + 16 <= data.size(); entry += 16) {
        setLittle32(data, entry + 4, random());
        // Offsets fall between 0x7fff0000 and 0x7fffffff, far beyond the end of a small test file.
        setLittle32(data, entry + 8, 0x7fff0000u + (random() & 0xffffu));
        setLittle32(data, entry + 12, random());
    }
    return save(path, data);
}

} // namespace damaged
