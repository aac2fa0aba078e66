/*
 * Passes the player's commands to one device and works out from the results which buttons respond.
 * An open ends in onOpened(), called directly or by the device's signal, and opening_ marks the
 * time between. Commands that need a file go through requireOpen(), which waits for that end
 * before it checks the device. Most then record 0 or 1 in error_, which click() reads to decide
 * whether the buttons move on.
 */
#include "playback/MediaControl.h"

#include "playback/ErrorReport.h"

#include <utility>

MediaControl::MediaControl(std::unique_ptr<MediaDevice> device, QObject* parent)
    : QObject(parent), device_(std::move(device))
{
    setObjectName(QStringLiteral("MediaControl"));
    // Notices already arrive as events of their own, after the command that caused them.
    connect(device_.get(), &MediaDevice::notify, this, &MediaControl::onNotice);
    connect(device_.get(), &MediaDevice::lost, this, &MediaControl::onLost);
    connect(device_.get(), &MediaDevice::opened, this, &MediaControl::onOpened);
}

MediaControl::~MediaControl()
{
    if (device_->isOpen())
        device_->close();
}

void MediaControl::requireOpen()
{
    settle();
    if (!device_->isOpen())
        throw EMCIDeviceError(tr("No MCI device open"));
}

// Play responds only if canPlay_ allows it, so callers update canPlay_ first. The signal goes out
// even when nothing changed.
void MediaControl::setResponding(bool play, bool pause, bool prev)
{
    const Responding before = responding_;
    responding_ = {play && canPlay_, pause, prev};
    emit respondingChanged(before);
}

void MediaControl::open(const QString& path)
{
    // An open this one replaces ends first, and its outcome no longer counts.
    if (std::exchange(opening_, false))
        device_->settleOpen();
    // A report still queued for an earlier failure finds this empty and says nothing.
    openFailure_.clear();
    fileName_ = path;
    // The device's open closes the last file itself.
    if (device_->isOpen()) {
        error_ = 0;
        canPlay_ = false;
        setResponding(false, false, false);
    }
    // Set before the device is asked, because onOpened() ignores an outcome that arrives while
    // this is false.
    opening_ = true;
    bool background = false;
    try {
        background = device_->beginOpen(path); // throws; then nothing is open
    } catch (...) {
        // Left true, isOpen() would go on claiming a file.
        opening_ = false;
        throw;
    }
    if (!background)
        onOpened(QString());
}

void MediaControl::onOpened(const QString& failure)
{
    // The first outcome clears the flag, so a second one, or that of a replaced open, changes
    // nothing.
    if (!std::exchange(opening_, false))
        return;
    error_ = 0;
    if (!failure.isEmpty()) {
        canPlay_ = false;
        setResponding(false, false, false);
        openFailure_ = failure;
        // Told from the event loop, unless a command that waited for the open throws it first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!openFailure_.isEmpty())
                    guarded([this] { throw EMCIDeviceError(std::exchange(openFailure_, {})); });
            },
            Qt::QueuedConnection);
        emit loaded(false);
        return;
    }
    canPlay_ = device_->canPlay();
    setResponding(true, false, true);
    emit loaded(true);
}

// Waits but leaves a failure in openFailure_, so the queued report still shows it.
void MediaControl::settleQuietly()
{
    if (opening_)
        device_->settleOpen();
}

void MediaControl::settle()
{
    settleQuietly();
    // Emptying the text as it is thrown keeps the queued call from reporting it again.
    if (!openFailure_.isEmpty())
        throw EMCIDeviceError(std::exchange(openFailure_, {}));
}

void MediaControl::close()
{
    settleQuietly();
    if (!device_->isOpen())
        return;
    device_->close();
    error_ = 0;
    canPlay_ = false;
    setResponding(false, false, false);
}

std::int32_t MediaControl::length()
{
    requireOpen();
    return device_->length();
}

std::int32_t MediaControl::position()
{
    return device_->position();
}

MediaMode MediaControl::mode()
{
    return device_->mode();
}

void MediaControl::stop()
{
    requireOpen();
    error_ = device_->stop() ? 0 : 1;
}

// A refused rewind leaves error_ alone and only withholds jumped(); previous() records it.
void MediaControl::rewind()
{
    requireOpen();
    if (device_->rewind())
        emit jumped();
}

void MediaControl::play()
{
    requireOpen();
    // At the end, say 5000 of 5000, playback starts over from the beginning.
    if (device_->position() == device_->length() && device_->rewind())
        emit jumped();
    error_ = device_->play() ? 0 : 1;
}

void MediaControl::seek(std::int32_t to)
{
    requireOpen();
    error_ = device_->seek(to) ? 0 : 1;
    if (error_ == 0)
        emit jumped();
}

void MediaControl::previous()
{
    requireOpen();
    error_ = device_->rewind() ? 0 : 1;
    if (error_ == 0)
        emit jumped();
}

void MediaControl::pause()
{
    requireOpen();
    switch (device_->mode()) {
    case MediaMode::Playing:
        error_ = device_->pause() ? 0 : 1;
        break;
    case MediaMode::Paused:
        error_ = device_->resume() ? 0 : 1;
        // When resuming is refused, play is tried, and its result is the one that counts.
        if (error_ != 0)
            error_ = device_->play() ? 0 : 1;
        break;
    // Nothing is sent in other modes, so error_ still holds the result of an earlier command.
    default:
        break;
    }
}

void MediaControl::click(Button b, bool byKeyboard)
{
    settle();
    switch (b) {
    case btPlay:
        play();
        break;
    case btPause:
        pause();
        break;
    case btPrev:
        previous();
        break;
    }
    // After a refused Play error_ is 1: a mouse press changes nothing, while a key still turns
    // Play off and Pause on.
    if (byKeyboard || (device_->isOpen() && error_ == 0))
        afterPress(b);
}

void MediaControl::afterPress(Button b)
{
    switch (b) {
    case btPlay:
        setResponding(false, true, true);
        break;
    case btPause:
        // Pause keeps its state, so a second press can resume.
        setResponding(true, responding_[btPause], true);
        break;
    case btPrev:
        setResponding(true, false, true);
        break;
    }
}

void MediaControl::onNotice(MediaNotice notice)
{
    // A notice that finds the device in another mode leaves the buttons alone.
    if (device_->isOpen() && device_->mode() == MediaMode::Stopped)
        setResponding(true, false, true);
    emit notified(notice);
}

void MediaControl::onLost(const QString& message)
{
    // Nothing is open any more: no button responds, and the user hears why.
    error_ = 0;
    canPlay_ = false;
    setResponding(false, false, false);
    // Thrown inside guarded() so that it ends in the error report and not in the signal's sender.
    guarded([&message] { throw EMCIDeviceError(message); });
}
