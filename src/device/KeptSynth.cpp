#include "device/KeptSynth.h"

#include <atomic>
#include <condition_variable>
#include <dlfcn.h>
#include <gst/gst.h>
#include <mutex>
#include <thread>
#include <utility>

namespace keptsynth {
namespace {

// A small General MIDI sound font, when installed: the default one costs a fifth of a second
// and some 180 MB to load.
constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr const char* kSynthFactory = "fluiddec";

// The synthesiser loads the font's samples with OpenMP, in a team of one thread per core that
// then idles for as long as the thread that loaded them lives. This is called in that thread,
// just before; one loader is plenty for a font this size.
void loadFontOnThisThreadOnly()
{
    using SetThreads = void (*)(int);
    static const auto setThreads =
        reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads != nullptr)
        setThreads(1);
}

// The synthesiser renders in blocks of this many frames and hands out what is left of the last
// block first at its next write: after a file that ended inside a block, the next file would
// begin with the end of the last one's sound, and its notes would come that much later.
constexpr guint64 kBlockFrames = 64;
constexpr gsize kFrameBytes = 2 * sizeof(float); // stereo, 32-bit float
constexpr gint kSynthRate = 44100;
constexpr const char* kRenderedKey = "korvane-rendered-frames";
// A reset leaves the last notes' release and reverb sounding into the next file; after half a
// second of rendering they have died down to what a new synthesiser starts with, within a
// thousandth of the sound's power.
constexpr guint64 kSettleFrames = (kSynthRate / 2 / kBlockFrames) * kBlockFrames;

// The frames a synthesiser has rendered in its life, counted on their way out.
struct Rendered
{
    std::atomic<guint64> frames{0};
};

GstPadProbeReturn countRendered(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        static_cast<Rendered*>(data)->frames += gst_buffer_get_size(buffer) / kFrameBytes;
    return GST_PAD_PROBE_OK;
}

GstFlowReturn dropBuffer(GstPad*, GstObject*, GstBuffer* buffer)
{
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
}

GstBuffer* tickAt(GstClockTime pts)
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 1, nullptr);
    gst_buffer_fill(buffer, 0, "\xf9", 1); // a MIDI tick: no event
    GST_BUFFER_PTS(buffer) = pts;
    return buffer;
}

// Renders, on a feed of its own, the last file's dying sound and what is left of the
// synthesiser's last block, and drops them: the next file starts in silence on a block of its
// own, as with a new synthesiser.
void settle(GstElement* synth)
{
    auto* rendered = static_cast<Rendered*>(g_object_get_data(G_OBJECT(synth), kRenderedKey));
    if (rendered == nullptr || GST_STATE(synth) != GST_STATE_READY)
        return;
    const guint64 left =
        (kBlockFrames - rendered->frames % kBlockFrames) % kBlockFrames + kSettleFrames;
    GstPad* in = gst_element_get_static_pad(synth, "sink");
    GstPad* out = gst_element_get_static_pad(synth, "src");
    GstPad* feed = gst_pad_new("feed", GST_PAD_SRC);
    GstPad* drop = gst_pad_new("drop", GST_PAD_SINK);
    gst_pad_set_chain_function(drop, dropBuffer);
    gst_pad_set_active(feed, TRUE);
    gst_pad_set_active(drop, TRUE);
    if (gst_pad_link(feed, in) == GST_PAD_LINK_OK && gst_pad_link(out, drop) == GST_PAD_LINK_OK &&
        gst_element_set_state(synth, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
        gst_pad_push_event(feed, gst_event_new_stream_start("korvane-settle"));
        gst_pad_push_event(feed,
                           gst_event_new_caps(gst_caps_new_empty_simple("audio/x-midi-event")));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_pad_push_event(feed, gst_event_new_segment(&segment));
        // The first tick sets where the synthesiser stands, the second makes it render up to it.
        gst_pad_push(feed, tickAt(0));
        gst_pad_push(feed, tickAt(gst_util_uint64_scale_int_ceil(left, GST_SECOND, kSynthRate)));
        gst_element_set_state(synth, GST_STATE_READY);
    }

    gst_pad_unlink(feed, in);
    gst_pad_unlink(out, drop);
    gst_pad_set_active(feed, FALSE);
    gst_pad_set_active(drop, FALSE);
    for (GstPad* pad : {feed, drop, in, out})
        gst_object_unref(pad);
}

// The synthesiser between files: in READY with its font loaded, or NULL before the first.
// Never destroyed: a synthesiser may still be settling as the process ends.
struct Keeper
{
    std::mutex lock;
    std::condition_variable returned;
    GstElement* kept = nullptr; // owned
    bool settling = false;      // one is on its way back
};
Keeper& keeper()
{
    static auto* const instance = new Keeper;
    return *instance;
}

GstElement* borrowSynth()
{
    {
        Keeper& k = keeper();
        std::unique_lock lock(k.lock);
        k.returned.wait(lock, [&k] { return !k.settling; });
        if (k.kept != nullptr)
            return std::exchange(k.kept, nullptr);
    }
    // None kept: the first file, or a second one open at the same time.
    GstElement* synth = gst_element_factory_make(kSynthFactory, nullptr);
    if (synth == nullptr)
        return nullptr;
    gst_object_ref_sink(synth);
    if (g_file_test(kSmallSoundFont, G_FILE_TEST_EXISTS))
        g_object_set(synth, "soundfont", kSmallSoundFont, nullptr);
    auto* rendered = new Rendered;
    g_object_set_data_full(G_OBJECT(synth), kRenderedKey, rendered,
                           [](gpointer data) { delete static_cast<Rendered*>(data); });
    GstPad* out = gst_element_get_static_pad(synth, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, countRendered, rendered, nullptr);
    gst_object_unref(out);
    return synth;
}

// Settles the synthesiser on a thread of its own, so that closing a file does not wait for it.
void returnSynth(GstElement* synth)
{
    Keeper& k = keeper();
    {
        const std::lock_guard lock(k.lock);
        if (k.kept != nullptr || k.settling) {
            // Two files were open at once: one synthesiser is enough to keep.
            std::thread([synth] {
                gst_element_set_state(synth, GST_STATE_NULL);
                gst_object_unref(synth);
            }).detach();
            return;
        }
        k.settling = true;
    }
    std::thread([synth, &k] {
        settle(synth);
        {
            const std::lock_guard lock(k.lock);
            k.kept = synth;
            k.settling = false;
        }
        k.returned.notify_all();
    }).detach();
}

// The decoder playbin sees: a bin around a borrowed synthesiser, given back before the bin
// goes to NULL.
struct LentSynth
{
    GstBin bin;
    GstElement* synth; // owned while borrowed
    GstPad* sink;
    GstPad* src;
};
struct LentSynthClass
{
    GstBinClass parentClass;
};

GstElementClass* parentClass = nullptr;
GstElementFactory* synthFactory = nullptr; // whose pads the bin's copy

void giveBack(LentSynth* self)
{
    GstElement* synth = std::exchange(self->synth, nullptr);
    if (synth == nullptr)
        return;
    gst_ghost_pad_set_target(GST_GHOST_PAD(self->sink), nullptr);
    gst_ghost_pad_set_target(GST_GHOST_PAD(self->src), nullptr);
    gst_bin_remove(GST_BIN(self), synth); // our own reference keeps it
    returnSynth(synth);
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition)
{
    auto* self = reinterpret_cast<LentSynth*>(element);
    if (transition == GST_STATE_CHANGE_NULL_TO_READY)
        loadFontOnThisThreadOnly();
    // Its children are in READY now; NULL would unload the font.
    if (transition == GST_STATE_CHANGE_READY_TO_NULL)
        giveBack(self);
    return parentClass->change_state(element, transition);
}

void dispose(GObject* object)
{
    giveBack(reinterpret_cast<LentSynth*>(object)); // never left NULL
    G_OBJECT_CLASS(parentClass)->dispose(object);
}

void initClass(gpointer klass, gpointer)
{
    parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    auto* element = GST_ELEMENT_CLASS(klass);
    for (const GList* t = gst_element_factory_get_static_pad_templates(synthFactory); t != nullptr;
         t = t->next)
        gst_element_class_add_static_pad_template(element,
                                                  static_cast<GstStaticPadTemplate*>(t->data));
    gst_element_class_set_static_metadata(
        element, "MIDI synthesiser, kept between files", "Codec/Decoder/Audio",
        "Renders MIDI with one synthesiser for the process", "Korvane");
    element->change_state = changeState;
    G_OBJECT_CLASS(klass)->dispose = dispose;
}

GstPad* ghostFor(LentSynth* self, const char* name)
{
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self), name);
    GstPad* pad = gst_ghost_pad_new_no_target_from_template(name, templ);
    gst_element_add_pad(GST_ELEMENT(self), pad);
    return pad;
}

void initInstance(GTypeInstance* instance, gpointer)
{
    auto* self = reinterpret_cast<LentSynth*>(instance);
    self->sink = ghostFor(self, "sink");
    self->src = ghostFor(self, "src");
    self->synth = borrowSynth();
    if (self->synth == nullptr)
        return;
    gst_bin_add(GST_BIN(self), self->synth);
    GstPad* sink = gst_element_get_static_pad(self->synth, "sink");
    GstPad* src = gst_element_get_static_pad(self->synth, "src");
    gst_ghost_pad_set_target(GST_GHOST_PAD(self->sink), sink);
    gst_ghost_pad_set_target(GST_GHOST_PAD(self->src), src);
    gst_object_unref(sink);
    gst_object_unref(src);
}

} // namespace

bool install()
{
    static const bool installed = [] {
        synthFactory = gst_element_factory_find(kSynthFactory);
        if (synthFactory == nullptr)
            return false;
        GTypeInfo info{};
        info.class_size = sizeof(LentSynthClass);
        info.class_init = initClass;
        info.instance_size = sizeof(LentSynth);
        info.instance_init = initInstance;
        const GType type = g_type_register_static(GST_TYPE_BIN, "KorvaneLentSynth", &info,
                                                  static_cast<GTypeFlags>(0));
        // Above GStreamer's own MIDI decoders, so that playbin picks this one.
        if (gst_element_register(nullptr, "korvanelentsynth", GST_RANK_PRIMARY + 1, type) == FALSE)
            return false;
        // The synthesiser's library and the seventy or so it needs load now, with GStreamer,
        // rather than in the first MIDI open; the font waits for that.
        if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(synthFactory)))
            gst_object_unref(loaded);
        return true;
    }();
    return installed;
}

} // namespace keptsynth
