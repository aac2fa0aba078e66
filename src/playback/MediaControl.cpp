#include "playback/MediaControl.h"

#include "playback/ErrorReport.h"

MediaControl::MediaControl(std::unique_ptr<MediaDevice> device, QObject* parent)
    : QObject(parent), device_(std::move(device))
{
    setObjectName(QStringLiteral("MediaControl"));
    // Notices already arrive as events of their own, after the command that caused them.
    connect(device_.get(), &MediaDevice::notify, this, &MediaControl::onNotice);
    connect(device_.get(), &MediaDevice::lost, this, &MediaControl::onLost);
}

MediaControl::~MediaControl()
{
    if (device_->isOpen())
        device_->close();
}

void MediaControl::requireOpen() const
{
    if (!device_->isOpen())
        throw EMCIDeviceError(tr("No MCI device open"));
}

void MediaControl::setResponding(bool play, bool pause, bool prev)
{
    const Responding before = responding_;
    responding_ = {play && canPlay_, pause, prev};
    emit respondingChanged(before);
}

void MediaControl::open(const QString& path)
{
    fileName_ = path;
    close();
    device_->open(path); // throws; then nothing is open and no button responds
    error_ = 0;
    canPlay_ = device_->canPlay();
    setResponding(true, false, true);
}

void MediaControl::close()
{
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

void MediaControl::rewind()
{
    requireOpen();
    if (device_->rewind())
        emit jumped();
}

void MediaControl::play()
{
    requireOpen();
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
        if (error_ != 0)
            error_ = device_->play() ? 0 : 1;
        break;
    default:
        break;
    }
}

void MediaControl::click(Button b, bool byKeyboard)
{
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
        setResponding(true, responding_[btPause], true);
        break;
    case btPrev:
        setResponding(true, false, true);
        break;
    }
}

void MediaControl::onNotice(MediaNotice notice)
{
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
    guarded([&message] { throw EMCIDeviceError(message); });
}
