#pragma once

#include "device/GstMediaDevice.h"
#include "device/MediaDevice.h"
#include "mediahost/FrameMemory.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <memory>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;
class VideoOutput;
namespace mediahost {
struct Message;
}

struct RemoteDeviceOptions
{
    GstDeviceOptions device;
    QString helperPath; // empty: next to the running program, else the installed libexec one
};

// The media device in a process of its own (korvane-media, which runs a GstMediaDevice): a
// file that hangs or crashes GStreamer takes the helper down, never the window. Every call
// waits at most the device's time limit; a helper that does not answer by then, or dies, is
// killed, the call reports it, nothing is open, and the next call starts a new helper.
//
// A call that waits longer than a second keeps the window painting: it runs the event loop
// without user input and without timers, so no click and no tick reaches the device meanwhile.
// A call that comes in all the same (a queued one) gets the last known answer, or is refused.
//
// beginOpen sends the open and returns: the window goes on while the helper prerolls, and the
// reply, read from the event loop, ends it. Any call made before then waits for that reply
// first, so the helper only ever has one request of the window's under way.
class RemoteMediaDevice : public MediaDevice
{
    Q_OBJECT

public:
    explicit RemoteMediaDevice(RemoteDeviceOptions options, VideoOutput* video = nullptr,
                               QObject* parent = nullptr);
    ~RemoteMediaDevice() override;

    // Starts the helper, unless one runs; otherwise the first call does. Never throws. Given
    // the first file the window is to open (one on the command line), the helper learns what
    // the file wants as it starts (see spawn).
    void start(const QString& firstFile = {});
    // The running helper's process, or 0.
    pid_t helperPid() const { return pid_; }
    static QString defaultHelperPath();

    void open(const QString& path) override;
    bool beginOpen(const QString& path) override;
    void settleOpen() override;
    void close() override;
    bool isOpen() const override { return open_; }
    bool canPlay() const override { return open_ && canPlay_; }
    bool hasVideo() const override { return open_ && hasVideo_; }
    QString taggedTitle() const override { return open_ ? taggedTitle_ : QString(); }

    std::int32_t length() override { return open_ ? length_ : 0; }
    std::int32_t position() override;
    MediaMode mode() override;

    bool play() override;
    bool stop() override;
    bool pause() override;
    bool resume() override;
    bool seek(std::int32_t position) override;
    bool rewind() override;
    // Kept here, so that a new helper plays the next file at the same level.
    double volume() const override { return volume_; }
    bool setVolume(double level) override;

private:
    enum class Outcome
    {
        Answered,
        Busy, // another call is under way
        Lost, // the helper died or did not answer: it is gone; failure_ says so
    };

    enum class Wait
    {
        Waiting,
        Answered,
        Died,
        Silent, // the time limit went by
    };

    // file: the one the helper is started for, if any (it is read, not moved).
    void spawn(int file = -1);
    Wait readReply(std::uint32_t serial, mediahost::Message& reply);
    Wait awaitReply(std::uint32_t serial, const QElapsedTimer& since, mediahost::Message& reply);
    void endOpen(const mediahost::Message* reply, const QString& failure);
    void openTimedOut();
    void loseOpen(bool silent);
    Outcome call(mediahost::Message& request, const QString& activity, int fd = -1);
    bool command(mediahost::Message request, const QString& activity);
    void takeState(const mediahost::Message& reply);
    void readEvents();
    // The helper went away between calls, or spoke nonsense: it is lost, and said so.
    void loseHelperBetweenCalls();
    // False for an event that is not what the helper sends: the helper is lost.
    bool handleEvent(const mediahost::Message& event, int fd);
    void lose(const QString& message, bool report);
    void reap(bool wait);
    void deliverNotices();
    QString activity(const char* verb) const;
    QString ongoing() const;

    RemoteDeviceOptions options_;
    VideoOutput* video_ = nullptr;

    pid_t pid_ = 0;
    int socket_ = -1;
    bool answered_ = false; // the helper has answered at least once
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<pid_t> unreaped_;
    std::uint32_t serial_ = 0;
    bool busy_ = false;
    // An open sent by beginOpen whose reply has not come yet.
    bool opening_ = false;
    std::uint32_t openSerial_ = 0;
    QElapsedTimer openClock_;
    QTimer openLimit_;
    bool ending_ = false; // the destructor runs: no new helper
    QString failure_;

    mediahost::FrameReader frames_;
    std::vector<MediaNotice> notices_;
    bool deliveryPosted_ = false;

    QString name_;     // the open file's name, for messages
    QString openPath_; // as the user gave it, for the open's own messages
    bool open_ = false;
    bool canPlay_ = false;
    bool hasVideo_ = false;
    QString taggedTitle_;
    bool showing_ = false;
    std::int32_t length_ = 0;
    double volume_ = 1.0;
    std::int32_t position_ = 0;
    MediaMode mode_ = MediaMode::NotReady;
};
