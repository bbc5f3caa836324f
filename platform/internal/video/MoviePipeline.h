// One movie file as a GStreamer pipeline, its bus, its looping and its teardown. Internal
// to the movie player.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <string>

class FrameExchange;
struct LoopControl;

// Which thread runs what. The player's calls all come from the loop thread; GStreamer
// calls back from threads of its own, and those callbacks only copy, count or pass a
// message on.
//
//   loop thread         every member function below, and the destructor
//   streaming threads   FrameExchange::deliver (appsink's preroll and sample callbacks);
//                       the bus's sync handler (for every message posted, from whichever
//                       thread posts it: it filters, and on SEGMENT_DONE queues the next
//                       round); playbin's element-setup and source-setup handlers (the
//                       one-file policy); the size watch on the scaler's pad; the probe
//                       that starves a refused element; the frame limits' checks on the
//                       decoders' and the video sink's pads (FrameLimits)
//   GStreamer's pool    the next round's seek (queued by the sync handler), which waits
//                       for the demuxer and may outlive the movie: it holds its own
//                       references and reads only the shared LoopControl
//   stopping threads    every change down to READY or NULL, each pipeline's in order on
//                       one worker of a thread pool (a stuck one must not hold the loop,
//                       and holds one worker however many changes wait behind it); a
//                       worker may drop the pipeline's last reference, and with it run the
//                       sink's and the probes' destroy notifications (the FrameExchange and
//                       the size watch may be destroyed there)
class MoviePipeline {
public:
    MoviePipeline() = default;
    ~MoviePipeline();   // releases within the stop bound, like release()
    MoviePipeline(const MoviePipeline&) = delete;
    MoviePipeline& operator=(const MoviePipeline&) = delete;

    // Builds playbin for the local file `path` (absolute), with frames going to `frames`,
    // and waits, bounded, until the first frame is there. Only that one file is opened:
    // sources other than the file source, adaptive demuxers (HLS, DASH, Smooth Streaming)
    // and network elements are refused, and so are reference movies. Without `sound` the
    // audio goes to a silent sink. Returns an empty reason on success; on failure the
    // pipeline is already released.
    std::string open(const std::string& path, const std::shared_ptr<FrameExchange>& frames, bool clockSync,
                     bool sound = true);

    // The size of the first frame as shown (after any turn the movie asks for). From here
    // on, a stream that changes size midway is scaled back to it.
    bool readSize(int& width, int& height);

    bool alive() const { return pipeline != nullptr; }
    GstElement* element() const { return pipeline; }

    // The next message the loop thread acts on, or nullptr; the caller unrefs it.
    GstMessage* popMessage();

    // Asks for PLAYING or PAUSED; the change completes on GStreamer's threads.
    void requestState(GstState state);

    // Seeks to `from` (0: the start), flushing what is decoded. With `segment`, the end
    // posts SEGMENT_DONE instead of EOS, and from then on each SEGMENT_DONE starts the
    // next round from the start, from GStreamer's own threads, while looping is on (see
    // setLooping). False when the demuxer refuses.
    bool seek(GstClockTime from, bool segment);
    // Where the stream is now, 0 when that cannot be told.
    GstClockTime position();
    // Whether the end of a segment starts the next round: on while the movie is meant to
    // play, off otherwise (a round started while paused would only wait for the play).
    void setLooping(bool on);

    // Back to READY and up to PAUSED again: the way back to the first frame for a
    // demuxer that a refused seek has left stalled (MPEG-TS flushes, then refuses).
    // Bounded like release(); false when READY was not reached in time.
    bool restart();

    // Posted when the stream changes its picture size midway, once, with its new "width"
    // and "height"; the frames are scaled back to the size read at load time.
    static const char* const kResized;
    // Posted when the demuxer refuses the segment seek of a later round: the movie goes
    // on looping by flushing seeks at its end.
    static const char* const kLoopRefused;

    // Down to READY: the decoder and its frames are let go, the file stays open. Bounded
    // like release(); false when the pipeline did not get there in time.
    bool park();

    // Stops the pipeline and lets it go. Waits at most the stop bound for it to reach
    // NULL; a pipeline stuck in a streaming thread (a blocked read, say) is left to a
    // stopping thread, which finishes the job if it ever can. False in that case.
    bool release();

private:
    // playbin with its sinks and the one-file policy, the bus filtered; not started.
    std::string build(const std::string& path, const std::shared_ptr<FrameExchange>& frames, bool clockSync,
                      bool sound);
    // The sink bin that turns decoded frames into upright RGB for `frames`.
    std::string buildVideoSink(GstElement*& bin, const std::shared_ptr<FrameExchange>& frames, bool clockSync);
    // PAUSED, then the bus until the first frame is there or the load cannot succeed;
    // framesRefused tells that their size or the memory they need was the reason.
    std::string waitForFirstFrame(bool& framesRefused);
    // Down to READY within the stop bound, forgetting what the bus says of the stream
    // that stopped. False when READY was not reached in time.
    bool toReady();

    std::string path;
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;        // appsink
    GstElement* sizeFilter = nullptr;  // fixes the frame size once it is known
    GstElement* scaler = nullptr;      // scales a stream that changes size back to it
    GstBus* bus = nullptr;
    std::shared_ptr<LoopControl> looper;
};

// The text of an ERROR message, on one line with no full stop.
std::string movieErrorText(GstMessage* error);

// How long a change down to READY or NULL is waited for (changed by tests only).
std::chrono::milliseconds moviePipelineStopBound();
void setMoviePipelineStopBound(std::chrono::milliseconds bound);

// Pipelines, of any file, still stopping in the background after their bound.
int moviePipelinesStillStopping();
