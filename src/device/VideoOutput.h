#pragma once

class QImage;
class QString;

// Where the media device sends pictures. The device calls it on the UI thread only.
class VideoOutput
{
public:
    virtual ~VideoOutput() = default;

    // A file with pictures starts to play; title is the file's name without its folder.
    virtual void showVideo(const QString& title) = 0;
    // The newest frame (square pixels, its own copy of the data).
    virtual void present(const QImage& frame) = 0;
    // The file was closed.
    virtual void hideVideo() = 0;
};
