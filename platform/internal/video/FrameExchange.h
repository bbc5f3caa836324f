// The hand-over of decoded frames from GStreamer's streaming threads to the loop thread.
// Internal to the movie player.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Frames arrive from appsink's callbacks on a streaming thread and wait there until the
// loop thread takes the newest. A frame is the converted buffer itself, mapped, unless
// its rows are padded: then its pixels are repacked once, into tight rows.
//
// Threads: deliver() runs on streaming threads; the destructor runs wherever the last
// holder lets go: the loop thread, or the thread that finalises the sink (a stopping
// thread when the pipeline outlived its movie); everything else belongs to the loop
// thread. Lock order: writerMutex before swapMutex; swapMutex is held only for pointer
// swaps, so the loop thread never waits for a copy.
// Its locks make it neither copyable nor movable.
class FrameExchange {
public:
    ~FrameExchange();

    // Routes appsink's frames here. The sink holds its own reference to the exchange and
    // drops it when the sink is finalised, so frames never land in freed memory, even
    // from a pipeline that had to be abandoned while its threads were stuck.
    static void attach(GstElement* appsink, const std::shared_ptr<FrameExchange>& exchange);

    // From now on only frames of this size are handed over; others are dropped and counted.
    void expectSize(int width, int height);

    // Makes the newest delivered frame the current one. False when none has arrived since.
    bool takeNewest();

    // The current frame: width x height x 3 bytes, RGB, tight rows. nullptr before the first.
    const uint8_t* pixels() const { return front->pixels; }
    // Changes whenever takeNewest() brings in another frame.
    unsigned long long serial() const { return front->serial; }
    // Whether the frame takeNewest() would bring in lies before the current one in the movie:
    // a looping movie's next round has reached the picture.
    bool newestStartsRound();

    // Frames handed over since the movie was loaded (taken or not), and frames dropped
    // because their size was not the movie's.
    unsigned long long delivered() const { return deliveredCount.load(std::memory_order_relaxed); }
    unsigned long long droppedForSize() const { return droppedCount.load(std::memory_order_relaxed); }

    // Gives every held buffer back; the pipeline must have stopped delivering.
    void releaseAll();
    // Gives back what waits to be taken, and keeps the current frame: a pipeline that is
    // let go while its picture stays.
    void releaseWaiting();

private:
    struct Frame {
        GstVideoFrame video{};      // mapped while `mapped` is set; holds the buffer
        bool mapped = false;
        std::vector<uint8_t> tight;  // repacked rows when the buffer's rows are padded
        const uint8_t* pixels = nullptr;
        unsigned long long serial = 0;
        GstClockTime pts = GST_CLOCK_TIME_NONE;
        void release();
    };

    static GstFlowReturn onPreroll(GstAppSink* sink, gpointer self);
    static GstFlowReturn onSample(GstAppSink* sink, gpointer self);
    static GstFlowReturn take(GstSample* sample, gpointer holder, bool preroll);
    void deliver(GstSample* sample, bool preroll);
    bool fill(Frame& frame, GstBuffer* buffer);

    Frame frames[3];
    Frame* front = &frames[2];  // loop thread

    // Streaming side.
    std::mutex writerMutex;
    Frame* back = &frames[0];
    GstBuffer* lastPreroll = nullptr;   // compared by address only, never dereferenced
    GstClockTime lastPrerollPts = GST_CLOCK_TIME_NONE;
    GstCaps* lastCaps = nullptr;
    GstVideoInfo lastInfo{};
    int expectedWidth = 0, expectedHeight = 0;  // 0: any size (until the load has read it)
    unsigned long long nextSerial = 1;

    // Pointer swaps between the two sides.
    std::mutex swapMutex;
    Frame* ready = &frames[1];
    bool readyFresh = false;

    std::atomic<unsigned long long> deliveredCount{0};
    std::atomic<unsigned long long> droppedCount{0};
};
