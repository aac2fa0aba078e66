#pragma once

class QString;
class VideoFrame;

// Where the media device sends pictures. The device calls it on the UI thread only.
class VideoOutput
{
public:
    virtual ~VideoOutput() = default;

    // A file with pictures starts to play; title is the file's name without its folder.
    virtual void showVideo(const QString& title) = 0;
    // The newest frame; a copy of it keeps its bytes for as long as it is kept.
    virtual void present(const VideoFrame& frame) = 0;
    // The file was closed.
    virtual void hideVideo() = 0;
};
