/*
 * Writes small, well-formed WAVE, MIDI, AVI and Ogg files for the tests. The WAVE and MIDI writers
 * build the payload in memory first, because the chunk headers in front of it state its size, and
 * then pass the whole file to writeAll. AVI and Ogg files come from a GStreamer pipeline text that
 * encode runs to its end. The public writers return the path on success and an empty string on
 * failure, so a caller has to check the result before using the file.
 */
#include "support/MediaFixtures.h"

#include "device/GstHandles.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace fixtures {

namespace {

// RIFF numbers are little-endian; converting explicitly gives the same file on any host.
void put16(QByteArray& out, std::uint16_t value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// MIDI chunk lengths are big-endian, unlike those of RIFF.
void putBig32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// A MIDI variable-length quantity.
void putVarLen(QByteArray& out, std::uint32_t value)
{
    // Four bytes of seven bits each hold values up to 0x0fffffff, the largest the MIDI format
    // allows; value must not exceed that.
    char bytes[4];
    int count = 0;
    // The groups are collected lowest first and written out in reverse; all but the last byte
    // written carry the top bit. For 500 the loop stores 74 and then 83 (hex), and the file gets
    // 83 74.
    bytes[count++] = static_cast<char>(value & 0x7f);
    while ((value >>= 7) != 0)
        bytes[count++] = static_cast<char>(0x80 | (value & 0x7f));
    while (count > 0)
        out.append(bytes[--count]);
}

// An open that fails or a short write gives an empty string, which the writers pass on unchanged.
QString writeAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return {};
    return path;
}

} // namespace

// Writes the segments one after another as 16-bit mono. The phase runs on from one segment to the
// next, so a change of frequency makes no jump in the wave, which would be heard as a click.
QString writeSineWav(const QString& path, const std::vector<Segment>& segments, int rate)
{
    QByteArray samples;
    double phase = 0.0;
    for (const Segment& segment : segments) {
        // Widened before multiplying: 44100 samples a second times 60000 ms no longer fits an int.
        // The division rounds down to whole samples.
        const qint64 count = static_cast<qint64>(rate) * segment.ms / 1000;
        const double step = 2.0 * std::numbers::pi * segment.freqHz / rate;
        for (qint64 i = 0; i < count; ++i) {
            put16(samples, static_cast<std::uint16_t>(
                               static_cast<std::int16_t>(std::lround(12000.0 * std::sin(phase)))));
            // Wrapping the phase keeps it small, so long files don't lose precision in the sine.
            phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
        }
    }
    QByteArray out;
    out.append("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk with
    // its header and 8 for the data header make 36, plus the samples.
    put32(out, static_cast<std::uint32_t>(36 + samples.size()));
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(rate * 2));
    put16(out, 2);
    put16(out, 16);
    out.append("data");
    put32(out, static_cast<std::uint32_t>(samples.size()));
    out.append(samples);
    return writeAll(path, out);
}

// Writes 24-bit stereo with the same tone in both channels; channelMask goes into the header as
// given, without being checked against the two channels.
QString writeExtensibleWav(const QString& path, std::uint32_t channelMask, int ms, double freqHz,
                           int rate)
{
    constexpr int kChannels = 2;
    constexpr int kBytes = 3;
    QByteArray samples;
    const qint64 count = static_cast<qint64>(rate) * ms / 1000;
    const double step = 2.0 * std::numbers::pi * freqHz / rate;
    for (qint64 i = 0; i < count; ++i) {
        const auto value = static_cast<std::int32_t>(std::lround(3000000.0 * std::sin(step * i)));
        // Low byte first, cutting the value to its lower 24 bits. Negative samples stay right in
        // two's complement: -2 becomes fe ff ff.
        for (int c = 0; c < kChannels; ++c)
            for (int b = 0; b < kBytes; ++b)
                samples.append(static_cast<char>((value >> (8 * b)) & 0xff));
    }
    QByteArray format;
    put16(format, 0xfffe); // WAVE_FORMAT_EXTENSIBLE
    put16(format, kChannels);
    put32(format, static_cast<std::uint32_t>(rate));
    put32(format, static_cast<std::uint32_t>(rate * kChannels * kBytes));
    put16(format, kChannels * kBytes);
    put16(format, 8 * kBytes);
    // The extension is 2 bytes of valid bits, 4 of channel mask and 16 of subtype, 22 in all,
    // which brings the format chunk to 40 bytes.
    put16(format, 22);         // what follows
    put16(format, 8 * kBytes); // valid bits
    put32(format, channelMask);
    // KSDATAFORMAT_SUBTYPE_PCM
    format.append("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
    QByteArray out;
    out.append("RIFF");
    put32(out, static_cast<std::uint32_t>(4 + 8 + format.size() + 8 + samples.size()));
    out.append("WAVEfmt ");
    put32(out, static_cast<std::uint32_t>(format.size()));
    out.append(format);
    out.append("data");
    put32(out, static_cast<std::uint32_t>(samples.size()));
    out.append(samples);
    return writeAll(path, out);
}

// Writes notes timed by frames instead of by quarter notes, so the file needs no tempo event. At
// 25 frames of 40 ticks there are 1000 ticks a second and a 500 ms note lasts 500 ticks; other
// rates are rounded to the nearest tick.
QString writeSmpteMidi(const QString& path, int framesPerSecond, int ticksPerFrame, int notes,
                       int noteMs)
{
    const double ticksPerMs = framesPerSecond * ticksPerFrame / 1000.0;
    const auto ticks = static_cast<std::uint32_t>(std::lround(noteMs * ticksPerMs));
    QByteArray track;
    for (int i = 0; i < notes; ++i) {
        const char key = static_cast<char>(60 + (i % 12));
        putVarLen(track, 0);
        track.append("\x90", 1).append(key).append("\x64", 1);
        putVarLen(track, ticks);
        track.append("\x80", 1).append(key).append("\x40", 1);
    }
    putVarLen(track, 0);
    track.append("\xff\x2f\x00", 3);
    QByteArray out;
    out.append("MThd");
    putBig32(out, 6);
    // Format 0 with one track. The length is passed because the text starts with a zero byte,
    // which would otherwise end it.
    out.append("\x00\x00\x00\x01", 4);
    // The division: minus the frames per second in the high byte, the ticks in the low one.
    out.append(static_cast<char>(-framesPerSecond));
    // For 25 frames of 40 ticks the two division bytes are e7 28 (hex); the top bit of the first
    // marks frame timing.
    out.append(static_cast<char>(ticksPerFrame));
    out.append("MTrk");
    putBig32(out, static_cast<std::uint32_t>(track.size()));
    out.append(track);
    return writeAll(path, out);
}

// Writes a plain sine file, reads it back and appends a LIST chunk with the title. The RIFF size
// written first no longer fits then, so it is replaced before the file is saved again.
QString writeTitledWav(const QString& path, const QString& title,
                       const std::vector<Segment>& segments, int rate)
{
    if (writeSineWav(path, segments, rate).isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray out = file.readAll();
    file.close();
    QByteArray name = title.toUtf8();
    // The text ends in a zero byte and is filled up to an even length, since RIFF chunks start on
    // even offsets. "Ab" takes 4 bytes, and so does "Abc".
    name.append('\0');
    if (name.size() % 2 != 0)
        name.append('\0');
    QByteArray list("INFO");
    list.append("INAM");
    put32(list, static_cast<std::uint32_t>(name.size()));
    list.append(name);
    out.append("LIST");
    put32(out, static_cast<std::uint32_t>(list.size()));
    out.append(list);
    QByteArray riffSize;
    // Counted after the list was added; the 8 bytes left out are the RIFF tag and this size field,
    // which sits at offset 4.
    put32(riffSize, static_cast<std::uint32_t>(out.size() - 8));
    out.replace(4, 4, riffSize);
    return writeAll(path, out);
}

namespace {

// A format 0 file of one track, 500 ticks per quarter note; the end of the track is added,
// restMs after the last event.
QString writeMidiTrack(const QString& path, QByteArray track, int restMs = 0)
{
    // A negative rest would turn into a huge unsigned delay, so it counts as none.
    putVarLen(track, static_cast<std::uint32_t>(std::max(0, restMs)));
    track.append("\xff\x2f\x00", 3); // end of track
    QByteArray out;
    out.append("MThd");
    putBig32(out, 6);
    out.append("\x00\x00\x00\x01\x01\xf4", 6);
    out.append("MTrk");
    putBig32(out, static_cast<std::uint32_t>(track.size()));
    out.append(track);
    return writeAll(path, out);
}

} // namespace

// Plays the notes one at a time up and down no further than one octave of the C major scale,
// starting again from the bottom after eight. Each note starts as the last one ends, so 8 notes of
// 250 ms last 2000 ms.
QString writeMidi(const QString& path, int notes, int noteMs, int program)
{
    // 500 ticks per quarter note at 500000 us per quarter note: one tick is one millisecond.
    QByteArray track;
    putVarLen(track, 0);
    track.append("\xff\x51\x03\x07\xa1\x20", 6); // tempo 500000
    putVarLen(track, 0);
    track.append('\xc0').append(static_cast<char>(program & 0x7f));
    static const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (int i = 0; i < notes; ++i) {
        const char key = static_cast<char>(scale[i % 8]);
        putVarLen(track, 0);
        track.append('\x90').append(key).append('\x60');
        putVarLen(track, static_cast<std::uint32_t>(noteMs));
        track.append('\x80').append(key).append('\x40');
    }
    return writeMidiTrack(path, track);
}

QString writeMidiChord(const QString& path, int notes, int ms)
{
    QByteArray track;
    putVarLen(track, 0);
    track.append("\xff\x51\x03\x07\xa1\x20", 6); // tempo 500000: a tick is a millisecond
    putVarLen(track, 0);
    track.append("\xc0\x00", 2); // piano
    for (int i = 0; i < notes; ++i) {
        putVarLen(track, 0);
        track.append('\x90').append(static_cast<char>(36 + i % 64)).append('\x50');
    }
    // Only the first release waits; the others follow with no delay, so the whole chord ends at
    // ms. Keys repeat after 64 notes.
    for (int i = 0; i < notes; ++i) {
        putVarLen(track, i == 0 ? static_cast<std::uint32_t>(ms) : 0);
        track.append('\x80').append(static_cast<char>(36 + i % 64)).append('\x40');
    }
    return writeMidiTrack(path, track);
}

// Events may come in any order, since they are sorted here. The sort is stable, so those at the
// same time keep the order given, such as a program change before its note. Times must not be
// negative, and each message must be complete, because its bytes are copied as they are.
QString writeMidiEvents(const QString& path, std::vector<MidiEvent> events, int endMs)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.ms < b.ms; });
    QByteArray track;
    putVarLen(track, 0);
    track.append("\xff\x51\x03\x07\xa1\x20", 6); // tempo 500000: a tick is a millisecond
    int now = 0;
    for (const MidiEvent& event : events) {
        // MIDI stores the delay since the previous event, not the time: events at 100 and 250 ms
        // are written with 100 and 150.
        putVarLen(track, static_cast<std::uint32_t>(event.ms - now));
        track.append(event.message);
        now = event.ms;
    }
    return writeMidiTrack(path, track, endMs - now); // the end of the track, as a last rest
}

// Strikes a chord, spread over the channels, again every everyMs until ms. everyMs must be above
// zero, or the loop would not end, and channels must be 1 to 16, as the channel number shares a
// byte with the status.
QString writeMidiChords(const QString& path, int notes, int channels, int everyMs, int ms)
{
    QByteArray track;
    putVarLen(track, 0);
    track.append("\xff\x51\x03\x07\xa1\x20", 6); // tempo 500000: a tick is a millisecond
    for (int c = 0; c < channels; ++c) {
        putVarLen(track, 0);
        track.append(static_cast<char>(0xc0 | c)).append(static_cast<char>(c * 19 % 128));
    }
    // Each channel plays keys of its own from the C two octaves below the middle one up.
    const auto strike = [&](char status, char velocity, int wait) {
        // Notes are dealt out to the channels in turn: with 3 channels, note 4 goes to channel 1
        // as key 37. Only the first event carries the wait, so the rest sound together.
        for (int i = 0; i < notes; ++i) {
            putVarLen(track, i == 0 ? static_cast<std::uint32_t>(wait) : 0);
            track.append(static_cast<char>(status | i % channels))
                .append(static_cast<char>(36 + i / channels))
                .append(velocity);
        }
    };
    strike('\x90', '\x50', 0);
    for (int at = everyMs; at < ms; at += everyMs) {
        strike('\x80', '\x40', everyMs);
        strike('\x90', '\x50', 0);
    }
    // Releases the last chord at ms. With ms 1000 and everyMs 300 the last strike is at 900,
    // leaving 100; with ms 900 it is at 600, leaving 300. The -1 matches the loop, which doesn't
    // strike at ms itself.
    strike('\x80', '\x40', ms - (ms - 1) / everyMs * everyMs);
    return writeMidiTrack(path, track);
}

namespace {

// Runs a GStreamer pipeline whose filesink is named "out" into path, to its end.
QString encode(const QByteArray& description, const QString& path)
{
    using namespace gsthandles;
    if (gst_init_check(nullptr, nullptr, nullptr) == FALSE)
        return {};
    // gst_parse_launch can return a pipeline and still set an error, so both are checked below.
    GError* rawError = nullptr;
    Pipeline pipeline(adoptElement(gst_parse_launch(description.constData(), &rawError)));
    ErrorPtr error(rawError);
    if (!pipeline || error)
        return {};
    ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    // Set as a property, so that no character in the name means anything to the parser.
    g_object_set(sink.get(), "location", QFile::encodeName(path).constData(), nullptr);
    Bus bus(gst_element_get_bus(pipeline.get()));
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return {};
    // Waits up to 30 seconds; null means the time ran out. The end-of-stream message comes after
    // the sink has taken all the data, so what the muxer writes at the end is included.
    MessagePtr done(gst_bus_timed_pop_filtered(
        bus.get(), 30 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!done || GST_MESSAGE_TYPE(done.get()) != GST_MESSAGE_EOS)
        return {};
    return path;
}

} // namespace

QString writeAvi(const QString& path, int ms, int width, int height, bool withSound,
                 const char* videoEncoder)
{
    // At 25 frames a second a frame lasts 40 ms, as long as a sound buffer, so both counts agree:
    // 1010 ms gives 25 of each, a file of 1000 ms.
    const int frames = ms * 25 / 1000;
    const int audioBuffers = ms / 40; // 1764 samples = 40 ms each
    // The sound branch has its own %1 filled in before it is inserted as the last argument. It
    // joins the muxer by the name mux, and the queues let one branch run on while the muxer waits
    // for the other.
    const QByteArray description =
        QStringLiteral(
            "videotestsrc num-buffers=%1 ! video/x-raw,width=%2,height=%3,framerate=25/1 "
            "! %4 ! queue ! avimux name=mux ! filesink name=out %5")
            .arg(frames)
            .arg(width)
            .arg(height)
            .arg(QLatin1String(videoEncoder))
            .arg(withSound ? QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=1764 "
                                            "freq=440 ! audio/x-raw,format=S16LE,rate=44100,"
                                            "channels=1 ! queue ! mux.")
                                 .arg(audioBuffers)
                           : QString())
            .toUtf8();
    return encode(description, path);
}

QString writeOggVorbis(const QString& path, int ms)
{
    // Length is in whole 40 ms buffers, so 1010 ms gives 1000. audioconvert is needed because
    // vorbisenc takes floating-point samples only.
    const QByteArray description =
        QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=1764 freq=440 "
                       "! audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc "
                       "! oggmux ! filesink name=out")
            .arg(ms / 40)
            .toUtf8();
    return encode(description, path);
}

} // namespace fixtures
