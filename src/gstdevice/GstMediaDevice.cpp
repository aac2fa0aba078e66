#include "gstdevice/GstMediaDevice.h"

#include "device/MediaFile.h"
#include "device/VideoOutput.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/pbutils/missing-plugins.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace gsthandles;

Q_LOGGING_CATEGORY(lcMedia, "korvane.media", QtInfoMsg)

namespace {

// Playbin's GstPlayFlags; its header is not public.
constexpr guint PlayFlagText = 1u << 2;
constexpr guint PlayFlagVis = 1u << 3;

// A stream made by a preroll this recently starts as it should: its time has run on by less
// than this (see GstMediaDevice::startPlaying).
constexpr std::chrono::milliseconds kNewStreamFor(30);

// Empty when GStreamer started, otherwise why not.
const QString& gstreamerStartFailure()
{
    static const QString failure = [] {
        GError* raw = nullptr;
        if (gst_init_check(nullptr, nullptr, &raw) != FALSE)
            return QString();
        ErrorPtr error(raw);
        return error ? QString::fromUtf8(error->message) : QStringLiteral("unknown reason");
    }();
    return failure;
}

// The file handed over as a descriptor, read wherever GStreamer asks, as it reads a file: the
// demuxers then find what lies after a wave's samples (its tags) and an AVI's index, which a
// descriptor read front to back would hide.
void readForSource(GstAppSrc* source, guint length, gpointer data)
{
    auto* file = static_cast<GstMediaDevice::DescriptorReader*>(data);
    const guint wanted = length == 0 || length > (1u << 20) ? 65536u : length;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, wanted, nullptr);
    GstMapInfo map;
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer != nullptr)
            gst_buffer_unref(buffer);
        gst_app_src_end_of_stream(source);
        return;
    }
    ssize_t got = -1;
    do
        got = ::pread(file->fd, map.data, wanted, static_cast<off_t>(file->offset));
    while (got < 0 && errno == EINTR);
    gst_buffer_unmap(buffer, &map);
    if (got <= 0) {
        gst_buffer_unref(buffer);
        gst_app_src_end_of_stream(source);
        return;
    }
    gst_buffer_set_size(buffer, got);
    GST_BUFFER_OFFSET(buffer) = file->offset;
    file->offset += got;
    gst_app_src_push_buffer(source, buffer);
}

gboolean seekSource(GstAppSrc*, guint64 offset, gpointer data)
{
    static_cast<GstMediaDevice::DescriptorReader*>(data)->offset = static_cast<gint64>(offset);
    return TRUE;
}

void setUpSource(GstElement*, GstElement* source, gpointer data)
{
    if (!GST_IS_APP_SRC(source))
        return;
    auto* file = static_cast<GstMediaDevice::DescriptorReader*>(data);
    g_object_set(source, "stream-type", GST_APP_STREAM_TYPE_RANDOM_ACCESS, "size", file->size,
                 "format", GST_FORMAT_BYTES, nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = readForSource;
    callbacks.seek_data = seekSource;
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, file, nullptr);
}

std::int32_t clampMs(gint64 ns)
{
    if (ns <= 0)
        return 0;
    const gint64 ms = ns / GST_MSECOND;
    return static_cast<std::int32_t>(
        std::min<gint64>(ms, std::numeric_limits<std::int32_t>::max()));
}

ElementPtr makeNamedSink(const QByteArray& name)
{
    ElementPtr sink = adoptElement(gst_element_factory_make(name.constData(), nullptr));
    if (sink && name == "fakesink")
        g_object_set(sink.get(), "sync", TRUE, nullptr);
    return sink;
}

VideoFrame sampleToFrame(GstSample* sample, const std::function<VideoFrame(int, int)>& store)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (caps == nullptr || buffer == nullptr || gst_video_info_from_caps(&info, caps) == FALSE)
        return {};
    MappedVideoFrame mapped(info, buffer);
    if (!mapped.isMapped())
        return {};
    const GstVideoFrame& frame = mapped.frame();
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    const auto* from = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const std::ptrdiff_t fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    // The buffer goes back to the pipeline: the frame is copied, once.
    VideoFrame copy = store ? store(width, height) : VideoFrame();
    if (copy.isNull() || copy.width() != width || copy.height() != height)
        copy = VideoFrame::allocate(width, height);
    if (copy.isNull())
        return {};
    const auto row = static_cast<std::size_t>(std::ptrdiff_t{width} * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(copy.bits() + copy.stride() * y, from + fromStride * y, row);
    return copy;
}

// Whether some installed decoder takes this kind of media at all, whatever the details the
// missing-plugin message's stream gave (a damaged header can ask for channels or block sizes
// that no decoder offers).
bool decoderInstalledFor(GstMessage* missingPlugin)
{
    const GstStructure* info = gst_message_get_structure(missingPlugin);
    if (info == nullptr || g_strcmp0(gst_structure_get_string(info, "type"), "decoder") != 0)
        return false;
    GstCaps* wanted = nullptr;
    if (!gst_structure_get(info, "detail", GST_TYPE_CAPS, &wanted, nullptr) || wanted == nullptr)
        return false;
    CapsPtr owned(wanted);
    if (gst_caps_is_empty(wanted) || gst_caps_is_any(wanted))
        return false;
    // The kind: the media type and, for families such as ADPCM, its layout.
    const GstStructure* first = gst_caps_get_structure(wanted, 0);
    GstStructure* kind = gst_structure_new_empty(gst_structure_get_name(first));
    if (const gchar* layout = gst_structure_get_string(first, "layout"))
        gst_structure_set(kind, "layout", G_TYPE_STRING, layout, nullptr);
    CapsPtr loose(gst_caps_new_full(kind, nullptr));
    GList* decoders =
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    GList* taking = gst_element_factory_list_filter(decoders, loose.get(), GST_PAD_SINK, FALSE);
    const bool found = taking != nullptr;
    gst_plugin_feature_list_free(taking);
    gst_plugin_feature_list_free(decoders);
    return found;
}

bool isMissingPlugin(const GError* error)
{
    return error != nullptr &&
           ((error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) ||
            (error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND));
}

QString errorText(const GError* error)
{
    return error != nullptr ? QString::fromUtf8(error->message) : QString();
}

} // namespace

GstMediaDevice::GstMediaDevice(GstDeviceOptions options, VideoOutput* video, QObject* parent)
    : MediaDevice(parent), options_(std::move(options)), video_(video)
{
    options_.timeoutMs = std::max(options_.timeoutMs, 1);
    stallCheck_.setSingleShot(true);
    connect(&stallCheck_, &QTimer::timeout, this, [this] { checkStall(); });
}

std::jthread GstMediaDevice::prepare()
{
    return std::jthread([] { gstreamerStartFailure(); });
}

GstMediaDevice::~GstMediaDevice()
{
    close();
}

GstMediaDevice::Clock::time_point GstMediaDevice::deadline() const
{
    return Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
}

// ---- open and close -------------------------------------------------------------------------

namespace {

// A wave whose channel mask names more channels than it has (WAVE_FORMAT_EXTENSIBLE allows it:
// the extra ones do not count) decodes to channels without positions. The sound server's sink
// refuses those once it has a volume of its own ("Failed to connect stream: Invalid
// argument"), so the sink is told the standard layout for that many channels: the file's
// channels are the mask's first ones, which that layout names in the same order.
GstPadProbeReturn positionChannels(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstAudioInfo audio;
    if (caps == nullptr || !gst_audio_info_from_caps(&audio, caps) ||
        !GST_AUDIO_INFO_IS_UNPOSITIONED(&audio) || GST_AUDIO_INFO_CHANNELS(&audio) < 2)
        return GST_PAD_PROBE_OK;
    const guint64 mask = gst_audio_channel_get_fallback_mask(GST_AUDIO_INFO_CHANNELS(&audio));
    if (mask == 0)
        return GST_PAD_PROBE_OK;
    CapsPtr positioned(gst_caps_copy(caps));
    gst_caps_set_simple(positioned.get(), "channel-mask", GST_TYPE_BITMASK, mask, nullptr);
    GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(positioned.get());
    gst_event_unref(event);
    return GST_PAD_PROBE_OK;
}

void keepChannelsPositioned(GstElement* sink)
{
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    if (pad == nullptr)
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, positionChannels, nullptr, nullptr);
    gst_object_unref(pad);
}

} // namespace

namespace {

// A Standard MIDI File whose header counts time in SMPTE frames rather than in ticks per
// quarter note (a division with its top bit set): valid, but GStreamer's parser refuses it.
// The header must be whole and the first track follow it. Read from the descriptor when there
// is one, else from the file at path.
bool midiTimedInFrames(const QString& path, int fd)
{
    unsigned char header[18] = {};
    ssize_t got = -1;
    if (fd >= 0) {
        got = ::pread(fd, header, sizeof header, 0);
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            got = file.read(reinterpret_cast<char*>(header), sizeof header);
    }
    if (got != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, "MThd\0\0\0\6\0", 9) != 0 || header[9] > 2 ||
        (header[10] == 0 && header[11] == 0) || std::memcmp(header + 14, "MTrk", 4) != 0)
        return false;
    const int frames = 256 - header[12]; // minus the frames per second, as a signed byte
    return (header[12] & 0x80) != 0 &&
           (frames == 24 || frames == 25 || frames == 29 || frames == 30) && header[13] != 0;
}

} // namespace

ElementPtr GstMediaDevice::makeAudioSink(const QString& path)
{
    restartsStream_ = false;
    naming_.reset();
    if (!options_.audioSink.isEmpty()) {
        ElementPtr sink = makeNamedSink(options_.audioSink);
        if (!sink)
            throw EMCIDeviceError(
                tr("No sound output is available (%1 is not installed), so %2 cannot be played.")
                    .arg(QString::fromUtf8(options_.audioSink), path));
        return sink;
    }
    // The first output that answers, as GStreamer's own automatic choice takes it: the sound
    // server's sink can be made when no server runs, so each is tried by opening it.
    bool installed = false;
    for (const char* name : {"pulsesink", "alsasink"}) {
        ElementPtr sink = adoptElement(gst_element_factory_make(name, nullptr));
        if (!sink)
            continue;
        installed = true;
        const bool pulse = std::strcmp(name, "pulsesink") == 0;
        if (pulse)
            nameStream(sink.get());
        if (gst_element_set_state(sink.get(), GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
            restartsStream_ = pulse;
            return sink;
        }
        gst_element_set_state(sink.get(), GST_STATE_NULL);
    }
    if (!installed)
        throw EMCIDeviceError(tr("No sound output is available (no audio output is installed), "
                                 "so %1 cannot be played.")
                                  .arg(path));
    if (!unreachableServer_.isEmpty())
        throw EMCIDeviceError(tr("The sound server at %1 answers, but the media device cannot "
                                 "reach it (%2), so %3 cannot be played.")
                                  .arg(unreachableServer_, unreachableWhy_, path));
    throw EMCIDeviceError(
        tr("No sound output is available (neither a sound server nor a sound card answers), "
           "so %1 cannot be played.")
            .arg(path));
}

namespace {

// What desktop mixers show and how they treat the stream: the program's name and icon, and the
// role its media plays.
void setStreamProperties(GstElement* sink, const GstDeviceOptions& options, const char* role)
{
    GstStructure* properties = gst_structure_new(
        "properties", "media.role", G_TYPE_STRING, role, "application.name", G_TYPE_STRING,
        options.applicationName.constData(), "application.icon_name", G_TYPE_STRING,
        options.iconName.constData(), nullptr);
    g_object_set(sink, "stream-properties", properties, nullptr);
    gst_structure_free(properties);
}

} // namespace

void GstMediaDevice::nameStream(GstElement* sink)
{
    g_object_set(sink, "client-name", options_.applicationName.constData(), nullptr);
    setStreamProperties(sink, options_, "music");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    if (pad == nullptr)
        return;
    naming_ = std::make_unique<StreamNaming>();
    naming_->device = this;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &StreamNaming::probe, naming_.get(),
                      nullptr);
    gst_object_unref(pad);
}

// The sink names its stream by the title in the tags it is given: a file whose tags have none
// is named by its file name. A file with pictures plays as video.
GstPadProbeReturn GstMediaDevice::StreamNaming::probe(GstPad* pad, GstPadProbeInfo* info,
                                                      gpointer data)
{
    auto* self = static_cast<StreamNaming*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        // The sink makes its stream on these caps; playbin knows all the file's streams by then.
        gint videoStreams = 0;
        if (GstElement* pipeline = self->device->pipeline_.get())
            g_object_get(pipeline, "n-video", &videoStreams, nullptr);
        const bool video = videoStreams > 0;
        if (video != self->video) {
            self->video = video;
            ElementPtr sink(gst_pad_get_parent_element(pad));
            if (sink)
                setStreamProperties(sink.get(), self->device->options_, video ? "video" : "music");
        }
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
        GstTagList* tags = nullptr;
        gst_event_parse_tag(event, &tags);
        gchar* raw = nullptr;
        if (gst_tag_list_get_string(tags, GST_TAG_TITLE, &raw) != FALSE) {
            CharPtr title(raw);
            self->title = title.get();
            return GST_PAD_PROBE_OK;
        }
        GstTagList* named = gst_tag_list_copy(tags);
        gst_tag_list_add(named, GST_TAG_MERGE_KEEP, GST_TAG_TITLE,
                         self->title.empty() ? self->fileName.c_str() : self->title.c_str(),
                         nullptr);
        GstEvent* replaced = gst_event_new_tag(named);
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(info) = replaced;
    }
    return GST_PAD_PROBE_OK;
}

ElementPtr GstMediaDevice::makeVideoSink(const QString& path)
{
    if (!options_.videoSink.isEmpty()) {
        ElementPtr sink = makeNamedSink(options_.videoSink);
        if (!sink)
            throw EMCIDeviceError(tr("No video output is available (%1 is not installed), so %2 "
                                     "cannot be played.")
                                      .arg(QString::fromUtf8(options_.videoSink), path));
        return sink;
    }
    if (video_ == nullptr)
        return makeNamedSink("fakesink"); // nowhere to show pictures, but keep the clock

    // VideoFrame's pixels, Format::Rgb32.
    const char* format = G_BYTE_ORDER == G_LITTLE_ENDIAN ? "BGRx" : "xRGB";
    GError* rawError = nullptr;
    ElementPtr bin = adoptElement(gst_parse_bin_from_description(
        "videoconvert ! videoscale ! appsink name=frames", TRUE, &rawError));
    ErrorPtr error(rawError);
    if (!bin)
        throw EMCIDeviceError(tr("The video output cannot be built, so %1 cannot be played (%2).")
                                  .arg(path, errorText(error.get())));
    ElementPtr appsink(gst_bin_get_by_name(GST_BIN(bin.get()), "frames"));
    CapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format,
                                     "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    gst_app_sink_set_caps(GST_APP_SINK(appsink.get()), caps.get());
    g_object_set(appsink.get(), "sync", TRUE, "max-buffers", 1u, "drop", TRUE, nullptr);

    // Runs on a streaming thread: copy the frame, then wake the UI thread once.
    static const auto take = +[](GstAppSink* sink, gpointer data, bool preroll) {
        auto* owner = static_cast<GstMediaDevice*>(data);
        const auto& store = owner->options_.frameStore;
        SamplePtr sample(preroll ? gst_app_sink_pull_preroll(sink)
                                 : gst_app_sink_pull_sample(sink));
        if (!sample)
            return GST_FLOW_OK;
        try {
            VideoFrame frame = sampleToFrame(sample.get(), store);
            if (frame.isNull())
                return GST_FLOW_OK;
            if (owner->frames_.post(std::move(frame))) {
                QMetaObject::invokeMethod(
                    owner, [owner] { owner->deliverFrame(); }, Qt::QueuedConnection);
            }
        } catch (...) {
            // A lost frame is better than an exception in GStreamer's thread.
        }
        return GST_FLOW_OK;
    };
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = [](GstAppSink* sink, gpointer data) { return take(sink, data, true); };
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) { return take(sink, data, false); };
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks, this, nullptr);
    return bin;
}

bool GstMediaDevice::setVolume(double level)
{
    volume_ = std::clamp(level, 0.0, 1.0);
    if (pipeline_)
        g_object_set(pipeline_.get(), "volume", volume_, nullptr);
    return true;
}

void GstMediaDevice::open(const QString& path)
{
    close();
    missedPlugin_ = false;
    if (!gstreamerStartFailure().isEmpty())
        throw EMCIDeviceError(tr("The media device cannot start: %1").arg(gstreamerStartFailure()));
    ::close(MediaFile::openForReading(path));
    GError* rawError = nullptr;
    CharPtr uri(gst_filename_to_uri(
        QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData(), &rawError));
    ErrorPtr uriError(rawError);
    if (!uri)
        throw EMCIDeviceError(tr("%1 cannot be opened: %2").arg(path, errorText(uriError.get())));
    openUri(QByteArray(uri.get()), path);
}

void GstMediaDevice::openDescriptor(int fd, const QString& name)
{
    close();
    missedPlugin_ = false;
    fd_ = fd; // from here on release() closes it
    if (!gstreamerStartFailure().isEmpty()) {
        release();
        throw EMCIDeviceError(tr("The media device cannot start: %1").arg(gstreamerStartFailure()));
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        release();
        throw EMCIDeviceError(
            tr("%1 cannot be read (%2).").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    }
    reader_ = std::make_unique<DescriptorReader>(DescriptorReader{fd, st.st_size, 0});
    openUri("appsrc://", name);
}

void GstMediaDevice::openUri(const QByteArray& uri, const QString& path)
{
    try {
        buildPipeline(path);
        const Clock::time_point until = deadline();
        preroll(uri, path, until);
        readLength(path, until);
        watchBus();
    } catch (const EMCIDeviceError&) {
        release();
        throw;
    } catch (const std::exception& e) {
        release();
        throw EMCIDeviceError(tr("%1 cannot be opened: %2").arg(path, QString::fromUtf8(e.what())));
    }
}

void GstMediaDevice::buildPipeline(const QString& path)
{
    ElementPtr playbin = adoptElement(gst_element_factory_make("playbin", nullptr));
    if (!playbin)
        throw EMCIDeviceError(tr("The media device is not installed (GStreamer's playbin is "
                                 "missing), so %1 cannot be played.")
                                  .arg(path));
    ElementPtr audio = makeAudioSink(path);
    keepChannelsPositioned(audio.get());
    ElementPtr video = makeVideoSink(path);
    guint flags = 0;
    g_object_get(playbin.get(), "flags", &flags, nullptr);
    flags &= ~(PlayFlagText | PlayFlagVis); // no subtitles, no visualisations
    g_object_set(playbin.get(), "flags", flags, "audio-sink", audio.get(), "video-sink",
                 video.get(), "volume", volume_, nullptr);

    audioSink_ = std::move(audio);
    if (reader_)
        g_signal_connect(playbin.get(), "source-setup", G_CALLBACK(setUpSource), reader_.get());
    pipeline_ = Pipeline(std::move(playbin));
    bus_ = Bus(gst_element_get_bus(pipeline_.get()));
    title_ = QFileInfo(path).fileName();
    taggedTitle_.clear();
    if (naming_)
        naming_->fileName = title_.toStdString();
}

void GstMediaDevice::preroll(const QByteArray& uri, const QString& path, Clock::time_point until)
{
    OpenFailure failure;
    if (gst_element_set_state(pipeline_.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        waitForFailureReason(Clock::now() + std::chrono::milliseconds(100), failure);
        failOpen(describeFailure(path, failure));
    }
    g_object_set(pipeline_.get(), "uri", uri.constData(), nullptr);

    WaitResult result = WaitResult::Error;
    switch (gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED)) {
    case GST_STATE_CHANGE_FAILURE:
        // The reason is on the bus, or about to be.
        waitForFailureReason(std::min(until, Clock::now() + std::chrono::milliseconds(200)),
                             failure);
        break;
    case GST_STATE_CHANGE_NO_PREROLL:
        result = WaitResult::Settled;
        break;
    default:
        result = waitSettled(until, BusReading{EosPolicy::Drop, &failure});
        break;
    }
    missedPlugin_ = failure.missedDecoder || isMissingPlugin(failure.error.get());
    if (result == WaitResult::TimedOut)
        failOpen(tr("The media device did not respond in time while opening %1.").arg(path));
    if (result == WaitResult::Error && midiTimedInFrames(fd_ >= 0 ? QString() : path, fd_))
        failOpen(tr("%1 is a MIDI file timed in SMPTE frames, which Korvane does not support.")
                     .arg(path));
    if (result == WaitResult::Error)
        failOpen(describeFailure(path, failure));
}

void GstMediaDevice::readLength(const QString& path, Clock::time_point until)
{
    const gint64 duration = waitForDuration(until);
    gint videoStreams = 0;
    gint audioStreams = 0;
    g_object_get(pipeline_.get(), "n-video", &videoStreams, "n-audio", &audioStreams, nullptr);
    // Prerolled on nothing: the demuxer found no stream to play.
    if (videoStreams == 0 && audioStreams == 0)
        failOpen(tr("%1 is not a media file Korvane can play, or it is damaged.").arg(path));

    length_ = clampMs(duration);
    lastPosition_ = 0;
    atEnd_ = false;
    failed_ = false;
    noticePending_ = false;
    hasVideo_ = videoStreams > 0;
    canPlay_ = true;
    mode_ = MediaMode::Stopped;
    newStreamAt_ = Clock::now();

    // Prerolled on nothing: a stream that ended before its first sound or picture.
    if (length_ == 0 && !prerolledOnData())
        failOpen(tr("%1 is not a media file Korvane can play, or it is damaged.").arg(path));
}

void GstMediaDevice::watchBus()
{
    // Drop what preroll left on the bus, then listen to it from the event loop.
    while (MessagePtr stale{gst_bus_pop(bus_.get())})
        ;
    GPollFD poll{};
    gst_bus_get_pollfd(bus_.get(), &poll);
    busNotifier_ = std::make_unique<QSocketNotifier>(poll.fd, QSocketNotifier::Read);
    connect(busNotifier_.get(), &QSocketNotifier::activated, this, [this] { readBus(); });
}

bool GstMediaDevice::prerolledOnData() const
{
    // A sink that prerolled on a buffer keeps it as its last sample; one that prerolled on the
    // end of the stream has none.
    const auto hasSample = [](GstElement* sink) {
        if (sink == nullptr ||
            g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "last-sample") == nullptr)
            return false;
        GstSample* raw = nullptr;
        g_object_get(sink, "last-sample", &raw, nullptr);
        SamplePtr sample(raw);
        return static_cast<bool>(sample);
    };
    if (hasSample(audioSink_.get()))
        return true;
    GstElement* rawVideo = nullptr;
    g_object_get(pipeline_.get(), "video-sink", &rawVideo, nullptr);
    ElementPtr video(rawVideo);
    if (video && GST_IS_BIN(video.get())) {
        ElementPtr frames(gst_bin_get_by_name(GST_BIN(video.get()), "frames"));
        return hasSample(frames.get());
    }
    return hasSample(video.get());
}

void GstMediaDevice::failOpen(const QString& message)
{
    release();
    throw EMCIDeviceError(message);
}

void GstMediaDevice::noteFailure(GstMessage* message, OpenFailure& failure) const
{
    if (gst_is_missing_plugin_message(message) != FALSE) {
        // Only a decoder (or demuxer) counts: playbin also asks for elements it does without,
        // such as a deinterlacer.
        const GstStructure* info = gst_message_get_structure(message);
        if (g_strcmp0(gst_structure_get_string(info, "type"), "decoder") == 0)
            failure.missedDecoder = true;
        if (failure.missingPlugin.isEmpty()) {
            CharPtr description(gst_missing_plugin_message_get_description(message));
            if (description)
                failure.missingPlugin = QString::fromUtf8(description.get());
            failure.decoderInstalled = decoderInstalledFor(message);
        }
        return;
    }
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR || failure.error)
        return; // the first error says what went wrong; later ones are generic
    GError* rawError = nullptr;
    gchar* rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    failure.error.reset(rawError);
    CharPtr debug(rawDebug);
    failure.debug = debug ? QString::fromUtf8(debug.get()) : QString();
    failure.fromAudioSink = fromAudioSink(message);
}

bool GstMediaDevice::fromAudioSink(GstMessage* message) const
{
    GstObject* source = GST_MESSAGE_SRC(message);
    GstObject* sink = audioSink_ ? GST_OBJECT(audioSink_.get()) : nullptr;
    return sink != nullptr && source != nullptr &&
           (source == sink || gst_object_has_as_ancestor(source, sink) != FALSE);
}

namespace {

// GStreamer names the decoder it missed ("Voxware decoder", "MPEG-4 AAC decoder"), or gives the
// bare media type ("video/x-avi-unknown decoder") for a kind it has no name for.
QString describeMissingDecoder(const QString& path, QString what, bool decoderInstalled)
{
    if (what.endsWith(QLatin1String(" decoder")))
        what.chop(8);
    const bool named = !what.contains(QLatin1Char('/'));
    if (decoderInstalled && named)
        return GstMediaDevice::tr(
                   "%1 is damaged, or its %2 is of a kind the installed decoder cannot read.")
            .arg(path, what);
    if (decoderInstalled)
        return GstMediaDevice::tr("%1 is not a media file Korvane can play, or it is damaged.")
            .arg(path);
    if (!named) {
        if (what.startsWith(QLatin1String("video/")))
            what = GstMediaDevice::tr("this kind of video");
        else if (what.startsWith(QLatin1String("audio/")))
            what = GstMediaDevice::tr("this kind of sound");
        else
            what = GstMediaDevice::tr("this kind of media");
    }
    return GstMediaDevice::tr("No decoder is installed for %1, so %2 cannot be played.")
        .arg(what, path);
}

// The stream errors a file that is not media, or is damaged, ends in.
bool isDamagedStream(const GError* error)
{
    if (error->domain != GST_STREAM_ERROR)
        return false;
    switch (error->code) {
    case GST_STREAM_ERROR_TYPE_NOT_FOUND:
    case GST_STREAM_ERROR_WRONG_TYPE:
    case GST_STREAM_ERROR_DEMUX:
    case GST_STREAM_ERROR_DECODE:
    case GST_STREAM_ERROR_FORMAT:
    case GST_STREAM_ERROR_NOT_IMPLEMENTED:
    case GST_STREAM_ERROR_FAILED:
        return true;
    default:
        return false;
    }
}

} // namespace

QString GstMediaDevice::describeFailure(const QString& path, const OpenFailure& failure) const
{
    const GError* error = failure.error.get();
    const QString detail = errorText(error);
    if (error != nullptr)
        qCDebug(lcMedia) << "open failed:" << detail << failure.debug;
    // The output failing, not the output refusing what a damaged file decoded to.
    if (failure.fromAudioSink && error != nullptr && error->domain == GST_RESOURCE_ERROR)
        return tr("No sound output is available, so %1 cannot be played (%2).").arg(path, detail);
    if (!failure.missingPlugin.isEmpty())
        return describeMissingDecoder(path, failure.missingPlugin, failure.decoderInstalled);
    if (error == nullptr)
        return tr("The media device could not open %1.").arg(path);
    if (isMissingPlugin(error))
        return tr("No decoder is installed for this kind of media, so %1 cannot be played.")
            .arg(path);
    if (isDamagedStream(error))
        return tr("%1 is not a media file Korvane can play, or it is damaged.").arg(path);
    if (error->domain == GST_RESOURCE_ERROR &&
        (error->code == GST_RESOURCE_ERROR_NOT_FOUND ||
         error->code == GST_RESOURCE_ERROR_OPEN_READ || error->code == GST_RESOURCE_ERROR_READ))
        return tr("%1 cannot be read (%2).").arg(path, detail);
    return tr("The media device could not open %1: %2").arg(path, detail);
}

void GstMediaDevice::close()
{
    const bool wasShowing = isOpen() && canPlay_;
    release();
    if (wasShowing && video_ != nullptr)
        video_->hideVideo();
}

void GstMediaDevice::release()
{
    stallCheck_.stop();
    busNotifier_.reset(); // its descriptor belongs to the bus
    pipeline_.reset();    // NULL first: joins the streaming threads
    bus_.reset();         // then flush what they left
    audioSink_.reset();
    naming_.reset(); // after the sink whose probe reads it
    reader_.reset();
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    frames_.take(); // a frame of the closed file is not shown
    mode_ = MediaMode::NotReady;
    length_ = 0;
    lastPosition_ = 0;
    atEnd_ = false;
    canPlay_ = false;
    hasVideo_ = false;
    failed_ = false;
    soundLost_ = false;
    noticePending_ = false; // closing says nothing
    newStreamAt_.reset();
}

// ---- waiting --------------------------------------------------------------------------------

namespace {

// What a wait reads off the bus; everything else on it is dropped meanwhile.
constexpr auto kWaitMessages =
    static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS |
                                GST_MESSAGE_ELEMENT | GST_MESSAGE_TAG);

// The title in a tag message, empty when it has none.
QString titleIn(GstMessage* message)
{
    GstTagList* raw = nullptr;
    gst_message_parse_tag(message, &raw);
    std::unique_ptr<GstTagList, decltype(&gst_tag_list_unref)> tags(raw, &gst_tag_list_unref);
    gchar* title = nullptr;
    if (!tags || gst_tag_list_get_string(tags.get(), GST_TAG_TITLE, &title) == FALSE)
        return {};
    CharPtr owned(title);
    return QString::fromUtf8(owned.get()).trimmed();
}

bool settledNow(GstElement* pipeline)
{
    return gst_element_get_state(pipeline, nullptr, nullptr, 0) == GST_STATE_CHANGE_SUCCESS;
}

} // namespace

GstMediaDevice::WaitResult GstMediaDevice::waitSettled(Clock::time_point until,
                                                       const BusReading& reading)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
        const auto slice = std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0),
                                                                std::chrono::milliseconds(20));
        MessagePtr message(gst_bus_timed_pop_filtered(
            bus_.get(), static_cast<GstClockTime>(slice.count()), kWaitMessages));
        if (message) {
            if (const auto result = take(message.get(), reading))
                return *result;
            if (Clock::now() < until)
                continue;
        }
        if (settledNow(pipeline_.get()))
            return WaitResult::Settled;
        if (Clock::now() >= until)
            return WaitResult::TimedOut;
    }
}

void GstMediaDevice::waitForFailureReason(Clock::time_point until, OpenFailure& failure)
{
    waitSettled(until, BusReading{EosPolicy::Drop, &failure});
}

gint64 GstMediaDevice::waitForDuration(Clock::time_point until)
{
    // Some formats only know their length a moment after preroll.
    for (int attempt = 0; attempt < 25; ++attempt) {
        gint64 duration = -1;
        if (gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &duration) &&
            duration >= 0)
            return duration;
        if (Clock::now() >= until)
            break;
        QThread::msleep(20);
    }
    return -1;
}

bool GstMediaDevice::setStateAndWait(GstState state, EosPolicy eos)
{
    switch (gst_element_set_state(pipeline_.get(), state)) {
    case GST_STATE_CHANGE_FAILURE:
        return false;
    case GST_STATE_CHANGE_ASYNC:
        return waitSettled(deadline(), BusReading{eos}) == WaitResult::Settled;
    default:
        return true;
    }
}

// ---- queries --------------------------------------------------------------------------------

std::int32_t GstMediaDevice::length()
{
    return isOpen() ? length_ : 0;
}

std::int32_t GstMediaDevice::position()
{
    if (!isOpen())
        return 0;
    if (atEnd_)
        return length_;
    gint64 now = -1;
    // The query fails for a moment during a flushing seek: keep the last good answer.
    if (!failed_ && !soundLost_ &&
        gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &now) && now >= 0)
        lastPosition_ = clampMs(now);
    if (length_ > 0)
        lastPosition_ = std::min(lastPosition_, length_);
    return lastPosition_;
}

MediaMode GstMediaDevice::mode()
{
    return isOpen() ? mode_ : MediaMode::NotReady;
}

// ---- commands -------------------------------------------------------------------------------

bool GstMediaDevice::play()
{
    if (!usable())
        return false;
    if (mode_ != MediaMode::Playing && !startPlaying())
        return false;
    finishNotice(MediaNotice::Superseded);
    mode_ = MediaMode::Playing;
    noticePending_ = true;
    watchForStall();
    if (hasVideo_ && video_ != nullptr)
        video_->showVideo(title_);
    return true;
}

bool GstMediaDevice::stop()
{
    if (!usable())
        return false;
    if ((mode_ == MediaMode::Playing || mode_ == MediaMode::Paused) &&
        !setStateAndWait(GST_STATE_PAUSED, EosPolicy::MarkAtEnd))
        return false;
    finishNotice(MediaNotice::Aborted);
    mode_ = MediaMode::Stopped;
    return true;
}

bool GstMediaDevice::pause()
{
    if (!usable() || mode_ != MediaMode::Playing)
        return false;
    if (!setStateAndWait(GST_STATE_PAUSED, EosPolicy::MarkAtEnd))
        return false;
    finishNotice(MediaNotice::Aborted);
    mode_ = MediaMode::Paused;
    return true;
}

bool GstMediaDevice::resume()
{
    if (!usable() || mode_ != MediaMode::Paused)
        return false;
    if (!startPlaying())
        return false;
    finishNotice(MediaNotice::Superseded);
    mode_ = MediaMode::Playing;
    noticePending_ = true;
    watchForStall();
    return true;
}

// A sound server can take a second or two to start a stream on a busy machine; a stall
// shorter than this is never taken for a file that does not play.
constexpr int kShortestStallMs = 5000;

void GstMediaDevice::watchForStall()
{
    stallFrom_ = position();
    stallCheck_.start(std::max(options_.timeoutMs, kShortestStallMs));
}

void GstMediaDevice::checkStall()
{
    if (!usable() || mode_ != MediaMode::Playing || atEnd_)
        return;
    if (position() != stallFrom_) {
        watchForStall();
        return;
    }
    const QString message =
        tr("%1 does not play: nothing of it came out for %2 seconds, so it was closed.")
            .arg(title_)
            .arg((std::max(options_.timeoutMs, kShortestStallMs) + 999) / 1000);
    qCWarning(lcMedia) << message;
    finishNotice(MediaNotice::Failure);
    close();
    QMetaObject::invokeMethod(
        this, [this, message] { emit lost(message); }, Qt::QueuedConnection);
}

bool GstMediaDevice::startPlaying()
{
    if (soundLost_) {
        if (!seekWithNewStream(static_cast<gint64>(lastPosition_) * GST_MSECOND))
            return false;
    } else if (restartsStream_ && !streamIsNew()) {
        // The sound server's client library (libpulse 16) misreads the time of a stream that
        // was made paused and has not played yet: it runs from the stream's making, so the
        // sink writes the first sound that far ahead and the server plays silence up to it.
        // Just after a paused stream that has played starts again, the time can also wrap to
        // near 2^64 us, and the sound is then written ever after the end. A stream made for
        // this start has neither, so the sink gets a new one, from where playback stands.
        gint64 at = -1;
        if (!gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &at) || at < 0)
            at = static_cast<gint64>(lastPosition_) * GST_MSECOND;
        if (atEnd_ && length_ > 0)
            at = static_cast<gint64>(length_) * GST_MSECOND;
        if (!seekWithNewStream(at))
            return false;
    }
    newStreamAt_.reset(); // from now on it has played
    return gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

bool GstMediaDevice::streamIsNew() const
{
    return newStreamAt_ && Clock::now() - *newStreamAt_ < kNewStreamFor;
}

bool GstMediaDevice::seekWithNewStream(gint64 at)
{
    if (restartsStream_ || soundLost_) {
        newStreamAt_.reset();
        renewSink();
        if (failed_)
            return false;
    }
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    return gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME, flags, at) != FALSE;
}

void GstMediaDevice::renewSink()
{
    // The sink gives up its stream and its connection (NULL), so that it reaches a sound
    // server that restarted meanwhile, and makes a new stream when the flush sends it data.
    gst_element_set_state(audioSink_.get(), GST_STATE_NULL);
    // A stream whose server went away meanwhile complains as it goes, and after a lost sound
    // so did the elements it stopped; the new one is what counts.
    while (MessagePtr error{gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR)}) {
        if (!soundLost_ && !fromAudioSink(error.get()))
            take(error.get(), watch());
    }
    if (failed_)
        return;
    if (gst_element_set_state(audioSink_.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
        soundLost_ = false;
        return;
    }
    // No sound output answers (yet): the file stays where it stood, for the next start.
    OpenFailure failure;
    waitForFailureReason(Clock::now() + std::chrono::milliseconds(100), failure);
    gst_element_set_state(audioSink_.get(), GST_STATE_NULL);
    soundLost_ = true;
    const QString detail = failure.error ? errorText(failure.error.get()) : QString();
    throw EMCIDeviceError(
        tr("The sound output went away while %1 played and does not answer now (%2).")
            .arg(title_, detail));
}

bool GstMediaDevice::seek(std::int32_t target)
{
    if (!usable())
        return false;
    target = std::max(target, 0);
    if (length_ > 0)
        target = std::min(target, length_);
    // A seek stops playback; seeking while paused keeps the sound off.
    if (mode_ == MediaMode::Playing)
        gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    finishNotice(MediaNotice::Aborted);
    mode_ = MediaMode::Stopped;

    if (soundLost_) {
        // The sink gets its new connection at the next start, from here.
        lastPosition_ = target;
        atEnd_ = length_ > 0 && target >= length_;
        return true;
    }
    // The new stream comes with the seek, so that a play right after it (the slider) needs no
    // second one.
    if (!seekWithNewStream(static_cast<gint64>(target) * GST_MSECOND))
        return false;
    // An end of stream from before the flush is stale.
    if (waitSettled(deadline(), BusReading{EosPolicy::Drop}) != WaitResult::Settled)
        return false;
    newStreamAt_ = Clock::now(); // made by the preroll that just ended
    while (MessagePtr stale{gst_bus_pop(bus_.get())}) {
        if (GST_MESSAGE_TYPE(stale.get()) == GST_MESSAGE_ERROR)
            take(stale.get(), watch());
    }
    if (failed_)
        return false;
    lastPosition_ = target;
    atEnd_ = length_ > 0 && target >= length_;
    return true;
}

bool GstMediaDevice::rewind()
{
    return seek(0);
}

// ---- bus and notices ------------------------------------------------------------------------

void GstMediaDevice::readBus()
{
    try {
        while (bus_) {
            MessagePtr message(gst_bus_pop(bus_.get()));
            if (!message)
                break;
            take(message.get(), watch());
        }
    } catch (...) {
        qCWarning(lcMedia) << "unexpected exception while reading the media bus";
    }
}

std::optional<GstMediaDevice::WaitResult> GstMediaDevice::take(GstMessage* message,
                                                               const BusReading& reading)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        if (reading.failure == nullptr) {
            onError(message);
            return WaitResult::Error;
        }
        noteFailure(message, *reading.failure);
        // A missing plugin may be reported just after the error it caused.
        while (MessagePtr more{gst_bus_pop_filtered(bus_.get(), kWaitMessages)})
            noteFailure(more.get(), *reading.failure);
        return WaitResult::Error;
    case GST_MESSAGE_ELEMENT:
        if (reading.failure != nullptr)
            noteFailure(message, *reading.failure);
        return std::nullopt;
    case GST_MESSAGE_EOS:
        onEndOfStream(reading.eos);
        return std::nullopt;
    case GST_MESSAGE_TAG:
        // The sinks pass the file's tags on before the first picture or sound; the title is
        // the one they gave then.
        if (!reading.watching())
            takeTitle(message);
        return std::nullopt;
    case GST_MESSAGE_ASYNC_DONE:
        if (!reading.watching() && settledNow(pipeline_.get()))
            return WaitResult::Settled;
        return std::nullopt;
    case GST_MESSAGE_WARNING:
        logWarning(message);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void GstMediaDevice::takeTitle(GstMessage* message)
{
    if (const QString title = titleIn(message); !title.isEmpty())
        taggedTitle_ = title;
}

void GstMediaDevice::logWarning(GstMessage* message)
{
    GError* rawError = nullptr;
    gst_message_parse_warning(message, &rawError, nullptr);
    ErrorPtr error(rawError);
    qCDebug(lcMedia) << "warning:" << errorText(error.get());
}

void GstMediaDevice::onEndOfStream(EosPolicy eos)
{
    if (eos == EosPolicy::Drop)
        return;
    atEnd_ = true;
    if (eos == EosPolicy::MarkAtEnd || mode_ != MediaMode::Playing)
        return;
    // Paused at the end, so that a later seek does not start the sound by itself.
    gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    mode_ = MediaMode::Stopped;
    finishNotice(MediaNotice::Successful);
}

void GstMediaDevice::onError(GstMessage* message)
{
    GError* rawError = nullptr;
    gchar* rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    ErrorPtr error(rawError);
    CharPtr debug(rawDebug);
    qCWarning(lcMedia) << "media device failed:" << errorText(error.get())
                       << (debug ? debug.get() : "");
    if (failed_ || soundLost_)
        return; // what followed the first failure
    if (fromAudioSink(message) && error && error->domain == GST_RESOURCE_ERROR) {
        loseSound();
        return;
    }
    position(); // remember where it stopped
    failed_ = true;
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    if (mode_ == MediaMode::Playing || mode_ == MediaMode::Paused)
        mode_ = MediaMode::Stopped;
    finishNotice(MediaNotice::Failure);
}

void GstMediaDevice::loseSound()
{
    position(); // where the next start goes on from
    soundLost_ = true;
    newStreamAt_.reset();
    // The rest of the pipeline waits, paused, for a sink that reaches a sound output again.
    gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    if (mode_ == MediaMode::Playing || mode_ == MediaMode::Paused)
        mode_ = MediaMode::Stopped;
    finishNotice(MediaNotice::Failure);
}

void GstMediaDevice::finishNotice(MediaNotice notice)
{
    if (std::exchange(noticePending_, false))
        postNotice(notice);
}

void GstMediaDevice::postNotice(MediaNotice notice)
{
    // Queued, so that the caller's command has returned before anyone hears of it.
    QMetaObject::invokeMethod(
        this, [this, notice] { emit notify(notice); }, Qt::QueuedConnection);
}

void GstMediaDevice::deliverFrame()
{
    try {
        const VideoFrame frame = frames_.take();
        if (!frame.isNull() && video_ != nullptr && isOpen())
            video_->present(frame);
    } catch (...) {
        qCWarning(lcMedia) << "unexpected exception while showing a video frame";
    }
}
