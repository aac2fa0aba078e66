#include "playback/VideoWindow.h"

#include "device/VideoFrame.h"

#include <QPainter>
#include <QScreen>
#include <memory>

namespace {

// The frame as an image over the same bytes; the image holds a copy of the frame, and with it
// the frame's owner, until the image's last copy goes.
QImage imageOf(const VideoFrame& frame)
{
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0 ||
        frame.stride() < std::ptrdiff_t{frame.width()} * 4)
        return {};
    auto kept = std::make_unique<VideoFrame>(frame);
    // Read-only bytes: the image never writes into them (a change would detach it).
    QImage image(
        static_cast<const uchar*>(frame.bits()), frame.width(), frame.height(), frame.stride(),
        QImage::Format_RGB32, [](void* info) { delete static_cast<VideoFrame*>(info); },
        kept.get());
    if (!image.isNull())
        static_cast<void>(kept.release()); // the image deletes it
    return image;
}

} // namespace

VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The program ends with its main window: a video still showing does not keep it running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(64, 48);
    resize(320, 240);
}

void VideoWindow::showVideo(const QString& title)
{
    setWindowTitle(title);
    // The first frame usually arrives while the file is still paused; without one, size on
    // the next frame instead.
    fitPending_ = true;
    if (!frame_.isNull())
        fitToFrame();
    show();
    raise();
}

void VideoWindow::present(const VideoFrame& frame)
{
    frame_ = imageOf(frame);
    if (fitPending_ && !frame_.isNull() && isVisible())
        fitToFrame();
    update();
}

void VideoWindow::hideVideo()
{
    hide();
    frame_ = QImage();
    fitPending_ = false;
}

void VideoWindow::fitToFrame()
{
    fitPending_ = false;
    QSize size = frame_.size();
    // Keep a large video inside the screen it opens on.
    if (const QScreen* s = screen()) {
        const QSize room = s->availableSize() * 9 / 10;
        if (size.width() > room.width() || size.height() > room.height())
            size.scale(room, Qt::KeepAspectRatio);
    }
    resize(size.expandedTo(minimumSize()));
}

void VideoWindow::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame_.isNull())
        return;
    QSize fitted = frame_.size().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame_);
}
