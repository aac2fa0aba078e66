#pragma once

#include "device/VideoOutput.h"

#include <QImage>
#include <QWidget>

// A top-level window that shows the playing file's pictures, scaled with their aspect kept.
// Closing it only hides it; playback goes on.
class VideoWindow : public QWidget, public VideoOutput
{
    Q_OBJECT

public:
    explicit VideoWindow(QWidget* parent = nullptr);

    void showVideo(const QString& title) override;
    // Shows the frame from its own bytes, which the window keeps for as long as it shows them.
    void present(const VideoFrame& frame) override;
    void hideVideo() override;

    const QImage& currentFrame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitToFrame();

    QImage frame_;
    bool fitPending_ = false;
};
