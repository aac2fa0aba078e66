#pragma once

// Standard MIDI Files written byte by byte, with the liberties the format allows (running
// status, sysex, meta events anywhere, long deltas), so that a parser meets each of them.

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace smf {

class Track
{
public:
    // Each event starts with the delta time since the one before, in ticks.
    Track& noteOn(std::uint32_t delta, int channel, int key, int velocity);
    Track& noteOff(std::uint32_t delta, int channel, int key);
    // A note-on or note-off with its status byte left out: the last one's status holds.
    Track& running(std::uint32_t delta, int key, int velocity);
    Track& program(std::uint32_t delta, int channel, int program);
    Track& controller(std::uint32_t delta, int channel, int number, int value);
    Track& pitchBend(std::uint32_t delta, int channel, int value14);
    Track& pressure(std::uint32_t delta, int channel, int value);
    Track& polyPressure(std::uint32_t delta, int channel, int key, int value);
    Track& tempo(std::uint32_t delta, std::uint32_t microsecondsPerQuarter);
    Track& timeSignature(std::uint32_t delta, int numerator, int denominatorPower);
    Track& keySignature(std::uint32_t delta, int sharps, bool minor);
    Track& text(std::uint32_t delta, int type, const QByteArray& text);
    // F0 ... F7, or an F7 escape packet when escape is set.
    Track& sysex(std::uint32_t delta, const QByteArray& body, bool escape = false);
    Track& end(std::uint32_t delta = 0);

    const QByteArray& bytes() const { return bytes_; }

private:
    void delta(std::uint32_t ticks);
    QByteArray bytes_;
};

// MThd, then one MTrk per track. division: ticks per quarter note, or SMPTE when its top bit
// is set (e.g. 0xE728: 25 frames of 40 ticks).
QByteArray file(int format, std::uint16_t division, const std::vector<Track>& tracks);

// The variable-length quantity MIDI counts deltas and lengths in.
void putVarLen(QByteArray& out, std::uint32_t value);

} // namespace smf
