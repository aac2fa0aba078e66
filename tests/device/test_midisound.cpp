// MIDI through the device sounds as GStreamer's plain MIDI decoder renders it, on the first
// open and on later ones, whose synthesiser was kept from the one before, also when a file
// plays an instrument whose samples the last one did not need, and when it plays more notes at
// once than there are voices.

#include "device/GstMediaDevice.h"
#include "support/MediaFixtures.h"
#include "support/SoundAnalysis.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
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
constexpr const char* kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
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
            .arg(midi, QLatin1String(kFont));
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
        if (!QFile::exists(QLatin1String(kFont)) || !gst_element_factory_find("fluiddec"))
            QSKIP("no MIDI synthesiser or small sound font installed");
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
    }

    // Same notes at the same times, on the first open and on the next ones, one device and one
    // synthesiser throughout.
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
            bool exact;          // with a new synthesiser: the same samples
        };
        const Open opens[] = {
            {"first", midi_, piano, true, true},        {"second", midi_, piano, true, false},
            {"organ", organ_, organ, true, false},      // its samples read on demand
            {"piano again", midi_, piano, true, false}, // after the organ's were let go
            {"chord", chord_, chord, false, false},     // no note cut for want of voices
            {"busy", busy_, busy, false, false},        // none lost in a full queue
        };
        GstMediaDevice device({"testmidicapture", "fakesink", 8000});
        GstMediaDevice::prepare().join();
        GstElementFactory* decoder = gst_element_factory_find("korvanemididec");
        QVERIFY2(decoder != nullptr, "the device offers no MIDI decoder of its own");
        gst_object_unref(decoder);
        for (const auto& [open, file, plain, oneNoteAtATime, exact] : opens) {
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
            for (std::size_t i = 0; i < std::min(plain.size(), ours.size()); ++i) {
                difference += double(plain[i] - ours[i]) * (plain[i] - ours[i]);
                power += double(plain[i]) * plain[i];
            }
            // A new synthesiser renders it exactly; a kept one keeps its effects' state, whose
            // difference is some ten thousandths of the power. The last file's end heard at
            // the start, or notes a block late, make it several hundredths.
            QVERIFY2(exact ? difference == 0 : difference <= 0.005 * power,
                     qPrintable(QStringLiteral("%1 open: the difference is %2 of the power")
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
};

QTEST_GUILESS_MAIN(TestMidiSound)
#include "test_midisound.moc"
