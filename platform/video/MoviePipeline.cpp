// One movie file as a playbin pipeline: building it, keeping it to the one local file,
// waiting for its first frame, its bus, its seeks, and a teardown that cannot hang.
#include "video/MoviePipeline.h"

#include "video/FrameExchange.h"
#include "video/SoundOutput.h"
#include "utils/ofLog.h"

#include <gst/base/gstbasetransform.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

const char* const MoviePipeline::kLoopRetry = "ofVideoPlayer-loop-retry";
const char* const MoviePipeline::kResized = "ofVideoPlayer-resized";

namespace {

const char* const kModule = "ofVideoPlayer";
// Posted straight on the bus when the policy below refuses an element.
const char* const kRefused = "ofVideoPlayer-refused";

// A movie that has not shown its first frame by then is treated as unplayable.
constexpr std::chrono::seconds kPrerollBound{5};
// How often a load that has not prerolled yet checks whether it still can.
constexpr std::chrono::milliseconds kStallCheck{200};
std::atomic<long long> gStopBoundMs{2000};

// playbin's GstPlayFlags: video, audio, soft-volume, native-video (the sink bin below
// converts, turns and scales itself), force-sw-decoders. Subtitles and visualisations
// stay off; hardware decoders fail to negotiate on some Mesa set-ups.
constexpr guint kPlayFlags = 0x1 | 0x2 | 0x10 | 0x40 | 0x1000;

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
// The one-local-file policy. A "movie" may be a playlist or a reference that makes
// GStreamer open other files or network addresses; whatever the file is called, the
// elements that would follow it are refused by their class.

// Why an element is refused, or nullptr when it may stay.
const char* refusal(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) return nullptr;
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (klass == nullptr) return nullptr;
    const bool fileSource = std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "filesrc") == 0;
    if (std::strstr(klass, "Adaptive")) return "a streaming playlist";
    if (std::strstr(klass, "Network")) return "a network stream description";
    if (std::strstr(klass, "Source") && !fileSource) return "a source other than the file";
    return nullptr;
}

GstPadProbeReturn dropEverything(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

// The element stays in the bin (it cannot be taken out from here) but never sees a byte,
// and the load is told at once. Its bin may still start it by hand: a source is left with
// no address to open.
void refuse(GstElement* pipeline, GstElement* element, const char* why) {
    gst_element_set_locked_state(element, TRUE);
    GParamSpec* location = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "location");
    if (location != nullptr && location->value_type == G_TYPE_STRING && (location->flags & G_PARAM_WRITABLE))
        g_object_set(element, "location", "", nullptr);
    GstIterator* pads = gst_element_iterate_sink_pads(element);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        gst_pad_add_probe(GST_PAD(g_value_get_object(&item)), GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM, dropEverything,
                          nullptr, nullptr);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);

    GstElementFactory* factory = gst_element_get_factory(element);
    const char* name = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME) : "";
    std::string what = std::string(why) + " (" + (name ? name : "") + ")";
    GstRef<GstBus> bus(gst_element_get_bus(pipeline));
    if (bus) {
        GstStructure* s = gst_structure_new(kRefused, "what", G_TYPE_STRING, what.c_str(), nullptr);
        gst_bus_post(bus.get(), gst_message_new_application(GST_OBJECT(pipeline), s));
    }
}

// playbin puts a queue of three decoded frames in front of the video sink, so that the
// decoder runs ahead while the sink waits for the clock. Each waiting frame holds its
// decoder buffer: at 4K a whole frame of waiting costs 12 MB, and one is enough to keep
// the decoder busy while the frame before it is converted and handed over.
constexpr guint kDecodedFramesAhead = 1;

void onElementSetup(GstElement* pipeline, GstElement* element, gpointer) {
    if (const char* why = refusal(element)) {
        refuse(pipeline, element, why);
        return;
    }
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "queue") == 0 &&
        std::strcmp(GST_OBJECT_NAME(element), "vqueue") == 0)
        g_object_set(element, "max-size-buffers", kDecodedFramesAhead, nullptr);
}

// The file name is made on the loop thread, read on a streaming thread and freed with
// playbin; GLib's locks between them are invisible to ThreadSanitizer, this counter is not.
std::atomic<unsigned> gFileNameUses{0};

// playbin follows a reference movie by itself, starting a new source for the address it
// names: the one source allowed reads the one file the player was given.
void onSourceSetup(GstElement* pipeline, GstElement* source, gpointer file) {
    if (const char* why = refusal(source)) {
        refuse(pipeline, source, why);
        return;
    }
    gchar* location = nullptr;
    g_object_get(source, "location", &location, nullptr);
    gFileNameUses.fetch_add(1, std::memory_order_acq_rel);
    const bool same = location != nullptr && std::strcmp(location, static_cast<const char*>(file)) == 0;
    gFileNameUses.fetch_add(1, std::memory_order_acq_rel);
    g_free(location);
    if (!same) refuse(pipeline, source, "a reference to another file");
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
        return gst_message_has_name(msg, MoviePipeline::kLoopRetry) || gst_message_has_name(msg, kRefused) ||
               gst_message_has_name(msg, MoviePipeline::kResized);
    default:
        return false;
    }
}

GstBusSyncReply filterMessage(GstBus*, GstMessage* msg, gpointer) {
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
bool streamingStopped(GstElement* pipeline) {
    int running = 0, paused = 0;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue element = G_VALUE_INIT;
    bool again = true;
    while (again) {
        switch (gst_iterator_next(elements, &element)) {
        case GST_ITERATOR_OK: {
            GstIterator* pads = gst_element_iterate_pads(GST_ELEMENT(g_value_get_object(&element)));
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

// The watch is made on the loop thread, read on a streaming thread and deleted with the
// pad; GLib's locks between them are invisible to ThreadSanitizer, this counter's order is not.
std::atomic<unsigned> gWatchesMade{0};

GstPadProbeReturn watchSize(GstPad*, GstPadProbeInfo* info, gpointer data) {
    gWatchesMade.fetch_add(1, std::memory_order_acq_rel);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    auto* watch = static_cast<SizeWatch*>(data);
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo info2;
    if (caps && gst_video_info_from_caps(&info2, caps) &&
        (GST_VIDEO_INFO_WIDTH(&info2) != watch->width || GST_VIDEO_INFO_HEIGHT(&info2) != watch->height) &&
        !watch->told.exchange(true)) {
        GstStructure* s = gst_structure_new(MoviePipeline::kResized, "width", G_TYPE_INT, GST_VIDEO_INFO_WIDTH(&info2),
                                            "height", G_TYPE_INT, GST_VIDEO_INFO_HEIGHT(&info2), nullptr);
        gst_element_post_message(watch->pipeline, gst_message_new_application(GST_OBJECT(watch->pipeline), s));
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

std::string movieErrorText(GstMessage* error) {
    GError* err = nullptr;
    gst_message_parse_error(error, &err, nullptr);
    std::string text = oneLine(err ? err->message : nullptr);
    if (err) g_error_free(err);
    return text;
}

std::chrono::milliseconds moviePipelineStopBound() { return std::chrono::milliseconds(gStopBoundMs.load()); }
void setMoviePipelineStopBound(std::chrono::milliseconds bound) { gStopBoundMs = bound.count(); }

// ---------------------------------------------------------------------------------------
// MoviePipeline

MoviePipeline::~MoviePipeline() { release(); }

std::string MoviePipeline::open(const std::string& path, const std::shared_ptr<FrameExchange>& frames,
                                bool clockSync) {
    std::string reason = build(path, frames, clockSync);
    if (reason.empty()) reason = waitForFirstFrame();
    if (!reason.empty()) release();
    return reason;
}

std::string MoviePipeline::build(const std::string& path, const std::shared_ptr<FrameExchange>& frames,
                                 bool clockSync) {
    std::unique_ptr<gchar, decltype(&g_free)> uri(gst_filename_to_uri(path.c_str(), nullptr), g_free);
    if (!uri) return "cannot make a URI of the name";
    GstRef<GstElement> player(gst_element_factory_make("playbin", nullptr));
    GError* error = nullptr;
    GstRef<GstElement> video(gst_parse_bin_from_description(kSinkBin, TRUE, &error));
    if (error) g_error_free(error);
    if (!player || !video) return "GStreamer's playbin, appsink or video converters are not installed";
    gst_object_ref_sink(player.get());
    gst_object_ref_sink(video.get());

    sink = gst_bin_get_by_name(GST_BIN(video.get()), "frames");
    sizeFilter = gst_bin_get_by_name(GST_BIN(video.get()), "size");
    scaler = gst_bin_get_by_name(GST_BIN(video.get()), "scale");
    GstRef<GstElement> convert(gst_bin_get_by_name(GST_BIN(video.get()), "convert"));
    // At 4K one thread converting colours cannot keep up with the decoder.
    g_object_set(convert.get(), "n-threads", guint(std::max(1u, g_get_num_processors())), nullptr);
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", clockSync ? TRUE : FALSE, "emit-signals", FALSE,
                 "enable-last-sample", FALSE, nullptr);
    FrameExchange::attach(sink, frames);
    // Left unturned until a tag says otherwise, videoflip still copies every frame
    // (GStreamer 1.22 only lets it pass frames through after a change of method): at
    // 4K that is a second pool of 25 MB frames and a copy of each.
    GstRef<GstElement> turn(gst_bin_get_by_name(GST_BIN(video.get()), "turn"));
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(turn.get()), TRUE);

    g_signal_connect(player.get(), "element-setup", G_CALLBACK(onElementSetup), nullptr);
    // The file source names its file as the URI gives it: absolute, whatever the path was.
    gchar* file = g_filename_from_uri(uri.get(), nullptr, nullptr);
    gFileNameUses.fetch_add(1, std::memory_order_acq_rel);
    g_signal_connect_data(player.get(), "source-setup", G_CALLBACK(onSourceSetup), file,
                          [](gpointer name, GClosure*) {
                              gFileNameUses.fetch_add(1, std::memory_order_acq_rel);
                              g_free(name);
                          },
                          GConnectFlags(0));
    g_object_set(player.get(), "uri", uri.get(), "flags", kPlayFlags, "video-sink", video.get(), nullptr);
    if (GstElement* audio = makeAudioSink(clockSync)) g_object_set(player.get(), "audio-sink", audio, nullptr);
    bus = gst_element_get_bus(player.get());
    gst_bus_set_sync_handler(bus, filterMessage, nullptr, nullptr);
    pipeline = GST_ELEMENT(gst_object_ref(player.get()));
    return "";
}

namespace {

// What the messages during a load have said so far.
struct FirstFrame {
    explicit FirstFrame(GstElement* pipeline) : pipeline(pipeline) {}
    GstElement* pipeline;
    std::string reason;   // why the load fails; empty while it may still succeed
    std::string missing;  // a decoder that is not installed, the likeliest reason of all
    bool done = false;

    void take(GstMessage* msg) {
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_ERROR:
            reason = missing.empty() ? movieErrorText(msg) : missing;
            break;
        case GST_MESSAGE_ELEMENT:
            if (gst_message_has_name(msg, "redirect"))
                reason = "a reference movie that points elsewhere: only the one local file is played";
            else if (missing.empty())
                missing = missingDecoder(msg);
            break;
        case GST_MESSAGE_APPLICATION:
            if (gst_message_has_name(msg, kRefused)) {
                const gchar* what = gst_structure_get_string(gst_message_get_structure(msg), "what");
                reason = std::string(what ? what : "a reference") +
                         " refers to other files or addresses: only the one local file is played";
            }
            break;
        case GST_MESSAGE_ASYNC_DONE:
            done = done || GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline);
            break;
        case GST_MESSAGE_EOS:
            reason = "ends before its first frame";
            break;
        default:
            break;
        }
    }
    std::string orMissing(const char* why) const { return missing.empty() ? why : missing; }
};

}  // namespace

std::string MoviePipeline::waitForFirstFrame() {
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
            load.reason = load.orMissing("the file stops before its first frame");
        }
    }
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
        gWatchesMade.fetch_add(1, std::memory_order_acq_rel);
        gst_pad_add_probe(in.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, watchSize, watch, [](gpointer w) {
            gWatchesMade.fetch_add(1, std::memory_order_acq_rel);
            delete static_cast<SizeWatch*>(w);
        });
    }
    return true;
}

GstMessage* MoviePipeline::popMessage() { return bus ? gst_bus_pop(bus) : nullptr; }

void MoviePipeline::requestState(GstState state) {
    if (pipeline) gst_element_set_state(pipeline, state);
}

bool MoviePipeline::isPlaying() {
    if (pipeline == nullptr) return false;
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(pipeline, &current, &pending, 0) == GST_STATE_CHANGE_FAILURE) return false;
    return current == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING;
}

bool MoviePipeline::seekToStart(bool flush, bool segment) {
    if (pipeline == nullptr) return false;
    int flags = (flush ? GST_SEEK_FLAG_FLUSH : 0) | (segment ? GST_SEEK_FLAG_SEGMENT : 0);
    return gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, GstSeekFlags(flags), GST_SEEK_TYPE_SET, 0,
                            GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

namespace {

// Changes the pipeline's state on a thread of its own, holding its own reference, and
// waits at most the stop bound. Going down to READY or NULL joins the streaming threads,
// and a thread stuck in a read holds a lock that the change needs: the loop must not wait
// for it. False when the change was still going on at the bound; it goes on regardless.
bool stateWithin(GstElement* pipeline, GstState state) {
    struct Change {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };
    auto change = std::make_shared<Change>();
    GstElement* held = GST_ELEMENT(gst_object_ref(pipeline));
    std::thread([held, state, change] {
        gst_element_set_state(held, state);
        gst_object_unref(held);
        std::lock_guard<std::mutex> lock(change->mutex);
        change->done = true;
        change->finished.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(change->mutex);
    return change->finished.wait_for(lock, moviePipelineStopBound(), [&] { return change->done; });
}

}  // namespace

bool MoviePipeline::toReady() {
    if (pipeline == nullptr || !stateWithin(pipeline, GST_STATE_READY)) return false;
    // The streaming threads stop wherever they are. One that pushes while an element
    // between its two pads is going down has the event it sends ahead refused, and ends
    // its stream with an "Internal data stream error"; the end, a loop round or an error
    // said now is about a stream that is gone, and the next PAUSED starts it again from
    // its first frame. The program's own notices stay.
    std::vector<GstMessage*> kept;
    while (GstMessage* msg = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_APPLICATION && !gst_message_has_name(msg, kLoopRetry))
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

void MoviePipeline::queueNextRound(unsigned round) {
    if (pipeline == nullptr) return;
    auto next = [](GstElement* p, gpointer data) {
        // Checked again under the state lock: a pause from the loop thread may have come
        // since, and with the sinks paused the seek would never return.
        GST_STATE_LOCK(p);
        GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
        gst_element_get_state(p, &current, &pending, 0);
        const bool playing = current == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING;
        if (playing) {
            gst_element_seek(p, 1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_SEGMENT, GST_SEEK_TYPE_SET, 0,
                             GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
        }
        GST_STATE_UNLOCK(p);
        if (!playing) {
            // Handed back to the loop thread, which tries again once the movie plays.
            GstStructure* retry = gst_structure_new(kLoopRetry, "round", G_TYPE_UINT, GPOINTER_TO_UINT(data), nullptr);
            gst_element_post_message(p, gst_message_new_application(GST_OBJECT(p), retry));
        }
    };
    gst_element_call_async(pipeline, next, GUINT_TO_POINTER(round), nullptr);
}

bool MoviePipeline::park() { return toReady(); }

bool MoviePipeline::release() {
    if (sink) gst_object_unref(sink);
    if (sizeFilter) gst_object_unref(sizeFilter);
    if (scaler) gst_object_unref(scaler);
    sink = sizeFilter = scaler = nullptr;
    if (bus) {
        gst_bus_set_flushing(bus, TRUE);
        gst_object_unref(bus);
        bus = nullptr;
    }
    if (pipeline == nullptr) return true;
    GstElement* stopping = pipeline;
    pipeline = nullptr;
    bool stopped = stateWithin(stopping, GST_STATE_NULL);
    gst_object_unref(stopping);  // the last reference may be the stopping thread's
    return stopped;
}
