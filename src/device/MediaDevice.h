#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <stdexcept>

// The error every media command raises. Its text is what the user reads in the error report.
class EMCIDeviceError : public std::runtime_error
{
public:
    explicit EMCIDeviceError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message)
    {
    }
    const QString& message() const { return message_; }

private:
    QString message_;
};

// Device modes, numbered as the transport bar and the playback monitor compare them.
enum class MediaMode : int
{
    NotReady = 0,
    Stopped = 1,
    Playing = 2,
    Recording = 3,
    Seeking = 4,
    Paused = 5,
    Open = 6,
};

// How a play (or a resume) that asked to be told of its end came to an end.
enum class MediaNotice : int
{
    Successful, // it reached the end of the media
    Superseded, // a new play replaced it
    Aborted,    // stop, seek, pause or close cut it short
    Failure,    // the device failed while playing
};

// One media device at a time: the player's only path to sound and video.
// Every length and position is in milliseconds. All calls come from the UI thread; notices
// arrive there as queued signals, never from inside the call that caused them.
class MediaDevice : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~MediaDevice() override = default;

    // Closes whatever is open, then opens the file and leaves it stopped at its start.
    // Throws EMCIDeviceError with a text for the user; afterwards nothing is open.
    virtual void open(const QString& path) = 0;
    // The same open, ended in the background where the device can: then it returns true at
    // once and the outcome comes later as opened(). A device that cannot opens here as open()
    // does (throws, or returns false once open) and emits nothing.
    virtual bool beginOpen(const QString& path)
    {
        open(path);
        return false;
    }
    // An open begun in the background, if one is under way, ends now: opened() has been
    // emitted when this returns.
    virtual void settleOpen() {}
    // Does nothing when nothing is open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // What the device found at open.
    virtual bool canPlay() const = 0;
    virtual bool hasVideo() const = 0;
    // The title the file's own tags give; empty when they give none.
    virtual QString taggedTitle() const { return {}; }

    // Queries; with nothing open they give 0 and MediaMode::NotReady.
    virtual std::int32_t length() = 0;
    virtual std::int32_t position() = 0;
    virtual MediaMode mode() = 0;

    // Commands return false when the device refused them (or nothing is open). stop, seek, pause
    // and rewind wait for the device; play and resume return at once and end with a notice.
    virtual bool play() = 0;
    virtual bool stop() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual bool seek(std::int32_t position) = 0;
    virtual bool rewind() = 0;

    // The sound's level, 0 (silent) to 1 (as recorded); it holds from one file to the next. A
    // device without a level of its own stays at 1 and refuses a change.
    virtual double volume() const { return 1.0; }
    virtual bool setVolume(double) { return false; }

signals:
    void notify(MediaNotice notice);
    // The device went away outside any command (its process died or stopped answering), or
    // gave up on a file that does not play, and has closed; message says so for the user.
    void lost(const QString& message);
    // An open begun in the background ended: failure is empty when the file is open, else the
    // text for the user (then nothing is open).
    void opened(const QString& failure);
};
