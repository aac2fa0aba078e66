// MIDI through the device sounds as GStreamer's plain MIDI decoder renders it with the same
// font, sample for sample, on the first open and on later ones, whose synthesiser was made
// while the one before played or after it closed, also when a file plays an instrument whose
// samples the last one did not need, and when it plays more notes at once than there are
// voices; and a file of many instruments sounds as FluidSynth renders it on a new synthesiser,
// after any other file. The font is the one the device chose, the user's.

#include "device/GstMediaDevice.h"
#include "device/KeptSynth.h"
#include "support/MediaFixtures.h"
#include "support/SoundAnalysis.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <fluidsynth.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kNotes = 6;
constexpr int kNoteMs = 200;
constexpr int kOrgan = 19;      // General MIDI's church organ
constexpr int kChordNotes = 48; // more voices than a synthesiser of ours starts with
// Struck on eight instruments every 100 ms: more voices than there are, more note starts at
// once than a synthesiser sized for half the voices queues, more in all than ours queues.
constexpr int kBusyNotes = 192;
constexpr const char* kCaps = "audio/x-raw,format=F32LE,rate=44100,channels=2,layout=interleaved";

// Where the capturing sink puts what it gets, as mono: the one render under way.
std::vector<float>* capture = nullptr;

GstFlowReturn takeSample(GstAppSink* sink, gpointer)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr)
        return GST_FLOW_OK;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (capture != nullptr && buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* frames = reinterpret_cast<const float*>(map.data);
        for (gsize i = 0; i + 1 < map.size / sizeof(float); i += 2)
            capture->push_back((frames[i] + frames[i + 1]) / 2);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// An appsink that takes stereo float as fast as it comes, registered as an element so that the
// device can be given it by name.
void initCaptureSink(GTypeInstance* instance, gpointer)
{
    GstCaps* caps = gst_caps_from_string(kCaps);
    g_object_set(instance, "sync", FALSE, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = takeSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(instance), &callbacks, nullptr, nullptr);
}

bool registerCaptureSink()
{
    const GType type = g_type_register_static_simple(
        GST_TYPE_APP_SINK, "TestMidiCaptureSink", sizeof(GstAppSinkClass), nullptr,
        sizeof(GstAppSink), initCaptureSink, static_cast<GTypeFlags>(0));
    return gst_element_register(nullptr, "testmidicapture", GST_RANK_NONE, type) != FALSE;
}

std::vector<float> renderPlain(const QString& midi)
{
    std::vector<float> sound;
    capture = &sound;
    const QString description =
        QStringLiteral("filesrc location=\"%1\" ! midiparse ! fluiddec soundfont=%2 ! "
                       "audioconvert ! testmidicapture")
            .arg(midi, QString::fromStdString(keptsynth::soundFont()));
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (pipeline != nullptr) {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* end = gst_bus_timed_pop_filtered(
            bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (end != nullptr)
            gst_message_unref(end);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    capture = nullptr;
    return sound;
}

std::vector<float> renderThrough(GstMediaDevice& device, const QString& midi)
{
    std::vector<float> sound;
    capture = &sound;
    device.open(midi);
    QSignalSpy spy(&device, &MediaDevice::notify);
    if (device.play())
        spy.wait(10000);
    device.close();
    capture = nullptr;
    return sound;
}

// When the sound first comes, in ms.
double onsetMs(const std::vector<float>& sound)
{
    const auto loud =
        std::find_if(sound.begin(), sound.end(), [](float s) { return std::abs(s) > 0.01f; });
    return 1000.0 * static_cast<double>(loud - sound.begin()) / kRate;
}

QByteArray message(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

// Several instruments at once, for the font's rules: a sustained piano chord; a guitar on a
// bank the font lacks; strings held across their samples' loops under a pitch bend; a flute at
// three velocities with the modulation wheel and channel pressure; a drum kit whose open hi-hat
// the closed one cuts (an exclusive class), changed to another kit half-way.
std::vector<fixtures::MidiEvent> bandEvents()
{
    std::vector<fixtures::MidiEvent> events = {
        {0, message({0xc0, 0})},        {0, message({0xb1, 0, 8})},
        {0, message({0xc1, 25})},       {0, message({0xc2, 48})},
        {0, message({0xc3, 73})},       {0, message({0xb0, 64, 127})},
        {1500, message({0xb0, 64, 0})}, {0, message({0x92, 60, 90})},
        {2600, message({0x82, 60, 0})},
    };
    for (int key : {48, 52, 55}) {
        events.push_back({0, message({0x90, key, 100})});
        events.push_back({300, message({0x80, key, 64})});
    }
    for (int i = 0; i < 3; ++i) {
        events.push_back({400 + 200 * i, message({0x91, 64 + 3 * i, 110})});
        events.push_back({550 + 200 * i, message({0x81, 64 + 3 * i, 64})});
    }
    for (int ms = 500; ms <= 1500; ms += 50) {
        const int bend = 8192 + (ms - 500) * 4;
        events.push_back({ms, message({0xe2, bend & 0x7f, bend >> 7})});
    }
    events.push_back({2000, message({0xe2, 0, 64})});
    for (int i = 0; i < 3; ++i) {
        events.push_back({1800 + 300 * i, message({0x93, 72, 30 + 48 * i})});
        events.push_back({2050 + 300 * i, message({0x83, 72, 64})});
    }
    events.push_back({2100, message({0xb3, 1, 100})});
    events.push_back({2200, message({0xd3, 90})});
    for (int ms = 0; ms < 2800; ms += 125) {
        const int hat = ms % 500 == 375 ? 46 : 42;
        events.push_back({ms, message({0x99, hat, 90})});
        events.push_back({ms + 100, message({0x89, hat, 0})});
        if (ms % 500 == 0)
            events.push_back({ms, message({0x99, 36, 110})});
        if (ms % 500 == 250)
            events.push_back({ms, message({0x99, 38, 100})});
    }
    events.push_back({2000, message({0xc9, 25})});
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.ms < b.ms; });
    return events;
}

constexpr int kBandMs = 3000;

// FluidSynth set up as the device's decoder sets it up, with its own font loader, playing
// `events` at their frames on a new synthesiser: what the device must render, frame for frame.
std::vector<float> renderWithItsOwnLoader(const std::vector<fixtures::MidiEvent>& events)
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(settings, "synth.polyphony", 256);
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_synth_chorus_on(synth, -1, 1);
    fluid_synth_reverb_on(synth, -1, 1);
    fluid_synth_set_gain(synth, 0.2f);
    std::vector<float> sound;
    if (fluid_synth_sfload(synth, keptsynth::soundFont().c_str(), 1) != FLUID_FAILED) {
        std::vector<float> frames;
        std::size_t done = 0;
        auto renderTo = [&](std::size_t frame) {
            frames.resize(2 * (frame - done));
            fluid_synth_write_float(synth, static_cast<int>(frame - done), frames.data(), 0, 2,
                                    frames.data(), 1, 2);
            for (std::size_t i = 0; i + 1 < frames.size(); i += 2)
                sound.push_back((frames[i] + frames[i + 1]) / 2);
            done = frame;
        };
        for (const auto& [ms, m] : events) {
            renderTo(std::size_t(ms) * kRate / 1000);
            const int channel = m[0] & 0x0f;
            const int first = m.size() > 1 ? m[1] : 0;
            const int second = m.size() > 2 ? m[2] : 0;
            switch (m[0] & 0xf0) {
            case 0x80:
                fluid_synth_noteoff(synth, channel, first);
                break;
            case 0x90:
                fluid_synth_noteon(synth, channel, first, second);
                break;
            case 0xb0:
                fluid_synth_cc(synth, channel, first, second);
                break;
            case 0xc0:
                fluid_synth_program_change(synth, channel, first);
                break;
            case 0xd0:
                fluid_synth_channel_pressure(synth, channel, first);
                break;
            case 0xe0:
                fluid_synth_pitch_bend(synth, channel, (second << 7) | first);
                break;
            default:
                break;
            }
        }
        renderTo(std::size_t(kBandMs) * kRate / 1000);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return sound;
}

std::vector<float> stretch(const std::vector<float>& sound, int fromMs, int toMs)
{
    const auto from = std::min<std::size_t>(sound.size(), std::size_t(fromMs) * kRate / 1000);
    const auto to = std::min<std::size_t>(sound.size(), std::size_t(toMs) * kRate / 1000);
    return {sound.begin() + static_cast<std::ptrdiff_t>(from),
            sound.begin() + static_cast<std::ptrdiff_t>(to)};
}

} // namespace

class TestMidiSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
        if (keptsynth::soundFont().empty() || !gst_element_factory_find("fluiddec"))
            QSKIP("no MIDI synthesiser or sound font installed");
        GstMediaDevice::prepare().join();
        QVERIFY(keptsynth::install());
        GstElementFactory* decoder = gst_element_factory_find("korvanemididec");
        QVERIFY2(decoder != nullptr, "no MIDI decoder of our own is offered");
        gst_object_unref(decoder);
        QVERIFY(registerCaptureSink());
        QVERIFY(dir_.isValid());
        midi_ = fixtures::writeMidi(dir_.filePath(QStringLiteral("scale.mid")), kNotes, kNoteMs);
        QVERIFY(!midi_.isEmpty());
        organ_ = fixtures::writeMidi(dir_.filePath(QStringLiteral("organ.mid")), kNotes, kNoteMs,
                                     kOrgan);
        QVERIFY(!organ_.isEmpty());
        chord_ = fixtures::writeMidiChord(dir_.filePath(QStringLiteral("chord.mid")), kChordNotes,
                                          kNotes * kNoteMs);
        QVERIFY(!chord_.isEmpty());
        busy_ = fixtures::writeMidiChords(dir_.filePath(QStringLiteral("busy.mid")), kBusyNotes, 8,
                                          100, kNotes * kNoteMs);
        QVERIFY(!busy_.isEmpty());
        band_ = fixtures::writeMidiEvents(dir_.filePath(QStringLiteral("band.mid")), bandEvents(),
                                          kBandMs);
        QVERIFY(!band_.isEmpty());
    }

    // The band, frame for frame, as the library renders it on a new synthesiser, driven as this
    // decoder drives it. (The plain decoder renders these drums otherwise.) The process's first
    // MIDI open: its synthesiser is made in the open.
    void soundsAsANewSynthesiser()
    {
        const std::vector<float> theirs = renderWithItsOwnLoader(bandEvents());
        QVERIFY(theirs.size() >= std::size_t(kBandMs) * kRate / 1000);
        GstMediaDevice device({"testmidicapture", "fakesink", 8000});
        const std::vector<float> ours = renderThrough(device, band_);
        QVERIFY(ours.size() >= theirs.size() - kRate / 100);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < std::min(theirs.size(), ours.size()); ++i)
            differing += theirs[i] != ours[i] ? 1 : 0;
        QCOMPARE(differing, std::size_t(0));
    }

    // The same samples at the same times, on the first open and on the next ones, one device
    // throughout, each open right after the close before it.
    void soundsAsThePlainDecoder()
    {
        const std::vector<float> piano = renderPlain(midi_);
        const std::vector<float> organ = renderPlain(organ_);
        const std::vector<float> chord = renderPlain(chord_);
        const std::vector<float> busy = renderPlain(busy_);
        for (const auto* plain : {&piano, &organ, &chord, &busy})
            QVERIFY(plain->size() >= std::size_t(kNotes * kNoteMs) * kRate / 1000);

        struct Open
        {
            const char* name;
            const QString& file;
            const std::vector<float>& plain;
            bool oneNoteAtATime; // each note's middle has a pitch of its own
        };
        const Open opens[] = {
            {"first", midi_, piano, true},       {"second", midi_, piano, true},
            {"organ", organ_, organ, true},      // its samples read on demand
            {"piano again", midi_, piano, true}, // after the organ's were let go
            {"chord", chord_, chord, false},     // no note cut for want of voices
            {"busy", busy_, busy, false},        // none lost in a full queue
        };
        GstMediaDevice device({"testmidicapture", "fakesink", 8000});
        for (const auto& [open, file, plain, oneNoteAtATime] : opens) {
            const std::vector<float> ours = renderThrough(device, file);
            QVERIFY2(ours.size() >= plain.size() - kRate / 100, open);
            QVERIFY2(std::abs(onsetMs(ours) - onsetMs(plain)) <= 3.0, open);
            for (int note = 0; note < kNotes; ++note) {
                // Each note's own middle (or the chord's, a while later): its pitch, and how loud
                // it sounds there.
                const int from = note * kNoteMs + 40;
                const int to = (note + 1) * kNoteMs - 40;
                const auto a = stretch(plain, from, to);
                const auto b = stretch(ours, from, to);
                const double pitchA = korvane::e2e::dominantFrequency(a, kRate, 100, 2000);
                const double pitchB = korvane::e2e::dominantFrequency(b, kRate, 100, 2000);
                const QByteArray where =
                    QStringLiteral("%1 open, note %2: %3 Hz / %4 Hz, rms %5 / %6")
                        .arg(QLatin1String(open))
                        .arg(note)
                        .arg(pitchA)
                        .arg(pitchB)
                        .arg(korvane::e2e::rms(a))
                        .arg(korvane::e2e::rms(b))
                        .toUtf8();
                QVERIFY2(!oneNoteAtATime || std::abs(pitchA - pitchB) <= pitchA * 0.01,
                         where.constData());
                QVERIFY2(std::abs(korvane::e2e::rms(a) - korvane::e2e::rms(b)) <=
                             0.05 * korvane::e2e::rms(a),
                         where.constData());
            }
            // Sample by sample, the same render.
            double difference = 0;
            double power = 0;
            float largest = 0;
            for (std::size_t i = 0; i < std::min(plain.size(), ours.size()); ++i) {
                largest = std::max(largest, std::abs(plain[i] - ours[i]));
                difference += double(plain[i] - ours[i]) * (plain[i] - ours[i]);
                power += double(plain[i]) * plain[i];
            }
            qInfo("%s open: difference %.3g of the power, at most %.3g a sample", open,
                  difference / power, largest);
            // The last file's end heard at the start, or notes a block late, would make it
            // several hundredths.
            QVERIFY2(difference == 0,
                     qPrintable(QStringLiteral("%1 open: the difference is %2 of the power")
                                    .arg(QLatin1String(open))
                                    .arg(difference / power)));
        }
    }

    // The band sounds as on a new synthesiser after another file and after itself: its chorused
    // strings, its drums, the guitar of the missing bank.
    void soundsAsNewAfterAnyFile()
    {
        const std::vector<float> theirs = renderWithItsOwnLoader(bandEvents());
        QVERIFY(theirs.size() >= std::size_t(kBandMs) * kRate / 1000);
        struct Open
        {
            const char* name;
            const QString& before;
        };
        const Open opens[] = {
            {"after the scale", midi_},  {"after the organ", organ_},
            {"after the chord", chord_}, {"after the busy one", busy_}, // every voice used
            {"after itself", band_},
        };
        GstMediaDevice device({"testmidicapture", "fakesink", 8000});
        for (const auto& [open, before] : opens) {
            renderThrough(device, before);
            const std::vector<float> ours = renderThrough(device, band_);
            QVERIFY2(ours.size() >= theirs.size() - kRate / 100, open);
            double difference = 0;
            double power = 0;
            for (std::size_t i = 0; i < std::min(theirs.size(), ours.size()); ++i) {
                difference += double(theirs[i] - ours[i]) * (theirs[i] - ours[i]);
                power += double(theirs[i]) * theirs[i];
            }
            qInfo("band %s: difference %.3g of the power", open, difference / power);
            QVERIFY2(difference == 0,
                     qPrintable(QStringLiteral("band %1: the difference is %2 of the power")
                                    .arg(QLatin1String(open))
                                    .arg(difference / power)));
        }
    }

private:
    QTemporaryDir dir_;
    QString midi_;
    QString organ_;
    QString chord_;
    QString busy_;
    QString band_;
};

QTEST_GUILESS_MAIN(TestMidiSound)
#include "test_midisound.moc"
