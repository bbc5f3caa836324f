// One movie file as a playbin pipeline: building it, waiting for its first frame, its
// bus, its looping, and a teardown that cannot hang.
#include "video/MoviePipeline.h"

#include "video/FrameExchange.h"
#include "video/FrameLimits.h"
#include "video/MovieLog.h"
#include "video/OneFilePolicy.h"
#include "video/ResourceCheck.h"
#include "video/RoundJoin.h"
#include "video/SoundOutput.h"
#include "video/StateChanges.h"
#include "utils/ofHandOver.h"

#include <gst/base/gstbasetransform.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

const char* const MoviePipeline::kResized = "ofVideoPlayer-resized";
const char* const MoviePipeline::kLoopRefused = "ofVideoPlayer-loop-refused";

// What the bus's sync handler and the next round's seek share with the pipeline. Held by
// the pipeline, the sync handler and each queued seek: a seek may outlive the movie.
struct LoopControl {
    GstElement* videoSink = nullptr;   // held: each round's seek goes up from its pad
    std::atomic<bool> on{false};       // rounds follow one another
    std::atomic<unsigned> flushes{0};  // a round queued before the last flushing seek is stale
    ~LoopControl() {
        if (videoSink) gst_object_unref(videoSink);
    }
};

namespace {

// A movie that has not shown its first frame by then is treated as unplayable. A sanitizer
// build (tests only) runs every step many times slower, plugin loading above all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds kPrerollBound{20};
#else
constexpr std::chrono::seconds kPrerollBound{5};
#endif
// How often a load that has not prerolled yet checks whether it still can.
constexpr std::chrono::milliseconds kStallCheck{200};
// From when a load that has not prerolled yet checks that threads and memory are left.
constexpr std::chrono::seconds kShortageCheck{1};

// playbin's GstPlayFlags: video, audio, native-video (the sink bin below converts, turns
// and scales itself), force-sw-decoders. Subtitles and visualisations stay off; hardware
// decoders fail to negotiate on some Mesa set-ups. Soft volume stays off too: the volume
// is never changed, and playbin 1.22 keeps the volume element it makes for it when the
// pipeline goes, one for every movie with sound that was ever loaded.
constexpr guint kPlayFlags = 0x1 | 0x2 | 0x40 | 0x1000;

// Decoded frames become upright RGB at the size first shown. Frames of more than 8 bits a
// channel (10-bit HEVC from phones) first lose their extra bits in their own layout: the
// general deep-to-RGB path converts half as fast as the two steps. videoflip reads the
// movie's orientation tag; videoscale only works if a stream changes size midway.
constexpr const char* kSinkBin =
    "videoconvert name=depth ! video/x-raw,format={ I420, YV12, NV12, NV21, Y42B, Y444, YUY2, UYVY, AYUV, "
    "RGB, BGR, RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, ABGR, GRAY8 } ! "
    "videoconvert name=convert ! videoflip name=turn video-direction=auto ! videoscale name=scale ! "
    "capsfilter name=size caps=video/x-raw,format=RGB ! appsink name=frames";

// Owners of GStreamer references, released however the function is left.
struct ObjectUnref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
template <typename T>
using GstRef = std::unique_ptr<T, ObjectUnref>;
struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsRef = std::unique_ptr<GstCaps, CapsUnref>;

// Single line, no trailing full stop, so the reason fits after "cannot load ...: ".
std::string oneLine(const char* text) {
    std::string s = text ? text : "unknown error";
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    return s;
}

// ---------------------------------------------------------------------------------------
// Looping. Each round's end (SEGMENT_DONE) queues the next round's seek on GStreamer's
// thread pool at once, from the thread that posts it: the loop thread would only add a
// frame of its own to the gap at the loop point.

struct NextRound {
    std::shared_ptr<LoopControl> control;
    unsigned flushes;
};

// A non-flushing segment seek, sent up from the video sink's pad rather than through the
// pipeline: a seek sent to the pipeline holds its state lock until the demuxer has taken
// it, and the demuxer takes it only once the push it is in the middle of has gone
// through. Anything that stops the data flowing (a pause, a file cut short under the
// demuxer) would then hold every state change, teardown included, for good. Sent this
// way, the seek only waits for the data, and a change that stops the flow ends the wait.
void seekNextRound(GstElement* videoSink, gpointer data) {
    ofHandOverScope handOver;
    auto* next = static_cast<NextRound*>(data);
    if (!next->control->on || next->control->flushes != next->flushes) return;
    GstRef<GstPad> pad(gst_element_get_static_pad(videoSink, "sink"));
    GstEvent* seek = gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_SEGMENT, GST_SEEK_TYPE_SET, 0,
                                        GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    GST_CAT_LOG_OBJECT(movieLog, videoSink, "loop point: seek sent");
    const bool taken = pad && gst_pad_push_event(pad.get(), seek);
    if (!pad) gst_event_unref(seek);
    GST_CAT_LOG_OBJECT(movieLog, videoSink, "loop point: seek %s", taken ? "taken" : "refused");
    // Refused while it still counts: the demuxer will not loop by segments.
    if (!taken && next->control->on && next->control->flushes == next->flushes) {
        GstStructure* s = gst_structure_new_empty(MoviePipeline::kLoopRefused);
        gst_element_post_message(videoSink, gst_message_new_application(GST_OBJECT(videoSink), s));
    }
}

void queueNextRound(const std::shared_ptr<LoopControl>& control) {
    auto* next = new NextRound{control, control->flushes.load()};
    ofHandOver();
    gst_element_call_async(control->videoSink, seekNextRound, next, [](gpointer data) {
        ofHandOver();
        delete static_cast<NextRound*>(data);
    });
}

// ---------------------------------------------------------------------------------------
// The bus.

// Only what the loop thread acts on is queued, so an unpumped bus cannot grow.
bool wanted(GstMessage* msg) {
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_SEGMENT_DONE:
    case GST_MESSAGE_ASYNC_DONE:
        return true;
    case GST_MESSAGE_ELEMENT:
        return gst_is_missing_plugin_message(msg) || gst_message_has_name(msg, "redirect");
    case GST_MESSAGE_APPLICATION:
        return gst_message_has_name(msg, MoviePipeline::kLoopRefused) ||
               gst_message_has_name(msg, kOneFileRefused) || gst_message_has_name(msg, MoviePipeline::kResized) ||
               gst_message_has_name(msg, kFramesRefused);
    default:
        return false;
    }
}

// On the thread that posts each message.
GstBusSyncReply filterMessage(GstBus*, GstMessage* msg, gpointer data) {
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_SEGMENT_DONE) {
        ofHandOverScope handOver;
        const auto& control = *static_cast<std::shared_ptr<LoopControl>*>(data);
        GST_CAT_LOG_OBJECT(movieLog, control->videoSink, "loop point: the round ended");
        if (control->on) queueNextRound(control);
    }
    if (wanted(msg)) return GST_BUS_PASS;
    // A dropped message is the handler's to release. Kept, it would hold its source
    // element, and through it the whole pipeline, its bus and its sockets, for ever;
    // and every loop round posts a few more.
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

// True when every streaming task in the pipeline has paused: nothing will push data any
// more, so a pipeline that has not prerolled never will. decodebin drops a demuxer's
// error when it comes while the demuxer is still being set up (a broken QuickTime file
// fails that fast), and without this the load would sit out its whole bound.
// typefind's task is left out: it pauses for good when the demuxer takes the file over,
// just before the demuxer starts its own task. A check that fell between the two (a busy
// machine can hold a thread there for long) found one paused task and none running.
bool streamingStopped(GstElement* pipeline) {
    int running = 0, paused = 0;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue element = G_VALUE_INIT;
    bool again = true;
    while (again) {
        switch (gst_iterator_next(elements, &element)) {
        case GST_ITERATOR_OK: {
            GstElement* e = GST_ELEMENT(g_value_get_object(&element));
            GstElementFactory* factory = gst_element_get_factory(e);
            if (factory != nullptr && std::strcmp(GST_OBJECT_NAME(factory), "typefind") == 0) {
                g_value_reset(&element);
                break;
            }
            GstIterator* pads = gst_element_iterate_pads(e);
            GValue pad = G_VALUE_INIT;
            while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
                GstPad* p = GST_PAD(g_value_get_object(&pad));
                GST_OBJECT_LOCK(p);
                GstTask* task = GST_PAD_TASK(p) ? GST_TASK(gst_object_ref(GST_PAD_TASK(p))) : nullptr;
                GST_OBJECT_UNLOCK(p);
                if (task) {
                    (gst_task_get_state(task) == GST_TASK_STARTED ? running : paused) += 1;
                    gst_object_unref(task);
                }
                g_value_reset(&pad);
            }
            g_value_unset(&pad);
            gst_iterator_free(pads);
            g_value_reset(&element);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(elements);
            running = paused = 0;
            break;
        default:
            again = false;
            break;
        }
    }
    g_value_unset(&element);
    gst_iterator_free(elements);
    return paused > 0 && running == 0;
}

// "no decoder for video/x-h265", from a missing-plugin message.
std::string missingDecoder(GstMessage* msg) {
    gchar* what = gst_missing_plugin_message_get_description(msg);
    std::string described = oneLine(what);
    g_free(what);
    const std::string tail = " decoder";
    if (described.size() > tail.size() && described.compare(described.size() - tail.size(), tail.size(), tail) == 0)
        described.resize(described.size() - tail.size());
    return "no decoder for " + described;
}

// Watches the size of what reaches the scaler once the movie's size is known, and says so
// the first time it differs.
struct SizeWatch {
    GstElement* pipeline;  // not held: the probe goes with the pipeline
    int width, height;
    std::atomic<bool> told{false};
};

GstPadProbeReturn watchSize(GstPad*, GstPadProbeInfo* info, gpointer data) {
    ofHandOverScope handOver;
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    auto* watch = static_cast<SizeWatch*>(data);
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo video;
    if (caps && gst_video_info_from_caps(&video, caps) &&
        (GST_VIDEO_INFO_WIDTH(&video) != watch->width || GST_VIDEO_INFO_HEIGHT(&video) != watch->height) &&
        !watch->told.exchange(true)) {
        GstStructure* s = gst_structure_new(MoviePipeline::kResized, "width", G_TYPE_INT, GST_VIDEO_INFO_WIDTH(&video),
                                            "height", G_TYPE_INT, GST_VIDEO_INFO_HEIGHT(&video), nullptr);
        gst_element_post_message(watch->pipeline, gst_message_new_application(GST_OBJECT(watch->pipeline), s));
    }
    return GST_PAD_PROBE_OK;
}

// The element of the sink bin named `name`, or nullptr after saying which is missing.
GstElement* sinkBinElement(GstElement* bin, const char* name, std::string& reason) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(bin), name);
    if (element == nullptr && reason.empty()) reason = std::string("GStreamer's ") + name + " element is missing";
    return element;
}

}  // namespace

std::string movieErrorText(GstMessage* error) {
    GError* err = nullptr;
    gst_message_parse_error(error, &err, nullptr);
    std::string text = oneLine(err ? err->message : nullptr);
    if (err) g_error_free(err);
    return text;
}

std::chrono::milliseconds moviePipelineStopBound() { return stateChangeBound(); }
void setMoviePipelineStopBound(std::chrono::milliseconds bound) { setStateChangeBound(bound); }
int moviePipelinesStillStopping() { return pipelinesStillChanging(); }

// ---------------------------------------------------------------------------------------
// MoviePipeline

MoviePipeline::~MoviePipeline() { release(); }

std::string MoviePipeline::open(const std::string& file, const std::shared_ptr<FrameExchange>& frames,
                                bool clockSync, bool sound) {
    path = file;
    std::string reason = descriptorShortage();
    if (!reason.empty()) return reason;
    reason = build(file, frames, clockSync, sound);
    bool framesRefused = false;
    if (reason.empty()) reason = waitForFirstFrame(framesRefused);
    if (reason.empty()) return "";
    release();
    // GStreamer words a want of threads or memory as the movie's fault; frames refused
    // for want of memory are already named so, and with their size.
    const std::string shortage = framesRefused ? "" : resourceShortage();
    return shortage.empty() ? reason : shortage;
}

// "no element "videoflip"" and the like, from a sink bin that could not be made whole.
std::string MoviePipeline::buildVideoSink(GstElement*& bin, const std::shared_ptr<FrameExchange>& frames,
                                          bool clockSync) {
    GError* error = nullptr;
    bin = gst_parse_bin_from_description_full(kSinkBin, TRUE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (bin == nullptr || error != nullptr) {
        std::string why = "GStreamer's video converters cannot be made: " + oneLine(error ? error->message : nullptr);
        if (error) g_error_free(error);
        if (bin) gst_object_unref(gst_object_ref_sink(bin));
        bin = nullptr;
        return why;
    }
    gst_object_ref_sink(bin);
    std::string reason;
    sink = sinkBinElement(bin, "frames", reason);
    sizeFilter = sinkBinElement(bin, "size", reason);
    scaler = sinkBinElement(bin, "scale", reason);
    GstRef<GstElement> convert(sinkBinElement(bin, "convert", reason));
    GstRef<GstElement> turn(sinkBinElement(bin, "turn", reason));
    if (!reason.empty()) return reason;
    // At 4K one thread converting colours cannot keep up with the decoder.
    g_object_set(convert.get(), "n-threads", guint(std::max(1u, g_get_num_processors())), nullptr);
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", clockSync ? TRUE : FALSE, "emit-signals", FALSE,
                 "enable-last-sample", FALSE, nullptr);
    FrameExchange::attach(sink, frames);
    // Left unturned until a tag says otherwise, videoflip still copies every frame
    // (GStreamer 1.22 only lets it pass frames through after a change of method): at
    // 4K that is a second pool of 25 MB frames and a copy of each.
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(turn.get()), TRUE);
    return "";
}

std::string MoviePipeline::build(const std::string& file, const std::shared_ptr<FrameExchange>& frames,
                                 bool clockSync, bool sound) {
    std::unique_ptr<gchar, decltype(&g_free)> uri(gst_filename_to_uri(file.c_str(), nullptr), g_free);
    if (!uri) return "cannot make a URI of the name";
    GstElement* player = gst_element_factory_make("playbin", nullptr);
    if (player == nullptr) return "GStreamer's playbin element is missing";
    GstRef<GstElement> held(GST_ELEMENT(gst_object_ref_sink(player)));
    GstElement* videoBin = nullptr;
    std::string reason = buildVideoSink(videoBin, frames, clockSync);
    GstRef<GstElement> video(videoBin);
    if (!reason.empty()) return reason;

    // The file source names its file as the URI gives it: absolute, whatever the path was.
    std::unique_ptr<gchar, decltype(&g_free)> name(g_filename_from_uri(uri.get(), nullptr, nullptr), g_free);
    applyOneFilePolicy(player, name.get());
    keepDecodersWarmAcrossRounds(player);
    g_object_set(player, "uri", uri.get(), "flags", kPlayFlags, "video-sink", video.get(), nullptr);
    GstRef<GstPad> videoIn(gst_element_get_static_pad(video.get(), "sink"));
    if (videoIn) {
        joinRoundsAt(videoIn.get());
        limitFrames(player, videoIn.get());
    }
    if (GstElement* audio = sound ? makeAudioSink(clockSync) : makeSilentAudioSink(clockSync)) {
        GstRef<GstPad> audioIn(gst_element_get_static_pad(audio, "sink"));
        if (audioIn) joinRoundsAt(audioIn.get());
        g_object_set(player, "audio-sink", audio, nullptr);
    }
    looper = std::make_shared<LoopControl>();
    looper->videoSink = GST_ELEMENT(gst_object_ref(sink));
    bus = gst_element_get_bus(player);
    ofHandOver();
    gst_bus_set_sync_handler(bus, filterMessage, new std::shared_ptr<LoopControl>(looper), [](gpointer data) {
        ofHandOver();
        delete static_cast<std::shared_ptr<LoopControl>*>(data);
    });
    pipeline = GST_ELEMENT(held.release());
    return "";
}

namespace {

// A file whose demuxer gives up before the first frame. decodebin passes the demuxer's
// error on or keeps it, depending on how far it got setting the demuxer up, and the load
// then either hears it or sees the streaming stop: one reason for both, so that one file
// gets the same reason on every load.
const char* const kDamaged = "the file is damaged or cut short: no frame could be read from it";

bool fromDemuxer(GstMessage* msg) {
    GstObject* source = GST_MESSAGE_SRC(msg);
    return source != nullptr && GST_IS_ELEMENT(source) && isDemuxer(GST_ELEMENT(source));
}

// What the messages during a load have said so far.
struct FirstFrame {
    explicit FirstFrame(GstElement* pipeline) : pipeline(pipeline) {}
    GstElement* pipeline;
    std::string reason;   // why the load fails; empty while it may still succeed
    std::string missing;  // a decoder that is not installed, the likeliest reason of all
    bool done = false;
    bool framesRefused = false;  // the reason is the frames' size or the memory they need

    void take(GstMessage* msg) {
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_ERROR:
            reason = !missing.empty() ? missing : fromDemuxer(msg) ? kDamaged : movieErrorText(msg);
            break;
        case GST_MESSAGE_ELEMENT:
            if (gst_message_has_name(msg, "redirect"))
                reason = "a reference movie that points elsewhere: only the one local file is played";
            else if (missing.empty())
                missing = missingDecoder(msg);
            break;
        case GST_MESSAGE_APPLICATION:
            if (gst_message_has_name(msg, kFramesRefused)) {
                const gchar* why = gst_structure_get_string(gst_message_get_structure(msg), "reason");
                reason = why ? why : "its frames were refused";
                framesRefused = true;
            } else if (gst_message_has_name(msg, kOneFileRefused)) {
                const gchar* what = gst_structure_get_string(gst_message_get_structure(msg), "what");
                reason = std::string(what ? what : "a reference") +
                         " refers to other files or addresses: only the one local file is played";
            }
            break;
        case GST_MESSAGE_ASYNC_DONE:
            done = done || GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline);
            break;
        case GST_MESSAGE_EOS:
            reason = kDamaged;
            break;
        default:
            break;
        }
    }
    std::string orMissing(const char* why) const { return missing.empty() ? why : missing; }
};

}  // namespace

std::string MoviePipeline::waitForFirstFrame(bool& framesRefused) {
    FirstFrame load(pipeline);
    GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    load.done = ret == GST_STATE_CHANGE_SUCCESS;
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto deadline = started + kPrerollBound;
    while (!load.done && load.reason.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return "no first frame within " + std::to_string(kPrerollBound.count()) + " s";
        auto wait = std::min<std::chrono::microseconds>(left, kStallCheck);
        if (GstMessage* msg = gst_bus_timed_pop(bus, GstClockTime(wait.count()) * GST_USECOND)) {
            load.take(msg);
            gst_message_unref(msg);
        } else if (Clock::now() - started >= kStallCheck && streamingStopped(pipeline)) {
            load.reason = load.orMissing(kDamaged);
        } else if (Clock::now() - started >= kShortageCheck) {
            // Streaming threads that could not start leave the load waiting out its bound.
            load.reason = resourceShortage();
        }
    }
    framesRefused = load.framesRefused;
    if (!load.reason.empty()) return load.reason;
    if (ret == GST_STATE_CHANGE_FAILURE) return load.orMissing("cannot be played");
    gint videoStreams = 0;
    g_object_get(pipeline, "n-video", &videoStreams, nullptr);
    return videoStreams == 0 ? load.orMissing("no video stream") : "";
}

bool MoviePipeline::readSize(int& width, int& height) {
    if (sink == nullptr) return false;
    GstRef<GstPad> pad(gst_element_get_static_pad(sink, "sink"));
    CapsRef current(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
    GstVideoInfo info;
    if (current.get() == nullptr || !gst_video_info_from_caps(&info, current.get())) return false;
    width = GST_VIDEO_INFO_WIDTH(&info);
    height = GST_VIDEO_INFO_HEIGHT(&info);
    CapsRef fixed(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width", G_TYPE_INT, width,
                                      "height", G_TYPE_INT, height, nullptr));
    g_object_set(sizeFilter, "caps", fixed.get(), nullptr);
    GstRef<GstPad> in(gst_element_get_static_pad(scaler, "sink"));
    if (in) {
        auto* watch = new SizeWatch{pipeline, width, height};
        ofHandOver();
        gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, watchSize, watch, [](gpointer w) {
            ofHandOver();
            delete static_cast<SizeWatch*>(w);
        });
    }
    return true;
}

GstMessage* MoviePipeline::popMessage() { return bus ? gst_bus_pop(bus) : nullptr; }

void MoviePipeline::requestState(GstState state) {
    if (pipeline) gst_element_set_state(pipeline, state);
}

bool MoviePipeline::seek(GstClockTime from, bool segment) {
    if (pipeline == nullptr) return false;
    if (looper) ++looper->flushes;
    const int flags = GST_SEEK_FLAG_FLUSH | (segment ? GST_SEEK_FLAG_SEGMENT : 0);
    return gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET, gint64(from),
                            GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

GstClockTime MoviePipeline::position() {
    gint64 at = 0;
    return pipeline && gst_element_query_position(pipeline, GST_FORMAT_TIME, &at) && at > 0 ? GstClockTime(at) : 0;
}

void MoviePipeline::setLooping(bool on) {
    if (looper) looper->on = on;
}

bool MoviePipeline::toReady() {
    if (pipeline == nullptr || !changeStateWithin(pipeline, GST_STATE_READY, path)) return false;
    // The streaming threads stop wherever they are. One that pushes while an element
    // between its two pads is going down has the event it sends ahead refused, and ends
    // its stream with an "Internal data stream error"; the end, a loop round or an error
    // said now is about a stream that is gone, and the next PAUSED starts it again from
    // its first frame. The program's own notices stay.
    std::vector<GstMessage*> kept;
    while (GstMessage* msg = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_APPLICATION && !gst_message_has_name(msg, kLoopRefused))
            kept.push_back(msg);
        else
            gst_message_unref(msg);
    }
    for (GstMessage* msg : kept) gst_bus_post(bus, msg);
    return true;
}

bool MoviePipeline::restart() {
    if (!toReady()) return false;
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    return true;
}

bool MoviePipeline::park() { return toReady(); }

bool MoviePipeline::release() {
    for (GstElement** held : {&sink, &sizeFilter, &scaler}) {
        if (*held) gst_object_unref(*held);
        *held = nullptr;
    }
    if (looper) looper->on = false;
    looper.reset();
    if (bus) {
        gst_bus_set_flushing(bus, TRUE);
        gst_object_unref(bus);
        bus = nullptr;
    }
    if (pipeline == nullptr) return true;
    GstElement* stopping = pipeline;
    pipeline = nullptr;
    // A sound sink whose server has stopped answering waits for it on the way down.
    const auto bound = stopWaitsForSound(stopping) ? std::chrono::milliseconds(0) : stateChangeBound();
    bool stopped = changeStateWithin(stopping, GST_STATE_NULL, path, bound);
    gst_object_unref(stopping);  // the last reference may be the stopping thread's
    return stopped;
}
