#include "playback/VideoWindow.h"

#include <QPainter>
#include <QScreen>

VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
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

void VideoWindow::present(const QImage& frame)
{
    frame_ = frame;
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
