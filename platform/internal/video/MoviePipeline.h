// One movie file as a GStreamer pipeline, its bus, its looping and its teardown. Internal
// to the movie player.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <string>

class FrameExchange;
class MovieRounds;

// Which thread runs what. The player's calls all come from the loop thread; GStreamer
// calls back from threads of its own, and those callbacks only copy, count, place or pass
// a message on.
//
//   loop thread         every member function below, and the destructor; of a round
//                       (MovieRounds): the first round's seek, the round's length, whether
//                       rounds follow one another, and what a round's end means for the
//                       movie (the player, at its next pump)
//   streaming threads   FrameExchange::deliver (appsink's preroll and sample callbacks);
//                       the bus's sync handler (for every message posted, from whichever
//                       thread posts it: it filters, and at a round's end queues the next
//                       round's seek); each round's place on the clock and its first
//                       frame (MovieRounds, on the sinks' pads); playbin's element-setup
//                       and source-setup handlers (the one-file policy, the round's end
//                       kept from the decoders); the size watch on the scaler's pad; the
//                       probe that starves a refused element; the frame limits' checks on
//                       the decoders' and the video sink's pads (FrameLimits)
//   GStreamer's pool    the next round's seek (queued by the sync handler), which waits
//                       for the demuxer and may outlive the movie: it holds its own
//                       references and reads only the shared MovieRounds
//   stopping threads    every change down to READY or NULL, and with a real sound sink
//                       every pause, start and flushing seek, each pipeline's in order on
//                       one worker of a thread pool (a stuck one must not hold the loop,
//                       and holds one worker however many changes wait behind it); a
//                       worker may drop the pipeline's last reference, and with it run the
//                       sink's and the probes' destroy notifications (the FrameExchange and
//                       the size watch may be destroyed there)
class MoviePipeline {
public:
    MoviePipeline();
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

    // The same without waiting: builds the pipeline and asks for its first frame. Empty
    // reason when it is on its way; ready() tells when it is there.
    std::string begin(const std::string& path, const std::shared_ptr<FrameExchange>& frames, bool clockSync,
                      bool sound = true);
    enum class Ready { waiting, yes, failed };
    // Whether the first frame asked for by begin(), or the place asked for by a seek made
    // while paused (after awaitPlace()), is there, waiting at most `wait` for news; within
    // the same bound as open(). On failure the reason is said and the pipeline released.
    Ready ready(std::chrono::microseconds wait, std::string& reason);
    // From now on ready() waits for the seek just made while paused to show its first frame.
    void awaitPlace();

    // Trades everything with `other`: a pipeline made ready beside this one takes its place.
    void swap(MoviePipeline& other);

    // Whether the movie has sound that it plays into a silent sink because no sound output
    // answered when it was built (or it was built without, once its sound was lost).
    bool silentForWantOfSound() const { return soundWanted && !realSound && hasSound; }

    // The size of the first frame as shown (after any turn the movie asks for). From here
    // on, a stream that changes size midway is scaled back to it.
    bool readSize(int& width, int& height);

    bool alive() const { return pipeline != nullptr; }
    GstElement* element() const { return pipeline; }

    // The next message the loop thread acts on, or nullptr; the caller unrefs it.
    GstMessage* popMessage();

    // Asks for PLAYING or PAUSED; the change completes on GStreamer's threads. With a real
    // sound sink, which waits for its server as it pauses or starts, it is asked for on a
    // stopping thread, and this returns at once.
    void requestState(GstState state);

    // Starts a round at `from` (0: the start), flushing what is decoded. With `segment`,
    // the end posts SEGMENT_DONE instead of EOS, and from then on each round's end starts
    // the next from the start, from GStreamer's own threads, while looping is on (see
    // setLooping and MovieRounds). False when the demuxer refuses. With a real sound sink,
    // which waits for its server as it flushes, the seek is made on a stopping thread: this
    // returns true at once, and a refusal comes as kSeekRefused on the bus.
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
    // Posted when a seek made on a stopping thread is refused; its "segment" says which.
    static const char* const kSeekRefused;

    // Down to READY: the decoder and its frames are let go, the file stays open. Bounded
    // like release(); false when the pipeline did not get there in time.
    bool park();

    // Stops the pipeline and lets it go. Waits at most the stop bound for it to reach
    // NULL; a pipeline stuck in a streaming thread (a blocked read, say) is left to a
    // stopping thread, which finishes the job if it ever can. False in that case.
    bool release();
    // The same without waiting at all: a pipeline that another has taken the place of.
    void letGo();

private:
    // playbin with its sinks and the one-file policy, the bus filtered; not started.
    std::string build(const std::string& path, const std::shared_ptr<FrameExchange>& frames, bool clockSync,
                      bool sound);
    // The sink bin that turns decoded frames into upright RGB for `frames`.
    std::string buildVideoSink(GstElement*& bin, const std::shared_ptr<FrameExchange>& frames, bool clockSync);
    bool release(std::chrono::milliseconds wait);
    // Down to READY within the stop bound, forgetting what the bus says of the stream
    // that stopped. False when READY was not reached in time.
    bool toReady();

    std::string path;
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;        // appsink
    GstElement* sizeFilter = nullptr;  // fixes the frame size once it is known
    GstElement* scaler = nullptr;      // scales a stream that changes size back to it
    GstBus* bus = nullptr;
    std::shared_ptr<MovieRounds> rounds;
    struct Preroll;
    std::unique_ptr<Preroll> preroll;  // a first frame, or a place, on its way
    bool soundWanted = false;  // built to play its sound
    bool realSound = false;    // into a real sound output
    bool hasSound = false;     // the movie has a sound stream (known once it is ready)
};

// The text of an ERROR message, on one line with no full stop.
std::string movieErrorText(GstMessage* error);

// How long a change down to READY or NULL is waited for (changed by tests only).
std::chrono::milliseconds moviePipelineStopBound();
void setMoviePipelineStopBound(std::chrono::milliseconds bound);

// Pipelines, of any file, still stopping in the background after their bound.
int moviePipelinesStillStopping();
