/*
 * Builds Standard MIDI Files byte by byte. Each Track call appends a delta time and one event to
 * the track's bytes and returns the track, so calls chain; file() then puts the header in front
 * and wraps each track in a chunk with its length. A delta counts from the event before it, so the
 * order of calls is the order in the file. Values are not checked: callers keep channels within
 * 0-15 and data bytes within 0-127, and finish each track with end().
 */
#include "SmfWriter.h"

namespace smf {

namespace {

// Highest byte first; bits above the given width are dropped. 500000 in three bytes is 07 A1 20.
void putBig(QByteArray& out, std::uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xff));
}

// Negative values become two's complement: -3 gives 0xFD.
char byte(int value)
{
    return static_cast<char>(value & 0xff);
}

} // namespace

// Seven bits a byte, with the top bit set on all but the last. The groups come out lowest first,
// so they are collected and then written backwards: 480 gives 60 and 83, written as 83 60.
void putVarLen(QByteArray& out, std::uint32_t value)
{
    // Five groups of seven bits hold any 32-bit value.
    char bytes[5];
    int count = 0;
    bytes[count++] = static_cast<char>(value & 0x7f);
    while ((value >>= 7) != 0)
        bytes[count++] = static_cast<char>(0x80 | (value & 0x7f));
    while (count > 0)
        out.append(bytes[--count]);
}

void Track::delta(std::uint32_t ticks)
{
    putVarLen(bytes_, ticks);
}

Track& Track::noteOn(std::uint32_t ticks, int channel, int key, int velocity)
{
    delta(ticks);
    bytes_.append(byte(0x90 | channel)).append(byte(key)).append(byte(velocity));
    return *this;
}

Track& Track::noteOff(std::uint32_t ticks, int channel, int key)
{
    delta(ticks);
    bytes_.append(byte(0x80 | channel)).append(byte(key)).append(byte(0x40));
    return *this;
}

// Valid only straight after a note event or another running(), whose status byte it reuses. After
// a note-on, velocity 0 releases the key.
Track& Track::running(std::uint32_t ticks, int key, int velocity)
{
    delta(ticks);
    bytes_.append(byte(key)).append(byte(velocity));
    return *this;
}

Track& Track::program(std::uint32_t ticks, int channel, int number)
{
    delta(ticks);
    bytes_.append(byte(0xc0 | channel)).append(byte(number));
    return *this;
}

Track& Track::controller(std::uint32_t ticks, int channel, int number, int value)
{
    delta(ticks);
    bytes_.append(byte(0xb0 | channel)).append(byte(number)).append(byte(value));
    return *this;
}

// The low seven bits go first: the centre, 0x2000, is written as 00 40.
Track& Track::pitchBend(std::uint32_t ticks, int channel, int value14)
{
    delta(ticks);
    bytes_.append(byte(0xe0 | channel)).append(byte(value14 & 0x7f)).append(byte(value14 >> 7));
    return *this;
}

Track& Track::pressure(std::uint32_t ticks, int channel, int value)
{
    delta(ticks);
    bytes_.append(byte(0xd0 | channel)).append(byte(value));
    return *this;
}

Track& Track::polyPressure(std::uint32_t ticks, int channel, int key, int value)
{
    delta(ticks);
    bytes_.append(byte(0xa0 | channel)).append(byte(key)).append(byte(value));
    return *this;
}

// The value has three bytes, so it must stay below 2^24.
Track& Track::tempo(std::uint32_t ticks, std::uint32_t microsecondsPerQuarter)
{
    delta(ticks);
    bytes_.append("\xff\x51\x03", 3);
    putBig(bytes_, microsecondsPerQuarter, 3);
    return *this;
}

Track& Track::timeSignature(std::uint32_t ticks, int numerator, int denominatorPower)
{
    delta(ticks);
    bytes_.append("\xff\x58\x04", 3);
    bytes_.append(byte(numerator)).append(byte(denominatorPower)).append(byte(24)).append(byte(8));
    return *this;
}

Track& Track::keySignature(std::uint32_t ticks, int sharps, bool minor)
{
    delta(ticks);
    bytes_.append("\xff\x59\x02", 3);
    bytes_.append(byte(sharps)).append(byte(minor ? 1 : 0));
    return *this;
}

Track& Track::text(std::uint32_t ticks, int type, const QByteArray& body)
{
    delta(ticks);
    bytes_.append('\xff').append(byte(type));
    putVarLen(bytes_, static_cast<std::uint32_t>(body.size()));
    bytes_.append(body);
    return *this;
}

// The length leaves out the leading F0 or F7 but counts a closing F7, which the caller puts in the
// body.
Track& Track::sysex(std::uint32_t ticks, const QByteArray& body, bool escape)
{
    delta(ticks);
    bytes_.append(escape ? '\xf7' : '\xf0');
    putVarLen(bytes_, static_cast<std::uint32_t>(body.size()));
    bytes_.append(body);
    return *this;
}

// The length is needed because the last byte is zero. This changes the track, so call it once,
// after the last event.
Track& Track::end(std::uint32_t ticks)
{
    delta(ticks);
    bytes_.append("\xff\x2f\x00", 3);
    return *this;
}

// The 6 is the size of the three two-byte fields that follow. Tracks are written as they stand; no
// end event is added.
QByteArray file(int format, std::uint16_t division, const std::vector<Track>& tracks)
{
    QByteArray out("MThd");
    putBig(out, 6, 4);
    putBig(out, static_cast<std::uint32_t>(format), 2);
    putBig(out, static_cast<std::uint32_t>(tracks.size()), 2);
    putBig(out, division, 2);
    for (const Track& track : tracks) {
        out.append("MTrk");
        putBig(out, static_cast<std::uint32_t>(track.bytes().size()), 4);
        out.append(track.bytes());
    }
    return out;
}

} // namespace smf
