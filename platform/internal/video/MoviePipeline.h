// One movie file as a GStreamer pipeline, its bus and its teardown. Internal to the
// movie player; every call belongs to the loop thread.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <string>

class FrameExchange;

class MoviePipeline {
public:
    MoviePipeline() = default;
    ~MoviePipeline();   // releases within the stop bound, like release()
    MoviePipeline(const MoviePipeline&) = delete;
    MoviePipeline& operator=(const MoviePipeline&) = delete;

    // Builds playbin for the local file `path` (absolute), with frames going to `frames`,
    // and waits, bounded, until the first frame is there. Only that one file is opened:
    // sources other than the file source, adaptive demuxers (HLS, DASH, Smooth Streaming)
    // and network elements are refused, and so are reference movies. Returns an empty
    // reason on success; on failure the pipeline is already released.
    std::string open(const std::string& path, const std::shared_ptr<FrameExchange>& frames, bool clockSync);

    // The size of the first frame as shown (after any turn the movie asks for). From here
    // on, a stream that changes size midway is scaled back to it.
    bool readSize(int& width, int& height);

    bool alive() const { return pipeline != nullptr; }

    // The next message the loop thread acts on, or nullptr; the caller unrefs it.
    GstMessage* popMessage();

    // Asks for PLAYING or PAUSED; the change completes on GStreamer's threads.
    void requestState(GstState state);
    // True when the pipeline really is PLAYING, with nothing pending.
    bool isPlaying();

    // Seeks back to the start. With `segment`, the end posts SEGMENT_DONE instead of EOS;
    // with `flush`, whatever is decoded is thrown away. False when the demuxer refuses.
    bool seekToStart(bool flush, bool segment);

    // Back to READY and up to PAUSED again: the way back to the first frame for a
    // demuxer that a refused seek has left stalled (MPEG-TS flushes, then refuses).
    // Bounded like release(); false when READY was not reached in time.
    bool restart();

    // Queues a non-flushing segment seek on GStreamer's thread pool, so the loop never
    // waits for the demuxer. If the pipeline is no longer playing by then, an application
    // message named kLoopRetry with this round comes back on the bus instead.
    void queueNextRound(unsigned round);
    static const char* const kLoopRetry;
    // Posted once when the stream changes its picture size midway, with its new "width"
    // and "height"; the frames are scaled back to the size read at load time.
    static const char* const kResized;

    // Down to READY: the decoder and its frames are let go, the file stays open. Bounded
    // like release(); false when the pipeline did not get there in time.
    bool park();

    // Stops the pipeline and lets it go. Waits at most the stop bound for it to reach
    // NULL; a pipeline stuck in a streaming thread (a blocked read, say) is left to a
    // background thread, which finishes the job if it ever can. False in that case.
    bool release();

private:
    // playbin with its sinks and the one-file policy, the bus filtered; not started.
    std::string build(const std::string& path, const std::shared_ptr<FrameExchange>& frames, bool clockSync);
    // PAUSED, then the bus until the first frame is there or the load cannot succeed.
    std::string waitForFirstFrame();
    // Down to READY within the stop bound, forgetting what the bus says of the stream
    // that stopped. False when READY was not reached in time.
    bool toReady();

    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;        // appsink
    GstElement* sizeFilter = nullptr;  // fixes the frame size once it is known
    GstElement* scaler = nullptr;      // scales a stream that changes size back to it
    GstBus* bus = nullptr;
};

// The text of an ERROR message, on one line with no full stop.
std::string movieErrorText(GstMessage* error);

// How long release() waits for a pipeline to reach NULL (changed by tests only).
std::chrono::milliseconds moviePipelineStopBound();
void setMoviePipelineStopBound(std::chrono::milliseconds bound);
