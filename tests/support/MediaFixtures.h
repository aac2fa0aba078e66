#pragma once

// Small media files written by the tests themselves. Each writer creates (or replaces) the
// file at path and returns path, or an empty string when it could not be written. Put them in
// a QTemporaryDir the test owns.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace fixtures {

// A stretch of sine tone; freqHz 0 writes silence.
struct Segment
{
    double freqHz;
    int ms;
};

// 16-bit mono PCM WAVE, segments back to back. Its length is exactly the sum of the segments.
QString writeSineWav(const QString& path, const std::vector<Segment>& segments, int rate = 44100);

// The same with a title in its tags (a LIST INFO chunk with INAM after the samples).
QString writeTitledWav(const QString& path, const QString& title,
                       const std::vector<Segment>& segments, int rate = 44100);

// 24-bit stereo PCM in a WAVE_FORMAT_EXTENSIBLE header whose channel mask is channelMask (one
// that names more channels than the file has is valid: the extra ones do not count), a tone of
// freqHz for ms.
QString writeExtensibleWav(const QString& path, std::uint32_t channelMask, int ms,
                           double freqHz = 440, int rate = 48000);

// A MIDI file timed in SMPTE frames (framesPerSecond 24, 25, 29 for 29.97 drop-frame, or 30,
// ticksPerFrame each) of `notes` notes, each noteMs long.
QString writeSmpteMidi(const QString& path, int framesPerSecond, int ticksPerFrame = 40,
                       int notes = 4, int noteMs = 250);

// A Standard MIDI File (format 0, General MIDI `program`: 0 is the piano) of `notes` notes,
// each noteMs long, back to back: notes * noteMs milliseconds in all.
QString writeMidi(const QString& path, int notes = 4, int noteMs = 300, int program = 0);

// A MIDI file of one chord: `notes` piano notes (from the C two octaves below the middle one
// up) struck together and held for ms milliseconds.
QString writeMidiChord(const QString& path, int notes, int ms);

// One MIDI message (status byte and data) at a time in ms from the start.
struct MidiEvent
{
    int ms;
    QByteArray message;
};

// A MIDI file of the given messages, in the order of their times (those at the same time as
// listed), the track ending `endMs` from the start.
QString writeMidiEvents(const QString& path, std::vector<MidiEvent> events, int endMs);

// A MIDI file of one chord struck again and again: `notes` notes spread over the first
// `channels` channels (at most 9, each with an instrument of its own), all of them struck at
// once every `everyMs` milliseconds for ms milliseconds.
QString writeMidiChords(const QString& path, int notes, int channels, int everyMs, int ms);

// An AVI with a test picture (MJPEG, width x height, 25 fps) and, withSound, a 440 Hz tone
// (PCM, mono 44.1 kHz), both ms long. Made with GStreamer; takes a moment. videoEncoder names
// another encoder for the picture (say "avenc_mpeg4").
QString writeAvi(const QString& path, int ms = 1500, int width = 320, int height = 240,
                 bool withSound = true, const char* videoEncoder = "jpegenc");

// An Ogg Vorbis file of a 440 Hz tone (mono 44.1 kHz), ms long. Made with GStreamer.
QString writeOggVorbis(const QString& path, int ms = 500);

} // namespace fixtures
