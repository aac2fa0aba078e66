#pragma once

#include "device/VideoFrame.h"

#include <QByteArray>
#include <functional>

// How the GStreamer device in the media helper is set up. Plain data, without GStreamer: the
// window fills it in and sends it to the helper.
struct GstDeviceOptions
{
    // Empty: the real sound output (pulsesink, or alsasink when pulsesink is not installed).
    // "fakesink": a clocked fakesink (tests). Any other name is used as an element factory.
    QByteArray audioSink;
    // Empty: frames go to the VideoOutput (or nowhere without one). "fakesink": a clocked
    // fakesink (tests). Any other name is used as an element factory.
    QByteArray videoSink;
    // The longest any command waits for the device. A MIDI open loads a large sound font,
    // which on a busy machine alone can take seconds.
    int timeoutMs = 8000;
    // How the sound server's mixers name the program's stream.
    QByteArray applicationName = "Korvane";
    QByteArray iconName = "org.korvane.Korvane";
    // Where a frame for the VideoOutput is copied to, called on a streaming thread with the
    // frame's size: a frame of that size, or a null one for a frame of its own. Lets the
    // frame's one copy land where it is shown from (shared memory).
    std::function<VideoFrame(int width, int height)> frameStore = nullptr;
};
