#include "device/KeptSynth.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fluidsynth.h>
#include <gst/audio/audio-format.h>
#include <gst/gst.h>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(keptSynthDebug);
#define GST_CAT_DEFAULT keptSynthDebug

namespace keptsynth {

std::string findSoundFont(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    const fs::path share = root / "usr/share";
    std::error_code error;
    auto font = [&error](const fs::path& path) {
        const fs::path real = fs::canonical(path, error);
        return !error && fs::is_regular_file(real, error) && !error ? real : fs::path();
    };
    for (const char* alternative : {"sounds/sf2/default-GM.sf2", "sounds/sf3/default-GM.sf3"}) {
        if (const fs::path found = font(share / alternative); !found.empty())
            return found.string();
    }
    for (const char* folder : {"sounds/sf2", "sounds/sf3", "soundfonts"}) {
        std::vector<fs::path> names;
        for (fs::directory_iterator it(share / folder, error); !error && it != fs::end(it);
             it.increment(error)) {
            const fs::path extension = it->path().extension();
            if (extension == ".sf2" || extension == ".sf3")
                names.push_back(it->path());
        }
        std::sort(names.begin(), names.end());
        for (const fs::path& name : names) {
            if (const fs::path found = font(name); !found.empty())
                return found.string();
        }
    }
    return {};
}

const std::string& soundFont()
{
    static const std::string path = findSoundFont();
    return path;
}

namespace {

void logToGStreamer(int level, const char* message, void*)
{
    if (level <= FLUID_ERR)
        GST_WARNING("%s", message);
    else if (level == FLUID_WARN)
        GST_INFO("%s", message);
    else
        GST_DEBUG("%s", message);
}

// As GStreamer's decoder sets it up, so that a file sounds the same through either.
constexpr int kRate = 44100;
constexpr double kGain = 0.2;
constexpr int kPolyphony = 256;
constexpr gsize kFrameBytes = 2 * sizeof(float); // stereo, 32-bit float
// The longest buffer made at once, a tenth of a second: a long rest between two events would
// otherwise come out as one buffer as long as the rest.
constexpr guint64 kMaxBufferFrames = kRate / 10;

struct DeleteSettings
{
    void operator()(fluid_settings_t* settings) const { delete_fluid_settings(settings); }
};
struct DeleteSynth
{
    void operator()(fluid_synth_t* synth) const { delete_fluid_synth(synth); }
};

// A synthesiser with the font loaded. The settings outlive the synthesiser made from them.
struct Synth
{
    std::unique_ptr<fluid_settings_t, DeleteSettings> settings;
    std::unique_ptr<fluid_synth_t, DeleteSynth> synth;
    bool used = false; // played or rendered since it was made or reset

    // Null when the font cannot be read.
    static std::unique_ptr<Synth> make()
    {
        auto made = std::make_unique<Synth>();
        made->settings.reset(new_fluid_settings());
        if (!made->settings)
            return nullptr;
        fluid_settings_t* settings = made->settings.get();
        fluid_settings_setnum(settings, "synth.sample-rate", kRate);
        // Only the samples of the instruments in use are read, and freed when none uses them.
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
        // Not fewer to start with and more when needed: the queue that carries a note's start to
        // the voices is sized by it, and a chord of a few dozen notes would overflow it.
        fluid_settings_setint(settings, "synth.polyphony", kPolyphony);
        made->synth.reset(new_fluid_synth(settings));
        if (!made->synth)
            return nullptr;
        fluid_synth_t* synth = made->synth.get();
        fluid_synth_chorus_on(synth, -1, 1);
        fluid_synth_reverb_on(synth, -1, 1);
        fluid_synth_set_gain(synth, kGain);
        if (fluid_synth_sfload(synth, soundFont().c_str(), 1) == FLUID_FAILED)
            return nullptr;
        return made;
    }
};

// Makes the next file's synthesiser ahead of its open (once the last file closed, or as a MIDI
// file comes), and deletes the last file's, on a thread of its own. One is made ahead at most:
// it holds its font's structure and the samples its channels start with.
class Keeper
{
public:
    // A synthesiser as new: the one made ahead (waited for while it is being made), else one
    // made now. Null when the font cannot be read.
    std::unique_ptr<Synth> take()
    {
        {
            std::unique_lock lock(lock_);
            made_.wait(lock, [this] { return !making_; });
            if (spare_)
                return std::move(spare_);
        }
        return Synth::make();
    }

    // A file's synthesiser, done with: deleted, and another made for the next file.
    void giveBack(std::unique_ptr<Synth> used)
    {
        {
            const std::lock_guard lock(lock_);
            used_.push_back(std::move(used));
            want();
        }
        work_.notify_one();
    }

    // One is made for the next file now, unless one is ready or being made.
    void prepare()
    {
        {
            const std::lock_guard lock(lock_);
            want();
        }
        work_.notify_one();
    }

private:
    void want()
    {
        if (!spare_ && !making_)
            wanted_ = making_ = true; // an open from now on waits for it
    }

    void work(const std::stop_token& stop)
    {
        std::unique_lock lock(lock_);
        while (work_.wait(lock, stop, [this] { return !used_.empty() || wanted_; })) {
            std::vector<std::unique_ptr<Synth>> done = std::exchange(used_, {});
            const bool make = std::exchange(wanted_, false);
            lock.unlock();
            // Made before the last one goes: the samples both use are read once.
            std::unique_ptr<Synth> made = make ? Synth::make() : nullptr;
            lock.lock();
            if (make) {
                spare_ = std::move(made);
                making_ = false;
                made_.notify_all();
            }
            lock.unlock();
            done.clear();
            lock.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable_any work_;
    std::condition_variable made_;
    std::vector<std::unique_ptr<Synth>> used_;
    std::unique_ptr<Synth> spare_;
    bool wanted_ = false;
    bool making_ = false;
    std::jthread worker_{[this](const std::stop_token& stop) { work(stop); }}; // stops first
};

Keeper& keeper()
{
    static Keeper instance;
    return instance;
}

// Silence within a file, after a seek, as GStreamer's decoder has it: every voice off, and the
// controllers, instruments and effects reset.
void reset(Synth& s)
{
    if (!std::exchange(s.used, false))
        return;
    fluid_synth_all_sounds_off(s.synth.get(), -1);
    fluid_synth_system_reset(s.synth.get());
}

void render(Synth& s, float* frames, guint64 count)
{
    fluid_synth_write_float(s.synth.get(), static_cast<int>(count), frames, 0, 2, frames, 1, 2);
    s.used = true;
}

// One MIDI event, as midiparse gives it: a status byte and its data.
void play(Synth& s, const guint8* data, gsize size)
{
    if (size == 0)
        return;
    fluid_synth_t* synth = s.synth.get();
    s.used = true;
    const guint8 status = data[0];
    if (status == 0xf0 || status == 0xf7) {
        fluid_synth_sysex(synth, reinterpret_cast<const char*>(data + 1),
                          static_cast<int>(size - 1), nullptr, nullptr, nullptr, 0);
        return;
    }
    if (status == 0xff) {
        fluid_synth_system_reset(synth);
        return;
    }
    // 0xf9, a tick, marks time only; other system messages mean nothing to a synthesiser.
    const int channel = status & 0x0f;
    const int first = size > 1 ? data[1] & 0x7f : 0;
    const int second = size > 2 ? data[2] & 0x7f : 0;
    switch (status & 0xf0) {
    case 0x80:
        fluid_synth_noteoff(synth, channel, first);
        break;
    case 0x90:
        fluid_synth_noteon(synth, channel, first, second);
        break;
    case 0xa0:
        fluid_synth_key_pressure(synth, channel, first, second);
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

// The decoder's own state, beside its GObject's.
struct DecoderState
{
    std::unique_ptr<Synth> synth; // from READY to PAUSED on
    GstClockTime lastPts = GST_CLOCK_TIME_NONE;
    guint64 lastFrame = 0;
    bool discont = false;
};

} // namespace
} // namespace keptsynth

#define KORVANE_MIDI_RAW_CAPS                                                                      \
    "audio/x-raw, format = (string) " GST_AUDIO_NE(                                                \
        F32) ", rate = (int) 44100, "                                                              \
             "channels = (int) 2, layout = (string) interleaved"

// The decoder: MIDI events from midiparse in, the synthesiser's sound out. Between two events
// it renders the time that passed, so each event sounds at its own time.
G_DECLARE_FINAL_TYPE(KorvaneMidiDecoder, korvane_midi_decoder, KORVANE, MIDI_DECODER, GstElement)

struct _KorvaneMidiDecoder
{
    GstElement parent;
    GstPad* sink;
    GstPad* src;
    keptsynth::DecoderState state; // made in init, ended in finalize
};

G_DEFINE_TYPE(KorvaneMidiDecoder, korvane_midi_decoder, GST_TYPE_ELEMENT)

GST_ELEMENT_REGISTER_DECLARE(korvanemididec)
// Above GStreamer's own MIDI decoders, so that playbin picks this one.
GST_ELEMENT_REGISTER_DEFINE(korvanemididec, "korvanemididec", GST_RANK_PRIMARY + 1,
                            korvane_midi_decoder_get_type())

namespace keptsynth {
namespace {

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                            GST_STATIC_CAPS("audio/x-midi-event"));
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                           GST_STATIC_CAPS(KORVANE_MIDI_RAW_CAPS));

// Renders from the last event's time up to `pts` and pushes it, in buffers of a tenth of a
// second at most.
GstFlowReturn renderUpTo(KorvaneMidiDecoder* self, GstClockTime pts, guint64 frame)
{
    DecoderState& state = self->state;
    const GstClockTime startPts = state.lastPts;
    const guint64 startFrame = state.lastFrame;
    state.lastPts = pts;
    state.lastFrame = frame;
    for (guint64 done = 0; startFrame + done < frame;) {
        const guint64 count = std::min(frame - startFrame - done, kMaxBufferFrames);
        GstBuffer* out = gst_buffer_new_allocate(nullptr, count * kFrameBytes, nullptr);
        GstMapInfo map;
        if (out == nullptr || !gst_buffer_map(out, &map, GST_MAP_WRITE)) {
            if (out != nullptr)
                gst_buffer_unref(out);
            return GST_FLOW_ERROR;
        }
        render(*state.synth, reinterpret_cast<float*>(map.data), count);
        gst_buffer_unmap(out, &map);
        const GstClockTime begin = startPts + gst_util_uint64_scale_int(done, GST_SECOND, kRate);
        done += count;
        const GstClockTime end =
            startFrame + done == frame
                ? pts
                : startPts + gst_util_uint64_scale_int(done, GST_SECOND, kRate);
        GST_BUFFER_PTS(out) = begin;
        GST_BUFFER_DTS(out) = begin;
        GST_BUFFER_DURATION(out) = end - begin;
        GST_BUFFER_OFFSET(out) = startFrame + done - count;
        GST_BUFFER_OFFSET_END(out) = startFrame + done;
        if (std::exchange(state.discont, false))
            GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DISCONT);
        const GstFlowReturn flow = gst_pad_push(self->src, out);
        if (flow != GST_FLOW_OK)
            return flow;
        // Rendering runs ahead of the sound until the queue after it is full. The thread that
        // takes the buffer is woken on this processor: let it run now rather than after our
        // next render (a MIDI open otherwise prerolls later than a wave's).
        g_thread_yield();
    }
    return GST_FLOW_OK;
}

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer)
{
    auto* self = KORVANE_MIDI_DECODER(parent);
    DecoderState& state = self->state;
    if (!state.synth) {
        gst_buffer_unref(buffer);
        return GST_FLOW_FLUSHING;
    }
    if (GST_BUFFER_IS_DISCONT(buffer))
        state.discont = true;
    GstFlowReturn flow = GST_FLOW_OK;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        const guint64 frame = gst_util_uint64_scale_int(pts, kRate, GST_SECOND);
        if (!GST_CLOCK_TIME_IS_VALID(state.lastPts)) {
            state.lastPts = pts;
            state.lastFrame = frame;
        } else if (pts > state.lastPts) {
            flow = renderUpTo(self, pts, frame);
        }
    }
    GstMapInfo map;
    if (flow == GST_FLOW_OK && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        play(*state.synth, map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_buffer_unref(buffer);
    return flow;
}

gboolean sinkEvent(GstPad* pad, GstObject* parent, GstEvent* event)
{
    auto* self = KORVANE_MIDI_DECODER(parent);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
        gst_event_unref(event);
        GstCaps* caps = gst_static_pad_template_get_caps(&srcTemplate);
        const gboolean sent = gst_pad_push_event(self->src, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        return sent;
    }
    case GST_EVENT_FLUSH_STOP:
        if (self->state.synth)
            reset(*self->state.synth);
        self->state.lastPts = GST_CLOCK_TIME_NONE;
        self->state.lastFrame = 0;
        break;
    default:
        break;
    }
    return gst_pad_event_default(pad, parent, event);
}

// Each stream has a synthesiser as new: taken before it starts, given back once it has stopped.
GstStateChangeReturn changeState(GstElement* element, GstStateChange transition)
{
    auto* self = KORVANE_MIDI_DECODER(element);
    DecoderState& state = self->state;
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        state = DecoderState{keeper().take()};
        if (!state.synth) {
            GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ,
                              ("Cannot load the sound font %s", soundFont().c_str()), (nullptr));
            return GST_STATE_CHANGE_FAILURE;
        }
    }
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(korvane_midi_decoder_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && state.synth)
        keeper().giveBack(std::move(state.synth));
    return result;
}

} // namespace
} // namespace keptsynth

static void korvane_midi_decoder_finalize(GObject* object)
{
    auto* self = KORVANE_MIDI_DECODER(object);
    if (self->state.synth) // finalized without going back to READY
        keptsynth::keeper().giveBack(std::move(self->state.synth));
    self->state.~DecoderState();
    G_OBJECT_CLASS(korvane_midi_decoder_parent_class)->finalize(object);
}

static void korvane_midi_decoder_class_init(KorvaneMidiDecoderClass* klass)
{
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &keptsynth::sinkTemplate);
    gst_element_class_add_static_pad_template(element, &keptsynth::srcTemplate);
    gst_element_class_set_static_metadata(
        element, "MIDI synthesiser, made ahead", "Codec/Decoder/Audio",
        "Renders MIDI events with a FluidSynth synthesiser made before the file", "Korvane");
    element->change_state = keptsynth::changeState;
    G_OBJECT_CLASS(klass)->finalize = korvane_midi_decoder_finalize;
}

static void korvane_midi_decoder_init(KorvaneMidiDecoder* self)
{
    new (&self->state) keptsynth::DecoderState();
    self->sink = gst_pad_new_from_static_template(&keptsynth::sinkTemplate, "sink");
    gst_pad_set_chain_function(self->sink, keptsynth::chain);
    gst_pad_set_event_function(self->sink, keptsynth::sinkEvent);
    gst_element_add_pad(GST_ELEMENT(self), self->sink);
    self->src = gst_pad_new_from_static_template(&keptsynth::srcTemplate, "src");
    gst_pad_use_fixed_caps(self->src);
    gst_element_add_pad(GST_ELEMENT(self), self->src);
}

// The file's parser and the decoder in one element, which playbin picks for a MIDI file: in
// two, its decoder choice runs twice, and each round asks the sound server what the sink takes
// (a few milliseconds of every open). Its source pad comes with the stream, as a demuxer's, so
// that it is linked before the first sound is pushed.
G_DECLARE_FINAL_TYPE(KorvaneMidiFile, korvane_midi_file, KORVANE, MIDI_FILE, GstBin)

struct _KorvaneMidiFile
{
    GstBin parent;
    GstElement* decoder; // in the bin; null without midiparse
};

G_DEFINE_TYPE(KorvaneMidiFile, korvane_midi_file, GST_TYPE_BIN)

namespace keptsynth {
namespace {

GstStaticPadTemplate binSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/midi"));
GstStaticPadTemplate binSrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(KORVANE_MIDI_RAW_CAPS));

GstPadProbeReturn exposeOnFirstEvent(GstPad* inner, GstPadProbeInfo*, gpointer data)
{
    auto* element = GST_ELEMENT(data);
    GstPadTemplate* pads = gst_static_pad_template_get(&binSrcTemplate);
    GstPad* src = gst_ghost_pad_new_from_template("src", inner, pads);
    gst_object_unref(pads);
    gst_pad_set_active(src, TRUE);
    gst_element_add_pad(element, src);
    gst_element_no_more_pads(element);
    return GST_PAD_PROBE_REMOVE;
}

void exposeWithTheStream(KorvaneMidiFile* self)
{
    GstPad* inner = gst_element_get_static_pad(self->decoder, "src");
    gst_pad_add_probe(inner, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, exposeOnFirstEvent, self,
                      nullptr);
    gst_object_unref(inner);
}

GstStateChangeReturn changeBinState(GstElement* element, GstStateChange transition)
{
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(korvane_midi_file_parent_class)->change_state(element, transition);
    auto* self = KORVANE_MIDI_FILE(element);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && self->decoder != nullptr) {
        // The next stream brings its pad again.
        if (GstPad* src = gst_element_get_static_pad(element, "src")) {
            gst_element_remove_pad(element, src);
            gst_object_unref(src);
        }
        exposeWithTheStream(self);
    }
    return result;
}

// Above the parser alone, when the parser is there.
gboolean registerMidiFile(GstPlugin* plugin)
{
    GstElementFactory* parser = gst_element_factory_find("midiparse");
    if (parser == nullptr)
        return FALSE;
    gst_object_unref(parser);
    return gst_element_register(plugin, "korvanemidifile", GST_RANK_PRIMARY + 2,
                                korvane_midi_file_get_type());
}

} // namespace
} // namespace keptsynth

GST_ELEMENT_REGISTER_DECLARE(korvanemidifile)
GST_ELEMENT_REGISTER_DEFINE_CUSTOM(korvanemidifile, keptsynth::registerMidiFile)

static void korvane_midi_file_class_init(KorvaneMidiFileClass* klass)
{
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &keptsynth::binSinkTemplate);
    gst_element_class_add_static_pad_template(element, &keptsynth::binSrcTemplate);
    gst_element_class_set_static_metadata(
        element, "MIDI file synthesiser", "Codec/Decoder/Audio",
        "Parses a Standard MIDI File and renders it with a synthesiser made ahead", "Korvane");
    element->change_state = keptsynth::changeBinState;
}

static void korvane_midi_file_init(KorvaneMidiFile* self)
{
    self->decoder = nullptr;
    GstElement* parse = gst_element_factory_make("midiparse", nullptr);
    if (parse == nullptr)
        return; // with no pads, playbin tries the next element
    self->decoder = gst_element_factory_make("korvanemididec", nullptr);
    if (self->decoder == nullptr) {
        gst_object_unref(parse);
        return;
    }
    gst_bin_add_many(GST_BIN(self), parse, self->decoder, nullptr);
    gst_element_link(parse, self->decoder);
    GstPad* inner = gst_element_get_static_pad(parse, "sink");
    GstPadTemplate* pads = gst_static_pad_template_get(&keptsynth::binSinkTemplate);
    gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new_from_template("sink", inner, pads));
    gst_object_unref(pads);
    gst_object_unref(inner);
    keptsynth::exposeWithTheStream(self);
}

namespace keptsynth {

void prepareFor(int fd)
{
    std::array<char, 4> head{};
    if (install() && ::pread(fd, head.data(), head.size(), 0) == ssize_t(head.size()) &&
        std::string_view(head.data(), head.size()) == "MThd")
        keeper().prepare();
}

bool install()
{
    static const bool installed = [] {
        if (gst_is_initialized() == FALSE || soundFont().empty())
            return false;
        GST_DEBUG_CATEGORY_INIT(keptSynthDebug, "korvanesynth", 0, "Korvane's MIDI decoder");
        // The synthesiser renders into buffers of ours: FluidSynth needs none of its audio
        // drivers, as GStreamer's own decoder tells it.
        const char* noDrivers[] = {nullptr};
        fluid_audio_driver_register(noDrivers);
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, logToGStreamer, nullptr);
        if (GST_ELEMENT_REGISTER(korvanemididec, nullptr) == FALSE)
            return false;
        GST_ELEMENT_REGISTER(korvanemidifile, nullptr);
        return true;
    }();
    return installed;
}

} // namespace keptsynth
