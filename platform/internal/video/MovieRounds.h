// A looping movie's rounds: the end of one, the seek that starts the next, where the next
// one lies on the clock, and its first frame. Internal to the movie player.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>

// Whether the element splits a container into its streams (its class names it a demuxer).
bool isDemuxer(GstElement* element);

// A round is the movie from its start to its end; while looping is on, each round's end
// (the demuxer's SEGMENT_DONE) starts the next with a non-flushing segment seek, so what is
// decoded goes on flowing. Rounds are laid end to end on the clock: round k starts at
// round 0's start plus k round lengths, on every sink alike, however many rounds there are.
// The demuxer would start each round where its last frame began, one frame early, and move
// each stream by its own end; so each round's segments are placed here instead, from the
// round's number and the round's length alone, never from where the round before was put.
//
// The round's length is the picture's. Sound that ends a little after the picture (encoder
// padding, as phone movies have it) is cut where the picture ends, and sound that ends a
// little before leaves silence: the picture never waits for the sound. Sound that runs on
// much longer than the picture (a sound bed under a short clip) keeps its length, and the
// last frame stays until it ends.
//
// Threads: attach(), learnLength(), start() and setLooping() belong to the loop thread;
// roundEnded() runs on whichever thread posts SEGMENT_DONE (the bus's sync handler); the
// next round's seek runs on GStreamer's thread pool; the segments and first frames are
// seen on the sinks' streaming threads. Held by the pipeline, by the bus's sync handler,
// by each sink pad's probe and by each queued seek: a seek may outlive the movie.
class MovieRounds : public std::enable_shared_from_this<MovieRounds> {
public:
    // Sound longer than the picture by at least this is a sound bed, not padding.
    static constexpr GstClockTime kBedBeyond = GST_SECOND / 2;

    MovieRounds() {
        g_weak_ref_init(&videoSink, nullptr);
        g_weak_ref_init(&audioSink, nullptr);
    }
    ~MovieRounds();
    MovieRounds(const MovieRounds&) = delete;
    MovieRounds& operator=(const MovieRounds&) = delete;

    // Before the pipeline starts. The end of a round stops at the demuxers: a decoder that
    // saw it would drain and start the next round cold, its threads holding back the first
    // frames until they are full again (at 4K a freeze of several frames at every loop
    // point). The sinks' pads are placed on the clock round by round from here on. Each
    // round's seek goes up from the video sink's pad.
    void attach(GstElement* playbin, GstElement* videoSink, GstElement* audioSink);

    // Once the first frame is there: the round's length, from the length of the picture's
    // and the sound's streams (their segments), or else the movie's duration. Rounds are
    // placed only once it is known.
    void learnLength(GstElement* pipeline);
    GstClockTime length();

    // The flushing seek that starts a round at `from`, to be sent to the pipeline: it throws
    // away what is decoded, and any next round already on its way is dropped from now on.
    // With `segment`, the round's end posts SEGMENT_DONE instead of EOS, and the rounds
    // follow one another by themselves while looping is on.
    GstEvent* start(GstClockTime from, bool segment);
    // Whether the end of a round starts the next: on while the movie is meant to play.
    void setLooping(bool on);

    // A round ended (SEGMENT_DONE): the next round's seek is queued at once, from the thread
    // that says so; the loop thread would only add a frame of its own to the loop point.
    void roundEnded();

    // A frame or sound this much later than its time on the clock was held up by a stall:
    // the process stopped (SIGSTOP, a suspend, a paused virtual machine), not a busy
    // decoder. Such a movie goes on from where it was, at most one short hold, instead of
    // racing through what the clock says it missed.
    static constexpr GstClockTime kStallBeyond = GST_SECOND;
    // Beyond this a lateness is no stall but a clock that jumped (a clock's first reading).
    static constexpr GstClockTime kLongestStall = 7 * 24 * 3600 * GST_SECOND;

    // Posted when the demuxer refuses the segment seek of a later round: the movie goes on
    // looping by flushing seeks at its end.
    static const char* const kLoopRefused;

private:
    struct Pad;
    static GstPadProbeReturn onPad(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static void seekNextRound(GstElement* videoSink, gpointer data);
    void join(GstPad* pad, bool picture);
    // A segment seen on a sink's pad, placed on the clock; with the lock held.
    void place(Pad& pad, GstSegment& segment, guint32 seqnum, bool& moved);
    // A buffer about to reach `sink`; with the lock held. After a stall every sink is
    // told to render that much later.
    void catchUp(Pad& pad, GstElement* sink, GstClockTime pts);

    std::mutex mutex;  // everything below but the atomics
    GstClockTime pictureLength = GST_CLOCK_TIME_NONE;
    GstClockTime soundLength = GST_CLOCK_TIME_NONE;
    GstClockTime roundLength = GST_CLOCK_TIME_NONE;
    // The rounds since the last flushing seek: the seqnum of that seek's segments, and the
    // running time at which the movie's time 0 lies in its round (before the round's
    // start, when it started midway). Every pad's later rounds are placed from here.
    guint32 firstSeqnum = GST_SEQNUM_INVALID;
    GstClockTimeDiff origin = 0;

    // Each round's seek goes up from the video sink's pad. Not held: the sinks' pads hold this.
    GWeakRef videoSink{}, audioSink{};
    GstClockTimeDiff shift = 0;  // how much later than the clock says the sinks render
    std::atomic<bool> looping{false};
    std::atomic<unsigned> flushes{0};  // a round queued before the last flushing seek is stale
};
