#include "device/KeptSynth.h"

#include "device/SoundFontLoader.h"

#include <algorithm>
#include <array>
#include <dlfcn.h>
#include <fluidsynth.h>
#include <gst/audio/audio-format.h>
#include <gst/gst.h>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

GST_DEBUG_CATEGORY_STATIC(keptSynthDebug);
#define GST_CAT_DEFAULT keptSynthDebug

namespace keptsynth {
namespace {

// FluidSynth is opened when GStreamer starts rather than linked: the window links the device
// too, and would otherwise load the library and the sixty-odd it needs at every start.
constexpr const char* kLibrary = "libfluidsynth.so.3";

// The library's functions this decoder calls.
struct Fluid
{
    decltype(&::new_fluid_settings) new_fluid_settings = nullptr;
    decltype(&::fluid_settings_setint) fluid_settings_setint = nullptr;
    decltype(&::fluid_settings_setnum) fluid_settings_setnum = nullptr;
    decltype(&::new_fluid_synth) new_fluid_synth = nullptr;
    decltype(&::delete_fluid_synth) delete_fluid_synth = nullptr;
    decltype(&::delete_fluid_settings) delete_fluid_settings = nullptr;
    decltype(&::fluid_synth_sfload) fluid_synth_sfload = nullptr;
    decltype(&::fluid_synth_chorus_on) fluid_synth_chorus_on = nullptr;
    decltype(&::fluid_synth_reverb_on) fluid_synth_reverb_on = nullptr;
    decltype(&::fluid_synth_set_gain) fluid_synth_set_gain = nullptr;
    decltype(&::fluid_synth_set_polyphony) fluid_synth_set_polyphony = nullptr;
    decltype(&::fluid_synth_system_reset) fluid_synth_system_reset = nullptr;
    decltype(&::fluid_synth_all_sounds_off) fluid_synth_all_sounds_off = nullptr;
    decltype(&::fluid_synth_write_float) fluid_synth_write_float = nullptr;
    decltype(&::fluid_synth_get_active_voice_count) fluid_synth_get_active_voice_count = nullptr;
    decltype(&::fluid_synth_noteon) fluid_synth_noteon = nullptr;
    decltype(&::fluid_synth_noteoff) fluid_synth_noteoff = nullptr;
    decltype(&::fluid_synth_key_pressure) fluid_synth_key_pressure = nullptr;
    decltype(&::fluid_synth_cc) fluid_synth_cc = nullptr;
    decltype(&::fluid_synth_program_change) fluid_synth_program_change = nullptr;
    decltype(&::fluid_synth_channel_pressure) fluid_synth_channel_pressure = nullptr;
    decltype(&::fluid_synth_pitch_bend) fluid_synth_pitch_bend = nullptr;
    decltype(&::fluid_synth_sysex) fluid_synth_sysex = nullptr;
    decltype(&::fluid_set_log_function) fluid_set_log_function = nullptr;
    // Deprecated for changing the rate while playing; here it only sets the same one again.
    void (*fluid_synth_set_sample_rate)(fluid_synth_t*, float) = nullptr;
    soundfont::Api loader; // our own font loader's
};

template <typename Function> bool lookUp(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Null when the library or one of its functions is missing.
const Fluid* fluid()
{
    static const Fluid* const loaded = []() -> const Fluid* {
        void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        auto* f = new Fluid; // for the process, as the library stays
        const bool complete =
            lookUp(library, "new_fluid_settings", f->new_fluid_settings) &&
            lookUp(library, "fluid_settings_setint", f->fluid_settings_setint) &&
            lookUp(library, "fluid_settings_setnum", f->fluid_settings_setnum) &&
            lookUp(library, "new_fluid_synth", f->new_fluid_synth) &&
            lookUp(library, "delete_fluid_synth", f->delete_fluid_synth) &&
            lookUp(library, "delete_fluid_settings", f->delete_fluid_settings) &&
            lookUp(library, "fluid_synth_sfload", f->fluid_synth_sfload) &&
            lookUp(library, "fluid_synth_chorus_on", f->fluid_synth_chorus_on) &&
            lookUp(library, "fluid_synth_reverb_on", f->fluid_synth_reverb_on) &&
            lookUp(library, "fluid_synth_set_gain", f->fluid_synth_set_gain) &&
            lookUp(library, "fluid_synth_set_polyphony", f->fluid_synth_set_polyphony) &&
            lookUp(library, "fluid_synth_system_reset", f->fluid_synth_system_reset) &&
            lookUp(library, "fluid_synth_all_sounds_off", f->fluid_synth_all_sounds_off) &&
            lookUp(library, "fluid_synth_write_float", f->fluid_synth_write_float) &&
            lookUp(library, "fluid_synth_get_active_voice_count",
                   f->fluid_synth_get_active_voice_count) &&
            lookUp(library, "fluid_synth_noteon", f->fluid_synth_noteon) &&
            lookUp(library, "fluid_synth_noteoff", f->fluid_synth_noteoff) &&
            lookUp(library, "fluid_synth_key_pressure", f->fluid_synth_key_pressure) &&
            lookUp(library, "fluid_synth_cc", f->fluid_synth_cc) &&
            lookUp(library, "fluid_synth_program_change", f->fluid_synth_program_change) &&
            lookUp(library, "fluid_synth_channel_pressure", f->fluid_synth_channel_pressure) &&
            lookUp(library, "fluid_synth_pitch_bend", f->fluid_synth_pitch_bend) &&
            lookUp(library, "fluid_synth_sysex", f->fluid_synth_sysex) &&
            lookUp(library, "fluid_set_log_function", f->fluid_set_log_function) &&
            lookUp(library, "fluid_synth_set_sample_rate", f->fluid_synth_set_sample_rate) &&
            soundfont::lookUp(library, f->loader);
        if (!complete) {
            delete f;
            return nullptr;
        }
        return f;
    }();
    return loaded;
}

void logToGStreamer(int level, const char* message, void*)
{
    if (level <= FLUID_ERR)
        GST_WARNING("%s", message);
    else if (level == FLUID_WARN)
        GST_INFO("%s", message);
    else
        GST_DEBUG("%s", message);
}

// The sound font: Debian's small General MIDI one when installed (the default one costs a
// fifth of a second and some 180 MB to load in full), else the first that GStreamer's own
// decoder would take.
std::string findSoundFont()
{
    for (const char* known :
         {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf3/default-GM.sf3"}) {
        if (g_file_test(known, G_FILE_TEST_IS_REGULAR))
            return known;
    }
    for (const char* const* data = g_get_system_data_dirs(); *data != nullptr; ++data) {
        for (const char* sub : {"sounds/sf3", "sounds/sf2", "soundfonts"}) {
            gchar* folder = g_build_filename(*data, sub, nullptr);
            GDir* dir = g_dir_open(folder, 0, nullptr);
            std::string found;
            while (const gchar* name = dir != nullptr ? g_dir_read_name(dir) : nullptr) {
                if (g_str_has_suffix(name, ".sf2") || g_str_has_suffix(name, ".sf3")) {
                    gchar* path = g_build_filename(folder, name, nullptr);
                    found = path;
                    g_free(path);
                    break;
                }
            }
            if (dir != nullptr)
                g_dir_close(dir);
            g_free(folder);
            if (!found.empty())
                return found;
        }
    }
    return {};
}

const std::string& soundFont()
{
    static const std::string path = findSoundFont();
    return path;
}

// As GStreamer's decoder sets it up, so that a file sounds the same through either.
constexpr int kRate = 44100;
constexpr double kGain = 0.2;
constexpr int kPolyphony = 256;
constexpr gsize kFrameBytes = 2 * sizeof(float); // stereo, 32-bit float
// The synthesiser renders in blocks of this many frames and hands out what is left of the last
// block first at its next write.
constexpr guint64 kBlockFrames = 64;
// The longest buffer made at once, a tenth of a second: a long rest between two events would
// otherwise come out as one buffer as long as the rest.
constexpr guint64 kMaxBufferFrames = kRate / 10;

struct Synth
{
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    guint64 rendered = 0; // frames written in its life
    int voices = 0;       // the most sounding at once since it was last quiet
    bool quiet = true;    // as a new one, nothing played or rendered since
};

void destroy(Synth* s)
{
    const Fluid* f = fluid();
    f->delete_fluid_synth(s->synth);
    f->delete_fluid_settings(s->settings);
    delete s;
}

Synth* makeSynth()
{
    const Fluid* f = fluid();
    auto* s = new Synth;
    s->settings = f->new_fluid_settings();
    if (s->settings == nullptr) {
        delete s;
        return nullptr;
    }
    f->fluid_settings_setnum(s->settings, "synth.sample-rate", kRate);
    // Only the samples of the instruments in use are read, and freed when none uses them.
    f->fluid_settings_setint(s->settings, "synth.dynamic-sample-loading", 1);
    // Not fewer to start with and more when needed: the queue that carries a note's start to
    // the voices is sized by it, and a chord of a few dozen notes would overflow it.
    f->fluid_settings_setint(s->settings, "synth.polyphony", kPolyphony);
    s->synth = f->new_fluid_synth(s->settings);
    if (s->synth == nullptr) {
        f->delete_fluid_settings(s->settings);
        delete s;
        return nullptr;
    }
    f->fluid_synth_chorus_on(s->synth, -1, 1);
    f->fluid_synth_reverb_on(s->synth, -1, 1);
    f->fluid_synth_set_gain(s->synth, kGain);
    soundfont::addTo(s->synth, f->loader);
    if (f->fluid_synth_sfload(s->synth, soundFont().c_str(), 1) == FLUID_FAILED) {
        destroy(s);
        return nullptr;
    }
    return s;
}

void render(Synth* s, float* frames, guint64 count)
{
    // Voices start only between two writes: this sees every one that sounded.
    s->voices = std::max(s->voices, fluid()->fluid_synth_get_active_voice_count(s->synth));
    fluid()->fluid_synth_write_float(s->synth, static_cast<int>(count), frames, 0, 2, frames, 1, 2);
    s->rendered += count;
    s->quiet = false;
}

// Brings the gain of every voice used since the last quiet to nothing, as a new voice's: as
// many notes as sounded at once (a voice is taken lowest first), at no gain, mixed for a block,
// then stopped and let finish. Melodic channels only, whose first instrument a reset selects.
void silenceVoices(Synth* s, float* scratch)
{
    const Fluid* f = fluid();
    fluid_synth_t* synth = s->synth;
    const int used = s->voices;
    f->fluid_synth_system_reset(synth);
    f->fluid_synth_set_gain(synth, 0);
    for (int note = 0; note < 16 * 128 && f->fluid_synth_get_active_voice_count(synth) < used;
         ++note) {
        if (const int channel = note / 128; channel != 9)
            f->fluid_synth_noteon(synth, channel, note % 128, 127);
    }
    render(s, scratch, kBlockFrames);
    f->fluid_synth_system_reset(synth);
    render(s, scratch, kBlockFrames);
    f->fluid_synth_set_gain(synth, kGain);
}

// Silence, as a new synthesiser starts: every voice off, the controllers, instruments and
// effects reset, and what was left of the last block dropped, so that the next file's first
// frame begins a block of its own and its notes come when they would with a new synthesiser.
// A reset alone leaves the voices that were sounding playing on, and voices stopped before
// it sound again after it; stopped after it, they fade through the effects for one block,
// which is rendered and dropped before the effects are reset once more.
// What a reset leaves: the chorus's and the reverb's oscillators, where they were (a chorused
// instrument sounds otherwise with them elsewhere, strings by a power's worth), which the same
// rate set again starts where a new synthesiser starts them; and each voice's gain into the
// mix, which a new note fades from over its first block, from nothing on a new synthesiser, from
// where the last note left it on a used voice (drums a few ten-thousandths of the power louder).
void quiet(Synth* s)
{
    if (s->quiet)
        return;
    const Fluid* f = fluid();
    std::array<float, 2 * kBlockFrames> scratch{};
    if (const guint64 left = (kBlockFrames - s->rendered % kBlockFrames) % kBlockFrames)
        render(s, scratch.data(), left);
    f->fluid_synth_system_reset(s->synth);
    f->fluid_synth_all_sounds_off(s->synth, -1);
    render(s, scratch.data(), kBlockFrames);
    silenceVoices(s, scratch.data());
    f->fluid_synth_system_reset(s->synth);
    f->fluid_synth_set_sample_rate(s->synth, kRate);
    soundfont::letSamplesGo();
    s->voices = 0;
    s->quiet = true;
}

// The synthesiser between files, or none before the first. Never destroyed.
struct Keeper
{
    std::mutex lock;
    Synth* idle = nullptr;
};
Keeper& keeper()
{
    static auto* const instance = new Keeper;
    return *instance;
}

Synth* takeSynth()
{
    {
        Keeper& k = keeper();
        const std::lock_guard lock(k.lock);
        if (k.idle != nullptr)
            return std::exchange(k.idle, nullptr);
    }
    // The first file, or a second one open at the same time.
    return makeSynth();
}

void keepSynth(Synth* s)
{
    quiet(s);
    {
        Keeper& k = keeper();
        const std::lock_guard lock(k.lock);
        if (k.idle == nullptr) {
            k.idle = s;
            return;
        }
    }
    // Two files were open at once: one synthesiser is enough to keep.
    std::thread([s] { destroy(s); }).detach();
}

// The decoder: MIDI events from midiparse in, the synthesiser's sound out. Between two events
// it renders the time that passed, so each event sounds at its own time.
struct MidiDecoder
{
    GstElement element;
    GstPad* sink;
    GstPad* src;
    Synth* synth; // owned from READY on
    GstClockTime lastPts;
    guint64 lastFrame;
    bool discont;
};
struct MidiDecoderClass
{
    GstElementClass parentClass;
};

GstElementClass* parentClass = nullptr;

MidiDecoder* decoderOf(GstObject* object)
{
    return reinterpret_cast<MidiDecoder*>(object);
}

#define KORVANE_MIDI_RAW_CAPS                                                                      \
    "audio/x-raw, format = (string) " GST_AUDIO_NE(                                                \
        F32) ", rate = (int) 44100, "                                                              \
             "channels = (int) 2, layout = (string) interleaved"

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                            GST_STATIC_CAPS("audio/x-midi-event"));
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                           GST_STATIC_CAPS(KORVANE_MIDI_RAW_CAPS));

// Renders from the last event's time up to `pts` and pushes it, in buffers of a tenth of a
// second at most.
GstFlowReturn renderUpTo(MidiDecoder* self, GstClockTime pts, guint64 frame)
{
    const GstClockTime startPts = self->lastPts;
    const guint64 startFrame = self->lastFrame;
    self->lastPts = pts;
    self->lastFrame = frame;
    for (guint64 done = 0; startFrame + done < frame;) {
        const guint64 count = std::min(frame - startFrame - done, kMaxBufferFrames);
        GstBuffer* out = gst_buffer_new_allocate(nullptr, count * kFrameBytes, nullptr);
        GstMapInfo map;
        if (out == nullptr || !gst_buffer_map(out, &map, GST_MAP_WRITE)) {
            if (out != nullptr)
                gst_buffer_unref(out);
            return GST_FLOW_ERROR;
        }
        render(self->synth, reinterpret_cast<float*>(map.data), count);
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
        if (std::exchange(self->discont, false))
            GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DISCONT);
        const GstFlowReturn flow = gst_pad_push(self->src, out);
        if (flow != GST_FLOW_OK)
            return flow;
        // Rendering runs ahead of the sound until the queue after it is full. The thread that
        // takes the buffer is woken on this processor: let it run now rather than after our
        // next render (a MIDI open otherwise prerolls some 2 ms later than a wave's).
        g_thread_yield();
    }
    return GST_FLOW_OK;
}

// One MIDI event, as midiparse gives it: a status byte and its data.
void play(Synth* s, const guint8* data, gsize size)
{
    if (size == 0)
        return;
    const Fluid* f = fluid();
    fluid_synth_t* synth = s->synth;
    s->quiet = false;
    const guint8 status = data[0];
    if (status == 0xf0 || status == 0xf7) {
        f->fluid_synth_sysex(synth, reinterpret_cast<const char*>(data + 1),
                             static_cast<int>(size - 1), nullptr, nullptr, nullptr, 0);
        return;
    }
    if (status == 0xff) {
        f->fluid_synth_system_reset(synth);
        return;
    }
    // 0xf9, a tick, marks time only; other system messages mean nothing to a synthesiser.
    const int channel = status & 0x0f;
    const int first = size > 1 ? data[1] & 0x7f : 0;
    const int second = size > 2 ? data[2] & 0x7f : 0;
    switch (status & 0xf0) {
    case 0x80:
        f->fluid_synth_noteoff(synth, channel, first);
        break;
    case 0x90:
        f->fluid_synth_noteon(synth, channel, first, second);
        break;
    case 0xa0:
        f->fluid_synth_key_pressure(synth, channel, first, second);
        break;
    case 0xb0:
        f->fluid_synth_cc(synth, channel, first, second);
        break;
    case 0xc0:
        f->fluid_synth_program_change(synth, channel, first);
        break;
    case 0xd0:
        f->fluid_synth_channel_pressure(synth, channel, first);
        break;
    case 0xe0:
        f->fluid_synth_pitch_bend(synth, channel, (second << 7) | first);
        break;
    default:
        break;
    }
}

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer)
{
    MidiDecoder* self = decoderOf(parent);
    if (GST_BUFFER_IS_DISCONT(buffer))
        self->discont = true;
    GstFlowReturn flow = GST_FLOW_OK;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        const guint64 frame = gst_util_uint64_scale_int(pts, kRate, GST_SECOND);
        if (!GST_CLOCK_TIME_IS_VALID(self->lastPts)) {
            self->lastPts = pts;
            self->lastFrame = frame;
        } else if (pts > self->lastPts) {
            flow = renderUpTo(self, pts, frame);
        }
    }
    GstMapInfo map;
    if (flow == GST_FLOW_OK && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        play(self->synth, map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_buffer_unref(buffer);
    return flow;
}

void startAgain(MidiDecoder* self)
{
    quiet(self->synth);
    self->lastPts = GST_CLOCK_TIME_NONE;
    self->lastFrame = 0;
}

gboolean sinkEvent(GstPad* pad, GstObject* parent, GstEvent* event)
{
    MidiDecoder* self = decoderOf(parent);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
        gst_event_unref(event);
        GstCaps* caps = gst_static_pad_template_get_caps(&srcTemplate);
        const gboolean sent = gst_pad_push_event(self->src, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        return sent;
    }
    case GST_EVENT_FLUSH_STOP:
        startAgain(self);
        break;
    default:
        break;
    }
    return gst_pad_event_default(pad, parent, event);
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition)
{
    MidiDecoder* self = decoderOf(GST_OBJECT(element));
    switch (transition) {
    case GST_STATE_CHANGE_NULL_TO_READY:
        self->synth = takeSynth();
        if (self->synth == nullptr) {
            GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ,
                              ("Cannot load the sound font %s", soundFont().c_str()), (nullptr));
            return GST_STATE_CHANGE_FAILURE;
        }
        break;
    case GST_STATE_CHANGE_READY_TO_PAUSED:
        startAgain(self);
        break;
    default:
        break;
    }
    const GstStateChangeReturn result = parentClass->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        // The streaming has stopped: the file's instruments can go now.
        quiet(self->synth);
    } else if (transition == GST_STATE_CHANGE_READY_TO_NULL && self->synth != nullptr) {
        keepSynth(std::exchange(self->synth, nullptr));
    }
    return result;
}

void dispose(GObject* object)
{
    MidiDecoder* self = decoderOf(GST_OBJECT(object));
    if (self->synth != nullptr) // disposed without going back to NULL
        keepSynth(std::exchange(self->synth, nullptr));
    G_OBJECT_CLASS(parentClass)->dispose(object);
}

void initClass(gpointer klass, gpointer)
{
    parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    gst_element_class_add_static_pad_template(element, &srcTemplate);
    gst_element_class_set_static_metadata(
        element, "MIDI synthesiser, kept between files", "Codec/Decoder/Audio",
        "Renders MIDI events with one FluidSynth synthesiser for the process", "Korvane");
    element->change_state = changeState;
    G_OBJECT_CLASS(klass)->dispose = dispose;
}

void initInstance(GTypeInstance* instance, gpointer)
{
    auto* self = reinterpret_cast<MidiDecoder*>(instance);
    self->sink = gst_pad_new_from_static_template(&sinkTemplate, "sink");
    gst_pad_set_chain_function(self->sink, chain);
    gst_pad_set_event_function(self->sink, sinkEvent);
    gst_element_add_pad(GST_ELEMENT(self), self->sink);
    self->src = gst_pad_new_from_static_template(&srcTemplate, "src");
    gst_pad_use_fixed_caps(self->src);
    gst_element_add_pad(GST_ELEMENT(self), self->src);
    self->synth = nullptr;
    self->lastPts = GST_CLOCK_TIME_NONE;
    self->lastFrame = 0;
    self->discont = false;
}

// The file's parser and the decoder in one element, which playbin picks for a MIDI file: in
// two, its decoder choice runs twice, and each round asks the sound server what the sink takes
// (a few milliseconds of every open). Its source pad comes with the stream, as a demuxer's, so
// that it is linked before the first sound is pushed.
struct MidiBin
{
    GstBin bin;
    GstElement* decoder;
};
struct MidiBinClass
{
    GstBinClass parentClass;
};

GType decoderType = G_TYPE_INVALID;
GstElementClass* binParentClass = nullptr;

GstStaticPadTemplate binSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/midi"));
GstStaticPadTemplate binSrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(KORVANE_MIDI_RAW_CAPS));

MidiBin* binOf(GstElement* element)
{
    return reinterpret_cast<MidiBin*>(element);
}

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

void exposeWithTheStream(MidiBin* self)
{
    GstPad* inner = gst_element_get_static_pad(self->decoder, "src");
    gst_pad_add_probe(inner, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, exposeOnFirstEvent, self,
                      nullptr);
    gst_object_unref(inner);
}

GstStateChangeReturn changeBinState(GstElement* element, GstStateChange transition)
{
    const GstStateChangeReturn result = binParentClass->change_state(element, transition);
    MidiBin* self = binOf(element);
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

void initBinClass(gpointer klass, gpointer)
{
    binParentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &binSinkTemplate);
    gst_element_class_add_static_pad_template(element, &binSrcTemplate);
    gst_element_class_set_static_metadata(
        element, "MIDI file synthesiser", "Codec/Decoder/Audio",
        "Parses a Standard MIDI File and renders it with the kept synthesiser", "Korvane");
    element->change_state = changeBinState;
}

void initBinInstance(GTypeInstance* instance, gpointer)
{
    auto* self = reinterpret_cast<MidiBin*>(instance);
    self->decoder = nullptr;
    GstElement* parse = gst_element_factory_make("midiparse", nullptr);
    if (parse == nullptr)
        return; // with no pads, playbin tries the next element
    self->decoder = GST_ELEMENT(g_object_new(decoderType, nullptr));
    gst_bin_add_many(&self->bin, parse, self->decoder, nullptr);
    gst_element_link(parse, self->decoder);
    GstPad* inner = gst_element_get_static_pad(parse, "sink");
    GstPadTemplate* pads = gst_static_pad_template_get(&binSinkTemplate);
    gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new_from_template("sink", inner, pads));
    gst_object_unref(pads);
    gst_object_unref(inner);
    exposeWithTheStream(self);
}

template <typename Class, typename Instance>
GType registerType(GType parent, const char* name, GClassInitFunc classInit,
                   GInstanceInitFunc instanceInit)
{
    GTypeInfo info{};
    info.class_size = sizeof(Class);
    info.class_init = classInit;
    info.instance_size = sizeof(Instance);
    info.instance_init = instanceInit;
    return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

} // namespace

bool install()
{
    static const bool installed = [] {
        GST_DEBUG_CATEGORY_INIT(keptSynthDebug, "korvanesynth", 0, "Korvane's MIDI decoder");
        // The library and the sixty-odd it needs load now, with GStreamer, rather than in the
        // first MIDI open; the font waits for that.
        const Fluid* f = fluid();
        if (f == nullptr || soundFont().empty())
            return false;
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            f->fluid_set_log_function(level, logToGStreamer, nullptr);
        const GType type = registerType<MidiDecoderClass, MidiDecoder>(
            GST_TYPE_ELEMENT, "KorvaneMidiDecoder", initClass, initInstance);
        // Above GStreamer's own MIDI decoders, so that playbin picks this one.
        if (gst_element_register(nullptr, "korvanemididec", GST_RANK_PRIMARY + 1, type) == FALSE)
            return false;
        decoderType = type;
        // And the parser with it, above the parser alone, when the parser is there.
        GstElementFactory* parser = gst_element_factory_find("midiparse");
        if (parser == nullptr)
            return true;
        gst_object_unref(parser);
        const GType binType = registerType<MidiBinClass, MidiBin>(GST_TYPE_BIN, "KorvaneMidiFile",
                                                                  initBinClass, initBinInstance);
        gst_element_register(nullptr, "korvanemidifile", GST_RANK_PRIMARY + 2, binType);
        return true;
    }();
    return installed;
}

} // namespace keptsynth
