#pragma once

#include "device/GstDeviceOptions.h"
#include "device/MediaDevice.h"
#include "device/VideoFrame.h"
#include "gstdevice/FrameMailbox.h"
#include "gstdevice/GstHandles.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QSocketNotifier;
class VideoOutput;

// The media device on GStreamer's playbin: one pipeline per open file. The mode is ours; the
// pipeline is only told what to do. Bus messages are read on the UI thread.
class GstMediaDevice : public MediaDevice
{
    Q_OBJECT

public:
    explicit GstMediaDevice(GstDeviceOptions options = {}, VideoOutput* video = nullptr,
                            QObject* parent = nullptr);
    ~GstMediaDevice() override;

    // A sound server that answered before this process was confined and that the confinement
    // may keep from it, and why: named when no sound output answers.
    void setUnreachableServer(const QString& server, const QString& why)
    {
        unreachableServer_ = server;
        unreachableWhy_ = why;
    }

    // Starts GStreamer (its plugin registry) ahead of the first open, which otherwise pays for
    // it, on a thread of its own: on a first run, or after plug-ins changed, that is a scan of
    // the best part of a second. An open meanwhile waits for it. Keep the thread for as long as
    // devices may be used; dropping it waits for the start to end.
    [[nodiscard]] static std::jthread prepare();

    void open(const QString& path) override;
    // The same for a file opened already: the device owns fd from now on; name is the file as
    // the user gave it, for messages.
    void openDescriptor(int fd, const QString& name);
    void close() override;

    bool isOpen() const override { return static_cast<bool>(pipeline_); }
    // Whether the last open met a stream that no registered decoder takes, whether it failed
    // for it or went on with the other streams.
    bool missedPlugin() const { return missedPlugin_; }

    bool canPlay() const override { return isOpen() && canPlay_; }
    bool hasVideo() const override { return isOpen() && hasVideo_; }
    QString taggedTitle() const override { return isOpen() ? taggedTitle_ : QString(); }

    std::int32_t length() override;
    std::int32_t position() override;
    MediaMode mode() override;

    bool play() override;
    bool stop() override;
    bool pause() override;
    bool resume() override;
    bool seek(std::int32_t position) override;
    bool rewind() override;

    double volume() const override { return volume_; }
    bool setVolume(double level) override;

    // Where the pipeline reads a file that came as a descriptor (its streaming thread only).
    struct DescriptorReader
    {
        int fd = -1;
        gint64 size = 0;
        gint64 offset = 0;
    };

private:
    using Clock = std::chrono::steady_clock;
    // What a reading of the bus makes of the end of the stream.
    enum class EosPolicy
    {
        Finish,    // a play that reached it is over (the watch from the event loop)
        MarkAtEnd, // the position stays at the end (a wait after pause or stop)
        Drop       // stale: from before a flush, or a preroll's
    };
    enum class WaitResult
    {
        Settled,
        Error,
        TimedOut
    };

    struct OpenFailure
    {
        gsthandles::ErrorPtr error;
        QString debug;
        bool fromAudioSink = false;
        QString missingPlugin;
        bool missedDecoder = false;    // a stream no decoder (or demuxer) takes
        bool decoderInstalled = false; // for the kind of media the missing plugin was to take
    };

    // How the bus is read: by a command waiting for the pipeline to settle, or by the watch
    // from the event loop. Both take every message through take().
    struct BusReading
    {
        EosPolicy eos = EosPolicy::Finish;
        OpenFailure* failure = nullptr; // an open gathers why it failed instead of failing
        bool watching() const { return eos == EosPolicy::Finish; }
    };
    static BusReading watch() { return {}; }

    // The steps of an open.
    void openUri(const QByteArray& uri, const QString& path);
    void buildPipeline(const QString& path);
    void preroll(const QByteArray& uri, const QString& path, Clock::time_point until);
    void readLength(const QString& path, Clock::time_point until);
    void watchBus();
    gsthandles::ElementPtr makeAudioSink(const QString& path);
    void nameStream(GstElement* sink);
    gsthandles::ElementPtr makeVideoSink(const QString& path);
    [[noreturn]] void failOpen(const QString& message);
    bool prerolledOnData() const;
    QString describeFailure(const QString& path, const OpenFailure& failure) const;

    // The waits. Reads the bus until the pipeline has settled in the state it was sent to,
    // an error comes, or the deadline passes.
    WaitResult waitSettled(Clock::time_point until, const BusReading& reading);
    // After a state change failed: what the bus says about why, until then.
    void waitForFailureReason(Clock::time_point until, OpenFailure& failure);
    // The length in nanoseconds, -1 when the pipeline does not know it in time.
    gint64 waitForDuration(Clock::time_point until);
    bool setStateAndWait(GstState state, EosPolicy eos);
    Clock::time_point deadline() const;
    bool startPlaying();
    bool streamIsNew() const;
    bool seekWithNewStream(gint64 at);
    void renewSink();
    void loseSound();
    bool usable() const { return isOpen() && !failed_; }

    void readBus();
    // The one reader of bus messages, for the waits and the watch alike: the end of a wait
    // when the message brings it.
    std::optional<WaitResult> take(GstMessage* message, const BusReading& reading);
    void takeTitle(GstMessage* message);
    static void logWarning(GstMessage* message);
    void onEndOfStream(EosPolicy eos);
    void onError(GstMessage* message);
    void finishNotice(MediaNotice notice);
    void postNotice(MediaNotice notice);
    void deliverFrame();
    void noteFailure(GstMessage* message, OpenFailure& failure) const;
    bool fromAudioSink(GstMessage* message) const;
    void release();
    // While playing, every time limit: a position that has not moved since the last look is a
    // file (or an output) that does not play; it is closed and the user told.
    void watchForStall();
    void checkStall();

    GstDeviceOptions options_;
    QString unreachableServer_;
    QString unreachableWhy_;
    VideoOutput* video_ = nullptr;

    gsthandles::Pipeline pipeline_;
    gsthandles::Bus bus_;
    gsthandles::ElementPtr audioSink_;
    // How the sound server's stream is named, kept up on the sink's streaming thread.
    struct StreamNaming
    {
        GstMediaDevice* device = nullptr;
        std::string fileName; // set before the pipeline streams
        std::string title;    // the last the tags gave
        bool video = false;
        static GstPadProbeReturn probe(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    };
    std::unique_ptr<StreamNaming> naming_;
    std::unique_ptr<QSocketNotifier> busNotifier_;
    FrameMailbox frames_; // from the streaming thread to the UI thread

    QString title_;
    QString taggedTitle_;
    MediaMode mode_ = MediaMode::NotReady;
    std::int32_t length_ = 0;
    double volume_ = 1.0;
    std::int32_t lastPosition_ = 0;
    bool atEnd_ = false;
    bool canPlay_ = false;
    bool hasVideo_ = false;
    bool failed_ = false;
    // The sound output failed under an open file (its server went away, say): the next start
    // gives the sink a new connection, from where playback stood.
    bool soundLost_ = false;
    bool missedPlugin_ = false;
    bool noticePending_ = false;
    // The sound server's stream is made anew at every start (see startPlaying), unless the
    // last preroll made one a moment ago.
    bool restartsStream_ = false;
    std::optional<Clock::time_point> newStreamAt_;
    int fd_ = -1;                              // the open file's descriptor, when it came as one
    std::unique_ptr<DescriptorReader> reader_; // reads it for the pipeline
    QTimer stallCheck_;
    std::int32_t stallFrom_ = 0; // the position at the last look
};
