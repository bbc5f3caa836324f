// A segment loop's rounds joined without overlap: each continuing segment's base moved to
// where the segment before it stopped.
#include "video/RoundJoin.h"

#include "video/MovieLog.h"
#include "utils/ofHandOver.h"

#include <cstring>
#include <mutex>

GST_DEBUG_CATEGORY(movieLog);

void initialiseMovieLog() { GST_DEBUG_CATEGORY_INIT(movieLog, "ofvideoplayer", 0, "the movie player"); }

namespace {

// What one pad has seen: the last segment since the last flush. Events come on the pad's
// streaming thread, a flush on the thread that seeks.
struct PadRounds {
    std::mutex mutex;
    GstSegment last;
    bool have = false;
    bool firstAwaited = false;  // a round joined on, whose first buffer has not passed yet
};

// Only a round that comes up short by less than this is moved: a larger gap is not the
// demuxer's missing last frame.
constexpr GstClockTime kLargestShortfall = GST_SECOND;

GstPadProbeReturn joinRound(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    ofHandOverScope handOver;  // made on the loop thread, freed with the pad
    auto* rounds = static_cast<PadRounds*>(data);
    std::lock_guard<std::mutex> lock(rounds->mutex);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        // Where the time at a loop point goes: from the round's end on the bus to here.
        if (rounds->firstAwaited)
            GST_CAT_LOG_OBJECT(movieLog, pad, "loop point: the next round's first buffer, pts %" GST_TIME_FORMAT,
                               GST_TIME_ARGS(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info))));
        rounds->firstAwaited = false;
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        rounds->have = false;
        return GST_PAD_PROBE_OK;
    }
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
    const GstSegment* in = nullptr;
    gst_event_parse_segment(event, &in);
    if (in->format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
    GstSegment segment;
    gst_segment_copy_into(in, &segment);
    const GstSegment& last = rounds->last;
    if (rounds->have && last.rate > 0 && segment.rate > 0 && GST_CLOCK_TIME_IS_VALID(last.stop)) {
        const GstClockTime lastEnds = gst_segment_to_running_time(&last, GST_FORMAT_TIME, last.stop);
        if (GST_CLOCK_TIME_IS_VALID(lastEnds) && segment.base < lastEnds && lastEnds - segment.base < kLargestShortfall) {
            segment.base = lastEnds;
            GstEvent* joined = gst_event_new_segment(&segment);
            gst_event_set_seqnum(joined, gst_event_get_seqnum(event));
            gst_event_unref(event);
            GST_PAD_PROBE_INFO_DATA(info) = joined;
        }
        rounds->firstAwaited = true;
        GST_CAT_LOG_OBJECT(movieLog, pad, "loop point: the next round's segment");
    }
    rounds->last = segment;
    rounds->have = true;
    return GST_PAD_PROBE_OK;
}

}  // namespace

void joinRoundsAt(GstPad* pad) {
    auto* rounds = new PadRounds;
    gst_segment_init(&rounds->last, GST_FORMAT_TIME);
    ofHandOver();
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH |
                                      GST_PAD_PROBE_TYPE_BUFFER),
                      joinRound, rounds, [](gpointer r) {
                          ofHandOver();
                          delete static_cast<PadRounds*>(r);
                      });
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

}  // namespace

bool isDemuxer(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass != nullptr && std::strstr(klass, "Demux") != nullptr;
}

void keepDecodersWarmAcrossRounds(GstElement* playbin) {
    g_signal_connect(playbin, "element-setup", G_CALLBACK(onElement), nullptr);
}
