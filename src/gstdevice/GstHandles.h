#pragma once

// Small owners for the GStreamer C objects the device holds, so that every early return and
// every exception releases them in the right order.

#include <gst/gst.h>
#include <gst/video/video.h>
#include <memory>
#include <utility>

namespace gsthandles {

struct ObjectUnref
{
    void operator()(gpointer object) const { gst_object_unref(object); }
};
struct MessageUnref
{
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
struct SampleUnref
{
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
struct CapsUnref
{
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
struct ErrorFree
{
    void operator()(GError* error) const { g_error_free(error); }
};
struct CharFree
{
    void operator()(gchar* text) const { g_free(text); }
};

using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, CharFree>;

// Takes ownership of a newly made element, sinking its floating reference.
inline ElementPtr adoptElement(GstElement* element)
{
    if (element != nullptr)
        gst_object_ref_sink(element);
    return ElementPtr(element);
}

// A top-level pipeline: brought to NULL (which joins its streaming threads) before its last
// reference goes.
class Pipeline
{
public:
    Pipeline() = default;
    explicit Pipeline(ElementPtr element) : element_(std::move(element)) {}
    Pipeline(Pipeline&& other) noexcept = default;
    Pipeline& operator=(Pipeline&& other) noexcept
    {
        if (this != &other) {
            reset();
            element_ = std::move(other.element_);
        }
        return *this;
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() { reset(); }

    void reset()
    {
        if (element_) {
            gst_element_set_state(element_.get(), GST_STATE_NULL);
            element_.reset();
        }
    }
    GstElement* get() const { return element_.get(); }
    explicit operator bool() const { return element_ != nullptr; }

private:
    ElementPtr element_;
};

// A pipeline's bus: set flushing before it is dropped, so nothing queued outlives us.
class Bus
{
public:
    Bus() = default;
    explicit Bus(GstBus* bus) : bus_(bus) {}
    Bus(Bus&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}
    Bus& operator=(Bus&& other) noexcept
    {
        if (this != &other) {
            reset();
            bus_ = std::exchange(other.bus_, nullptr);
        }
        return *this;
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    ~Bus() { reset(); }

    void reset()
    {
        if (bus_ != nullptr) {
            gst_bus_set_flushing(bus_, TRUE);
            gst_object_unref(bus_);
            bus_ = nullptr;
        }
    }
    GstBus* get() const { return bus_; }
    explicit operator bool() const { return bus_ != nullptr; }

private:
    GstBus* bus_ = nullptr;
};

// A video frame mapped for reading for as long as this lives.
class MappedVideoFrame
{
public:
    MappedVideoFrame(const GstVideoInfo& info, GstBuffer* buffer)
    {
        mapped_ = gst_video_frame_map(&frame_, const_cast<GstVideoInfo*>(&info), buffer,
                                      GST_MAP_READ) != FALSE;
    }
    MappedVideoFrame(const MappedVideoFrame&) = delete;
    MappedVideoFrame& operator=(const MappedVideoFrame&) = delete;
    ~MappedVideoFrame()
    {
        if (mapped_)
            gst_video_frame_unmap(&frame_);
    }

    bool isMapped() const { return mapped_; }
    const GstVideoFrame& frame() const { return frame_; }

private:
    GstVideoFrame frame_{};
    bool mapped_ = false;
};

} // namespace gsthandles
