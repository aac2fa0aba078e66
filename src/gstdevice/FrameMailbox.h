#pragma once

#include "device/VideoFrame.h"

#include <QMutex>
#include <QMutexLocker>
#include <utility>

// The newest video frame, on its way from a streaming thread to the UI thread. Only the first
// frame after a take asks for a wake-up: a UI thread that falls behind gets the newest frame
// when it comes to it, and skips the ones in between, instead of a queue of stale ones.
class FrameMailbox
{
public:
    // Any thread. True when the caller must wake the UI thread to take it.
    bool post(VideoFrame frame)
    {
        QMutexLocker lock(&mutex_);
        frame_ = std::move(frame);
        return !std::exchange(posted_, true);
    }

    // The UI thread: the newest frame (null when there is none); the next post wakes it again.
    VideoFrame take()
    {
        QMutexLocker lock(&mutex_);
        posted_ = false;
        return std::exchange(frame_, VideoFrame());
    }

private:
    QMutex mutex_;
    VideoFrame frame_;
    bool posted_ = false;
};
