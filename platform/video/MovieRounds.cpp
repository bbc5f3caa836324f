// A looping movie's rounds: each round's end, the next round's seek, its place on the
// clock and its first frame.
#include "video/MovieRounds.h"

#include "video/MovieLog.h"
#include "utils/ofHandOver.h"

#include <algorithm>
#include <cstring>

const char* const MovieRounds::kLoopRefused = "ofVideoPlayer-loop-refused";

bool isDemuxer(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass != nullptr && std::strstr(klass, "Demux") != nullptr;
}

namespace {

GstPadProbeReturn dropRoundEnd(GstPad*, GstPadProbeInfo* info, gpointer) {
    return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT_DONE ? GST_PAD_PROBE_DROP
                                                                                     : GST_PAD_PROBE_OK;
}

void onDemuxerPad(GstElement*, GstPad* pad, gpointer) {
    if (GST_PAD_IS_SRC(pad))
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, dropRoundEnd, nullptr, nullptr);
}

void onElement(GstElement*, GstElement* element, gpointer) {
    if (isDemuxer(element)) g_signal_connect(element, "pad-added", G_CALLBACK(onDemuxerPad), nullptr);
}

// Where a segment ends, as a length from its start in the stream's own time.
GstClockTime lengthOf(const GstSegment& segment) {
    return GST_CLOCK_TIME_IS_VALID(segment.stop) && segment.stop >= segment.start ? segment.stop - segment.start
                                                                                  : GST_CLOCK_TIME_NONE;
}

}  // namespace

// What one sink pad has seen since its last flush. Its events come on its streaming thread,
// a flush on the thread that seeks; the round state is the shared one's, under its lock.
struct MovieRounds::Pad {
    std::shared_ptr<MovieRounds> rounds;
    bool picture = false;
    bool flushed = true;   // no segment since the last flush: the next one starts the rounds
    guint32 seqnum = GST_SEQNUM_INVALID;  // of the last segment
    int round = 0;         // the number of the round that segment belongs to
    bool firstAwaited = false;  // a later round's segment came; its first buffer has not
    GstSegment segment;    // the last segment, as placed
};

MovieRounds::~MovieRounds() {
    g_weak_ref_clear(&videoSink);
    g_weak_ref_clear(&audioSink);
}

void MovieRounds::attach(GstElement* playbin, GstElement* video, GstElement* audio) {
    g_signal_connect(playbin, "element-setup", G_CALLBACK(onElement), nullptr);
    g_weak_ref_set(&videoSink, video);
    g_weak_ref_set(&audioSink, audio);
    GstPad* pad = gst_element_get_static_pad(video, "sink");
    if (pad) {
        join(pad, true);
        gst_object_unref(pad);
    }
    pad = audio ? gst_element_get_static_pad(audio, "sink") : nullptr;
    if (pad) {
        join(pad, false);
        gst_object_unref(pad);
    }
}

void MovieRounds::join(GstPad* pad, bool picture) {
    if (pad == nullptr) return;
    auto* seen = new Pad;
    seen->rounds = shared_from_this();
    seen->picture = picture;
    gst_segment_init(&seen->segment, GST_FORMAT_TIME);
    ofHandOver();
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH |
                                      GST_PAD_PROBE_TYPE_BUFFER),
                      onPad, seen, [](gpointer p) {
                          ofHandOver();
                          delete static_cast<Pad*>(p);
                      });
}

void MovieRounds::learnLength(GstElement* pipeline) {
    GstClockTime picture, sound;
    {
        std::lock_guard<std::mutex> lock(mutex);
        picture = pictureLength;
        sound = soundLength;
    }
    if (!GST_CLOCK_TIME_IS_VALID(picture)) {
        // A demuxer that leaves its streams' ends open: the movie's length, sound and all.
        gint64 duration = 0;
        if (pipeline && gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
            picture = GstClockTime(duration);
    }
    GstClockTime length = picture;
    if (GST_CLOCK_TIME_IS_VALID(picture) && GST_CLOCK_TIME_IS_VALID(sound) && sound >= picture + kBedBeyond)
        length = sound;
    std::lock_guard<std::mutex> lock(mutex);
    roundLength = length;
    GST_CAT_DEBUG_OBJECT(movieLog, pipeline, "a round lasts %" GST_TIME_FORMAT " (picture %" GST_TIME_FORMAT
                         ", sound %" GST_TIME_FORMAT ")", GST_TIME_ARGS(length), GST_TIME_ARGS(picture),
                         GST_TIME_ARGS(sound));
}

GstClockTime MovieRounds::length() {
    std::lock_guard<std::mutex> lock(mutex);
    return roundLength;
}

GstEvent* MovieRounds::start(GstClockTime from, bool segment) {
    ++flushes;
    // Cut where the round ends, so that a longer sound track neither holds the round's end
    // nor overlaps the next round.
    const GstClockTime end = segment ? length() : GST_CLOCK_TIME_NONE;
    const bool cut = GST_CLOCK_TIME_IS_VALID(end) && end > from;
    const int flags = GST_SEEK_FLAG_FLUSH | (segment ? GST_SEEK_FLAG_SEGMENT : 0);
    return gst_event_new_seek(1.0, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET, gint64(from),
                              cut ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE, cut ? gint64(end) : GST_CLOCK_TIME_NONE);
}

void MovieRounds::setLooping(bool on) { looping = on; }

// ---------------------------------------------------------------------------------------
// The next round's seek

namespace {

struct NextRound {
    std::shared_ptr<MovieRounds> rounds;
    unsigned flushes;
};

}  // namespace

void MovieRounds::roundEnded() {
    ofHandOverScope handOver;
    GstElement* sink = GST_ELEMENT(g_weak_ref_get(&videoSink));
    if (sink == nullptr) return;
    GST_CAT_LOG_OBJECT(movieLog, sink, "loop point: the round ended");
    if (looping) {
        auto* next = new NextRound{shared_from_this(), flushes.load()};
        ofHandOver();
        gst_element_call_async(sink, seekNextRound, next, [](gpointer data) {
            ofHandOver();
            delete static_cast<NextRound*>(data);
        });
    }
    gst_object_unref(sink);
}

// A non-flushing segment seek, sent up from the video sink's pad rather than through the
// pipeline: a seek sent to the pipeline holds its state lock until the demuxer has taken
// it, and the demuxer takes it only once the push it is in the middle of has gone
// through. Anything that stops the data flowing (a pause, a file cut short under the
// demuxer) would then hold every state change, teardown included, for good. Sent this
// way, the seek only waits for the data, and a change that stops the flow ends the wait.
// The round's end is kept from the seek that started the rounds.
void MovieRounds::seekNextRound(GstElement* videoSink, gpointer data) {
    ofHandOverScope handOver;
    auto* next = static_cast<NextRound*>(data);
    MovieRounds& rounds = *next->rounds;
    auto stale = [&] { return !rounds.looping || rounds.flushes != next->flushes; };
    if (stale()) return;
    GstPad* pad = gst_element_get_static_pad(videoSink, "sink");
    GstEvent* seek = gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_SEGMENT, GST_SEEK_TYPE_SET, 0,
                                        GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    GST_CAT_LOG_OBJECT(movieLog, videoSink, "loop point: seek sent");
    const bool taken = pad && gst_pad_push_event(pad, seek);
    if (pad) gst_object_unref(pad);
    else gst_event_unref(seek);
    GST_CAT_LOG_OBJECT(movieLog, videoSink, "loop point: seek %s", taken ? "taken" : "refused");
    // Refused while it still counts: the demuxer will not loop by segments.
    if (!taken && !stale()) {
        GstStructure* s = gst_structure_new_empty(kLoopRefused);
        gst_element_post_message(videoSink, gst_message_new_application(GST_OBJECT(videoSink), s));
    }
}

// ---------------------------------------------------------------------------------------
// Rounds on the clock

void MovieRounds::place(Pad& pad, GstSegment& segment, guint32 seqnum, bool& moved) {
    const GstClockTime own = lengthOf(segment);
    if (GST_CLOCK_TIME_IS_VALID(own)) (pad.picture ? pictureLength : soundLength) = own;
    if (pad.flushed) {
        // The first round after a flushing seek lies where the seek put it, on every pad.
        pad.flushed = false;
        pad.round = 0;
        if (seqnum != firstSeqnum || seqnum == GST_SEQNUM_INVALID) {
            firstSeqnum = seqnum;
            origin = GstClockTimeDiff(segment.base) - GstClockTimeDiff(segment.time);
        }
    } else if (seqnum != pad.seqnum) {
        // Every pad sees every round, in order, each round's segments with its seek's
        // seqnum: a pad counts them itself, however far another pad has run ahead.
        ++pad.round;
        pad.firstAwaited = true;
        GST_CAT_LOG(movieLog, "loop point: round %d's segment", pad.round);
    }
    pad.seqnum = seqnum;
    if (!GST_CLOCK_TIME_IS_VALID(roundLength)) return;
    // The stream ends with the round: a longer sound track is cut where the picture ends.
    if (segment.time < roundLength) {
        const GstClockTime end = segment.start + (roundLength - segment.time);
        if (!GST_CLOCK_TIME_IS_VALID(segment.stop) || segment.stop > end) {
            segment.stop = end;
            moved = true;
        }
    }
    if (pad.round == 0) return;
    // Round k's time 0 lies k round lengths after round 0's; a segment that starts later in
    // the round (an edit of its stream) lies as far after that.
    const GstClockTimeDiff base =
        origin + GstClockTimeDiff(pad.round) * GstClockTimeDiff(roundLength) + GstClockTimeDiff(segment.time);
    segment.base = GstClockTime(std::max<GstClockTimeDiff>(base, 0));
    moved = true;
}

GstPadProbeReturn MovieRounds::onPad(GstPad* gstPad, GstPadProbeInfo* info, gpointer data) {
    ofHandOverScope handOver;  // made on the loop thread, freed with the pad
    auto& pad = *static_cast<Pad*>(data);
    MovieRounds& rounds = *pad.rounds;
    std::lock_guard<std::mutex> lock(rounds.mutex);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        // Where the time at a loop point goes: from the round's end on the bus to here.
        if (pad.firstAwaited)
            GST_CAT_LOG_OBJECT(movieLog, gstPad, "loop point: round %d's first buffer, pts %" GST_TIME_FORMAT,
                               pad.round, GST_TIME_ARGS(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info))));
        pad.firstAwaited = false;
        rounds.catchUp(pad, GST_PAD_PARENT(gstPad), GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        pad.flushed = true;
        pad.firstAwaited = false;
        return GST_PAD_PROBE_OK;
    }
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
    const GstSegment* in = nullptr;
    gst_event_parse_segment(event, &in);
    if (in->format != GST_FORMAT_TIME || in->rate <= 0) return GST_PAD_PROBE_OK;
    GstSegment segment;
    gst_segment_copy_into(in, &segment);
    bool moved = false;
    rounds.place(pad, segment, gst_event_get_seqnum(event), moved);
    pad.segment = segment;
    if (moved) {
        GstEvent* placed = gst_event_new_segment(&segment);
        gst_event_set_seqnum(placed, gst_event_get_seqnum(event));
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(info) = placed;
    }
    return GST_PAD_PROBE_OK;
}

// ---------------------------------------------------------------------------------------
// After a stall

void MovieRounds::catchUp(Pad& pad, GstElement* sink, GstClockTime pts) {
    // The picture tells; the sound follows it. Only while steadily playing: the running
    // time means nothing on the way there, and a seek's flush sets it anew.
    if (!pad.picture || sink == nullptr || !GST_CLOCK_TIME_IS_VALID(pts)) return;
    GST_OBJECT_LOCK(sink);
    const bool playing = GST_STATE(sink) == GST_STATE_PLAYING && GST_STATE_PENDING(sink) == GST_STATE_VOID_PENDING;
    GST_OBJECT_UNLOCK(sink);
    const GstClockTime due = gst_segment_to_running_time(&pad.segment, GST_FORMAT_TIME, pts);
    if (!playing || !GST_CLOCK_TIME_IS_VALID(due)) return;
    GstClock* clock = gst_element_get_clock(sink);
    if (clock == nullptr) return;
    const GstClockTime time = gst_clock_get_time(clock), base = gst_element_get_base_time(sink);
    gst_object_unref(clock);
    if (!GST_CLOCK_TIME_IS_VALID(time) || !GST_CLOCK_TIME_IS_VALID(base) || time < base) return;
    const GstClockTimeDiff late = GstClockTimeDiff(time - base) - GstClockTimeDiff(due) - shift;
    if (late < GstClockTimeDiff(kStallBeyond) || late > GstClockTimeDiff(kLongestStall)) return;
    // Every sink renders that much later from now on, the sound with the picture: the
    // movie goes on from where it stood, not from where the clock has run to.
    shift += late;
    GST_CAT_INFO_OBJECT(movieLog, sink, "held up for %" GST_STIME_FORMAT ": going on from where it was",
                        GST_STIME_ARGS(late));
    for (GWeakRef* held : {&videoSink, &audioSink}) {
        if (GstElement* each = GST_ELEMENT(g_weak_ref_get(held))) {
            g_object_set(each, "ts-offset", gint64(shift), nullptr);
            gst_object_unref(each);
        }
    }
}
