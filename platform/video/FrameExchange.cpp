// The hand-over of decoded frames between GStreamer's streaming threads and the loop thread.
#include "video/FrameExchange.h"

#include "utils/ofHandOver.h"
#include "video/MovieLog.h"

#include <cstring>
#include <utility>

namespace {

using Holder = std::shared_ptr<FrameExchange>;

// The holder is made on the loop thread, read on streaming threads and deleted wherever the
// sink is finalised.
FrameExchange* from(gpointer holder) {
    ofHandOver();
    return static_cast<Holder*>(holder)->get();
}

}  // namespace

void FrameExchange::Frame::release() {
    if (mapped) gst_video_frame_unmap(&video);
    mapped = false;
    pixels = nullptr;
}

FrameExchange::~FrameExchange() {
    releaseAll();
    gst_caps_replace(&lastCaps, nullptr);
}

void FrameExchange::attach(GstElement* appsink, const std::shared_ptr<FrameExchange>& exchange) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = &FrameExchange::onPreroll;
    callbacks.new_sample = &FrameExchange::onSample;
    auto* holder = new Holder(exchange);
    ofHandOver();
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, holder, [](gpointer h) {
        ofHandOver();
        delete static_cast<Holder*>(h);
    });
}

GstFlowReturn FrameExchange::onPreroll(GstAppSink* sink, gpointer holder) {
    return take(gst_app_sink_pull_preroll(sink), holder, true);
}

GstFlowReturn FrameExchange::onSample(GstAppSink* sink, gpointer holder) {
    return take(gst_app_sink_pull_sample(sink), holder, false);
}

GstFlowReturn FrameExchange::take(GstSample* sample, gpointer holder, bool preroll) {
    if (sample) {
        from(holder)->deliver(sample, preroll);
        gst_sample_unref(sample);
    }
    ofHandOver();  // the holder may be deleted on another thread once this returns
    return GST_FLOW_OK;
}

void FrameExchange::expectSize(int width, int height) {
    std::lock_guard<std::mutex> writer(writerMutex);
    expectedWidth = width;
    expectedHeight = height;
}

void FrameExchange::deliver(GstSample* sample, bool preroll) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (buffer == nullptr || caps == nullptr) return;

    std::lock_guard<std::mutex> writer(writerMutex);
    // Going from PAUSED to PLAYING renders the prerolled buffer once more.
    if (preroll) {
        lastPreroll = buffer;
        lastPrerollPts = GST_BUFFER_PTS(buffer);
    } else {
        bool repeat = buffer == lastPreroll && GST_BUFFER_PTS(buffer) == lastPrerollPts;
        lastPreroll = nullptr;
        if (repeat) return;
    }
    if (caps != lastCaps) {
        if (!gst_video_info_from_caps(&lastInfo, caps)) return;
        gst_caps_replace(&lastCaps, caps);
    }
    // Readers index the picture with the movie's size: a frame of any other size must
    // never reach them (streams may change size midway).
    if (expectedWidth != 0 && (GST_VIDEO_INFO_WIDTH(&lastInfo) != expectedWidth ||
                               GST_VIDEO_INFO_HEIGHT(&lastInfo) != expectedHeight)) {
        droppedCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!fill(*back, buffer)) return;
    back->serial = nextSerial++;
    back->pts = GST_BUFFER_PTS(buffer);
    {
        std::lock_guard<std::mutex> swap(swapMutex);
        std::swap(back, ready);
        readyFresh = true;
    }
    GST_CAT_TRACE(movieLog, "frame handed over, pts %" GST_TIME_FORMAT, GST_TIME_ARGS(GST_BUFFER_PTS(buffer)));
    // What was waiting is either stale or the loop thread's previous frame: give its
    // buffer back to the decoder now rather than at the next frame.
    back->release();
    deliveredCount.fetch_add(1, std::memory_order_relaxed);
}

bool FrameExchange::fill(Frame& frame, GstBuffer* buffer) {
    frame.release();
    if (!gst_video_frame_map(&frame.video, &lastInfo, buffer, GST_MAP_READ)) return false;
    frame.mapped = true;
    const int w = GST_VIDEO_FRAME_WIDTH(&frame.video);
    const int h = GST_VIDEO_FRAME_HEIGHT(&frame.video);
    const size_t stride = size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame.video, 0));
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame.video, 0));
    const size_t row = size_t(w) * 3;
    if (stride == row) {
        frame.pixels = data;  // the converter's own buffer, read in place
        return true;
    }
    // Raw RGB rows are padded to 4 bytes; the picture's rows are tight.
    frame.tight.resize(row * size_t(h));  // the same size every frame: no reallocation
    for (int y = 0; y < h; ++y) std::memcpy(frame.tight.data() + row * y, data + stride * y, row);
    gst_video_frame_unmap(&frame.video);
    frame.mapped = false;
    frame.pixels = frame.tight.data();
    return true;
}

bool FrameExchange::takeNewest() {
    std::lock_guard<std::mutex> swap(swapMutex);
    if (!readyFresh) return false;
    std::swap(ready, front);
    readyFresh = false;
    return true;
}

bool FrameExchange::newestStartsRound() {
    std::lock_guard<std::mutex> swap(swapMutex);
    return readyFresh && front->pixels != nullptr && GST_CLOCK_TIME_IS_VALID(ready->pts) &&
           GST_CLOCK_TIME_IS_VALID(front->pts) && ready->pts < front->pts;
}

void FrameExchange::releaseAll() {
    std::lock_guard<std::mutex> writer(writerMutex);
    std::lock_guard<std::mutex> swap(swapMutex);
    for (Frame& frame : frames) frame.release();
    readyFresh = false;
}

void FrameExchange::releaseWaiting() {
    std::lock_guard<std::mutex> writer(writerMutex);
    std::lock_guard<std::mutex> swap(swapMutex);
    for (Frame& frame : frames)
        if (&frame != front) frame.release();
    readyFresh = false;
}
