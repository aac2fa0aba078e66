/*
 * Imitates a media device with plain variables: a command takes effect at once, and the position
 * changes only by a call, never with time. pending_ marks a play that still owes a notice; play,
 * stop, pause, seek, rewind and reachEnd settle it through endPending, which posts at most one
 * notice per play. Notices arrive through the event queue, while opened is emitted directly from
 * endOpen.
 */
#include "support/ScriptedDevice.h"

#include <utility>

// Queued, so the notice arrives after the command has returned, as from a real device. A test has
// to let the event loop run before it can see one.
void ScriptedDevice::post(MediaNotice notice)
{
    QMetaObject::invokeMethod(
        this, [this, notice] { emit notify(notice); }, Qt::QueuedConnection);
}

void ScriptedDevice::endPending(MediaNotice notice)
{
    if (pending_) {
        pending_ = false;
        post(notice);
    }
}

bool ScriptedDevice::command(const QString& name)
{
    // Recorded before the check, so calls also shows refused commands.
    calls << name;
    return open_ && !refuseCommands;
}

void ScriptedDevice::open(const QString& path)
{
    // The old file is closed before the new one can fail, so after the throw the device is closed.
    close();
    calls << QStringLiteral("open ") + path;
    if (!failOpenWith.isEmpty())
        throw EMCIDeviceError(failOpenWith);
    open_ = true;
    openedPath = path;
    mode_ = MediaMode::Stopped;
    position_ = 0;
}

bool ScriptedDevice::beginOpen(const QString& path)
{
    if (!openInBackground)
        return MediaDevice::beginOpen(path);
    // Until endOpen() the device counts as not open: commands are refused and length and position
    // are 0. failOpenWith is read only there, so a test can still set it meanwhile.
    close();
    calls << QStringLiteral("open ") + path;
    opening_ = true;
    openingPath_ = path;
    return true;
}

void ScriptedDevice::endOpen()
{
    // Clearing the flag first makes a second call do nothing, so each beginOpen leads to at most
    // one opened signal.
    if (!std::exchange(opening_, false))
        return;
    if (!failOpenWith.isEmpty()) {
        emit opened(failOpenWith);
        return;
    }
    open_ = true;
    openedPath = openingPath_;
    mode_ = MediaMode::Stopped;
    position_ = 0;
    // Emitted last, so a handler already finds the device open and can play. The empty text stands
    // for success.
    emit opened(QString());
}

void ScriptedDevice::close()
{
    if (!open_)
        return;
    calls << QStringLiteral("close");
    open_ = false;
    // A play in progress is dropped without a notice.
    pending_ = false;
    mode_ = MediaMode::NotReady;
    position_ = 0;
}

std::int32_t ScriptedDevice::length()
{
    return open_ ? mediaLength : 0;
}
std::int32_t ScriptedDevice::position()
{
    return open_ ? position_ : 0;
}
MediaMode ScriptedDevice::mode()
{
    return open_ ? mode_ : MediaMode::NotReady;
}

bool ScriptedDevice::play()
{
    if (!command(QStringLiteral("play")))
        return false;
    // Only a play that replaces another posts Superseded; the other commands that cut one short
    // post Aborted.
    endPending(MediaNotice::Superseded);
    mode_ = MediaMode::Playing;
    pending_ = true;
    return true;
}

bool ScriptedDevice::stop()
{
    if (!command(QStringLiteral("stop")))
        return false;
    endPending(MediaNotice::Aborted);
    mode_ = MediaMode::Stopped;
    return true;
}

bool ScriptedDevice::pause()
{
    if (!command(QStringLiteral("pause")))
        return false;
    if (mode_ != MediaMode::Playing)
        return false;
    endPending(MediaNotice::Aborted);
    mode_ = MediaMode::Paused;
    return true;
}

bool ScriptedDevice::resume()
{
    if (!command(QStringLiteral("resume")) || refuseResume)
        return false;
    if (mode_ != MediaMode::Paused)
        return false;
    mode_ = MediaMode::Playing;
    // pause() has already settled the play with Aborted, so a resumed one owes a new notice: play,
    // pause, resume, reachEnd gives Aborted, then Successful.
    pending_ = true;
    return true;
}

bool ScriptedDevice::seek(std::int32_t position)
{
    if (!command(QStringLiteral("seek %1").arg(position)))
        return false;
    endPending(MediaNotice::Aborted);
    // With a mediaLength of 10000, 12000 becomes 10000 and -5 becomes 0, while calls keeps the
    // number asked for.
    position_ = std::clamp(position, 0, mediaLength);
    mode_ = MediaMode::Stopped;
    return true;
}

bool ScriptedDevice::rewind()
{
    if (!command(QStringLiteral("rewind")))
        return false;
    endPending(MediaNotice::Aborted);
    position_ = 0;
    mode_ = MediaMode::Stopped;
    return true;
}

void ScriptedDevice::reachEnd()
{
    // Without a pending play, for instance after forceMode alone, the device still moves to the
    // end and stops, but no notice follows.
    position_ = mediaLength;
    mode_ = MediaMode::Stopped;
    endPending(MediaNotice::Successful);
}
