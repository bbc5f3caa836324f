// One movie file as a playbin pipeline: building it, waiting for its first frame, its
// bus, its looping, and a teardown that cannot hang.
#include "video/MoviePipeline.h"

#include "video/FrameExchange.h"
#include "video/FrameLimits.h"
#include "video/MovieLog.h"
#include "video/OneFilePolicy.h"
#include "video/ResourceCheck.h"
#include "video/MovieRounds.h"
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
const char* const MoviePipeline::kSeekRefused = "ofVideoPlayer-seek-refused";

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
        return gst_message_has_name(msg, MovieRounds::kLoopRefused) ||
               gst_message_has_name(msg, MoviePipeline::kSeekRefused) || gst_message_has_name(msg, kOneFileRefused) ||
               gst_message_has_name(msg, MoviePipeline::kResized) || gst_message_has_name(msg, kFramesRefused);
    default:
        return false;
    }
}

// On the thread that posts each message.
GstBusSyncReply filterMessage(GstBus*, GstMessage* msg, gpointer data) {
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_SEGMENT_DONE) {
        ofHandOverScope handOver;  // the handler's data was made on the loop thread
        (*static_cast<std::shared_ptr<MovieRounds>*>(data))->roundEnded();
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

// The picture size a demuxer of the pipeline says its video stream has, or false.
bool demuxedSize(GstElement* pipeline, int& w, int& h) {
    bool found = false;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue element = G_VALUE_INIT;
    while (!found && gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
        GstElement* e = GST_ELEMENT(g_value_get_object(&element));
        if (isDemuxer(e)) {
            GstIterator* pads = gst_element_iterate_src_pads(e);
            GValue pad = G_VALUE_INIT;
            while (!found && gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
                CapsRef caps(gst_pad_get_current_caps(GST_PAD(g_value_get_object(&pad))));
                const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
                found = s && g_str_has_prefix(gst_structure_get_name(s), "video/") &&
                        gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h);
                g_value_reset(&pad);
            }
            g_value_unset(&pad);
            gst_iterator_free(pads);
        }
        g_value_reset(&element);
    }
    g_value_unset(&element);
    gst_iterator_free(elements);
    return found;
}

// "no decoder for video/x-h265", from a missing-plugin message. A decoder that is installed
// and still could not be made was most likely short of memory (its library could not be
// mapped): said so when a movie of the stream's size does not fit now, else that it could
// not be loaded.
std::string missingDecoder(GstMessage* msg, GstElement* pipeline) {
    gchar* what = gst_missing_plugin_message_get_description(msg);
    std::string described = oneLine(what);
    g_free(what);
    const std::string tail = " decoder";
    if (described.size() > tail.size() && described.compare(described.size() - tail.size(), tail.size(), tail) == 0)
        described.resize(described.size() - tail.size());
    const GstStructure* s = gst_message_get_structure(msg);
    GstCaps* caps = nullptr;
    if (s && gst_structure_has_field_typed(s, "detail", GST_TYPE_CAPS)) gst_structure_get(s, "detail", GST_TYPE_CAPS, &caps, nullptr);
    bool installed = false;
    if (caps) {
        GList* decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
        GList* taking = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
        installed = taking != nullptr;
        gst_plugin_feature_list_free(taking);
        gst_plugin_feature_list_free(decoders);
        gst_caps_unref(caps);
    }
    if (!installed) return "no decoder for " + described;
    int w = 0, h = 0;
    if (!demuxedSize(pipeline, w, h)) w = h = 0;
    const std::string memory = memoryProblem(w, h, false);
    return memory.empty() ? "the decoder for " + described + " could not be loaded" : memory;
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

MoviePipeline::MoviePipeline() = default;
MoviePipeline::~MoviePipeline() { release(); }

void MoviePipeline::swap(MoviePipeline& other) {
    std::swap(path, other.path);
    std::swap(pipeline, other.pipeline);
    std::swap(sink, other.sink);
    std::swap(sizeFilter, other.sizeFilter);
    std::swap(scaler, other.scaler);
    std::swap(bus, other.bus);
    std::swap(rounds, other.rounds);
    std::swap(preroll, other.preroll);
    std::swap(soundWanted, other.soundWanted);
    std::swap(realSound, other.realSound);
    std::swap(hasSound, other.hasSound);
}

std::string MoviePipeline::open(const std::string& file, const std::shared_ptr<FrameExchange>& frames,
                                bool clockSync, bool sound) {
    std::string reason = begin(file, frames, clockSync, sound);
    if (!reason.empty()) return reason;
    while (ready(kStallCheck, reason) == Ready::waiting) {
    }
    return reason;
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
    g_object_set(player, "uri", uri.get(), "flags", kPlayFlags, "video-sink", video.get(), nullptr);
    GstElement* audio = sound ? makeAudioSink(clockSync) : makeSilentAudioSink(clockSync);
    soundWanted = clockSync;
    realSound = audio != nullptr && !isSilentAudioSink(audio);
    if (audio) g_object_set(player, "audio-sink", audio, nullptr);
    rounds = std::make_shared<MovieRounds>();
    rounds->attach(player, sink, audio);
    // A movie with sound keeps the sound sink's clock, which GStreamer picks by itself: the
    // picture follows the sound card, and the two cannot drift apart. Slaving the sink to
    // another clock is no choice: as a slaved audio sink starts playing it starts its ring
    // buffer holding its own lock, and pulsesink, finding its server gone at that moment,
    // posts its error from there and waits for that same lock for good (GStreamer 1.22),
    // and so does anything that looks at the sink afterwards.
    GstRef<GstPad> videoIn(gst_element_get_static_pad(video.get(), "sink"));
    if (videoIn) limitFrames(player, videoIn.get());
    bus = gst_element_get_bus(player);
    ofHandOver();
    gst_bus_set_sync_handler(bus, filterMessage, new std::shared_ptr<MovieRounds>(rounds), [](gpointer data) {
        ofHandOver();
        delete static_cast<std::shared_ptr<MovieRounds>*>(data);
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

}  // namespace

// What the messages since a load, or a seek made while paused, have said so far.
struct MoviePipeline::Preroll {
    using Clock = std::chrono::steady_clock;
    explicit Preroll(GstElement* pipeline, GstStateChangeReturn change)
        : pipeline(pipeline), change(change), done(change == GST_STATE_CHANGE_SUCCESS) {}
    GstElement* pipeline;
    GstStateChangeReturn change;  // what asking for PAUSED returned
    std::string reason;   // why the load fails; empty while it may still succeed
    std::string missing;  // a decoder that is not installed, the likeliest reason of all
    bool done;
    bool framesRefused = false;  // the reason is the frames' size or the memory they need
    const Clock::time_point started = Clock::now();
    Clock::time_point lastQuiet = started;  // the last time no message came for a while

    void take(GstMessage* msg) {
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_ERROR:
            reason = !missing.empty() ? missing : fromDemuxer(msg) ? kDamaged : movieErrorText(msg);
            break;
        case GST_MESSAGE_ELEMENT:
            if (gst_message_has_name(msg, "redirect"))
                reason = "a reference movie that points elsewhere: only the one local file is played";
            else if (missing.empty())
                missing = missingDecoder(msg, pipeline);
            break;
        case GST_MESSAGE_APPLICATION:
            if (gst_message_has_name(msg, MoviePipeline::kSeekRefused)) {
                reason = "cannot seek back to where it was";
            } else if (gst_message_has_name(msg, kFramesRefused)) {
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

std::string MoviePipeline::begin(const std::string& file, const std::shared_ptr<FrameExchange>& frames,
                                 bool clockSync, bool sound) {
    path = file;
    std::string reason = descriptorShortage();
    if (reason.empty()) reason = build(file, frames, clockSync, sound);
    if (!reason.empty()) {
        release();
        return reason;
    }
    preroll = std::make_unique<Preroll>(pipeline, gst_element_set_state(pipeline, GST_STATE_PAUSED));
    return "";
}

MoviePipeline::Ready MoviePipeline::ready(std::chrono::microseconds wait, std::string& reason) {
    if (!preroll) return pipeline ? Ready::yes : Ready::failed;
    Preroll& load = *preroll;
    using Clock = Preroll::Clock;
    bool heard = false;
    while (!load.done && load.reason.empty()) {
        GstMessage* msg = gst_bus_timed_pop(bus, heard ? 0 : GstClockTime(wait.count()) * GST_USECOND);
        if (msg == nullptr) break;
        heard = true;
        load.take(msg);
        gst_message_unref(msg);
    }
    const auto now = Clock::now();
    if (heard) load.lastQuiet = now;
    if (!load.done && load.reason.empty() && now - load.lastQuiet >= kStallCheck) {
        load.lastQuiet = now;
        if (streamingStopped(pipeline)) load.reason = load.orMissing(kDamaged);
        // Streaming threads that could not start leave the load waiting out its bound.
        else if (now - load.started >= kShortageCheck) load.reason = resourceShortage();
    }
    if (!load.done && load.reason.empty()) {
        if (now - load.started < kPrerollBound) return Ready::waiting;
        load.reason = "no first frame within " + std::to_string(kPrerollBound.count()) + " s";
    }
    if (load.reason.empty() && load.change == GST_STATE_CHANGE_FAILURE) load.reason = load.orMissing("cannot be played");
    if (load.reason.empty()) {
        gint videoStreams = 0;
        g_object_get(pipeline, "n-video", &videoStreams, nullptr);
        if (videoStreams == 0) load.reason = load.orMissing("no video stream");
    }
    reason = load.reason;
    const bool framesRefused = load.framesRefused;
    preroll.reset();
    if (!reason.empty()) {
        release();
        // GStreamer words a want of threads or memory as the movie's fault; frames refused
        // for want of memory are already named so, and with their size.
        const std::string shortage = framesRefused ? "" : resourceShortage();
        if (!shortage.empty()) reason = shortage;
        return Ready::failed;
    }
    if (!GST_CLOCK_TIME_IS_VALID(rounds->length())) rounds->learnLength(pipeline);
    gint soundStreams = 0;
    g_object_get(pipeline, "n-audio", &soundStreams, nullptr);
    hasSound = soundStreams > 0;
    return Ready::yes;
}

void MoviePipeline::awaitPlace() {
    if (pipeline) preroll = std::make_unique<Preroll>(pipeline, GST_STATE_CHANGE_ASYNC);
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

// A sound sink waits for its server as it pauses, starts or flushes: with a real one, such
// changes are made on a stopping thread, in order, and the loop goes on at once.
void MoviePipeline::requestState(GstState state) {
    if (pipeline == nullptr) return;
    if (!realSound) {
        gst_element_set_state(pipeline, state);
        return;
    }
    changeLater(pipeline, path, [state](GstElement* p) { gst_element_set_state(p, state); });
}

bool MoviePipeline::seek(GstClockTime from, bool segment) {
    if (pipeline == nullptr || !rounds) return false;
    GstEvent* seek = rounds->start(from, segment);
    if (!realSound) return gst_element_send_event(pipeline, seek);
    // Said to be taken; a refusal comes back on the bus.
    std::shared_ptr<GstEvent> held(seek, gst_event_unref);
    changeLater(pipeline, path, [held, segment](GstElement* p) {
        if (gst_element_send_event(p, gst_event_ref(held.get()))) return;
        GstStructure* s = gst_structure_new(kSeekRefused, "segment", G_TYPE_BOOLEAN, segment, nullptr);
        gst_element_post_message(p, gst_message_new_application(GST_OBJECT(p), s));
    });
    return true;
}

GstClockTime MoviePipeline::position() {
    gint64 at = 0;
    return pipeline && gst_element_query_position(pipeline, GST_FORMAT_TIME, &at) && at > 0 ? GstClockTime(at) : 0;
}

void MoviePipeline::setLooping(bool on) {
    if (rounds) rounds->setLooping(on);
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
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_APPLICATION && !gst_message_has_name(msg, MovieRounds::kLoopRefused) &&
            !gst_message_has_name(msg, kSeekRefused))
            kept.push_back(msg);
        else
            gst_message_unref(msg);
    }
    for (GstMessage* msg : kept) gst_bus_post(bus, msg);
    return true;
}

bool MoviePipeline::restart() {
    if (!toReady()) return false;
    requestState(GST_STATE_PAUSED);
    return true;
}

bool MoviePipeline::park() {
    if (!toReady()) return false;
    forgetFramePromise(pipeline);
    return true;
}

void MoviePipeline::letGo() { release(std::chrono::milliseconds(0)); }

bool MoviePipeline::release() { return release(stateChangeBound()); }

bool MoviePipeline::release(std::chrono::milliseconds wait) {
    for (GstElement** held : {&sink, &sizeFilter, &scaler}) {
        if (*held) gst_object_unref(*held);
        *held = nullptr;
    }
    if (rounds) rounds->setLooping(false);
    rounds.reset();
    if (bus) {
        gst_bus_set_flushing(bus, TRUE);
        gst_object_unref(bus);
        bus = nullptr;
    }
    if (pipeline == nullptr) return true;
    GstElement* stopping = pipeline;
    pipeline = nullptr;
    // A sound sink whose server has stopped answering waits for it on the way down.
    const auto bound = wait.count() == 0 || stopWaitsForSound(stopping) ? std::chrono::milliseconds(0) : wait;
    bool stopped = changeStateWithin(stopping, GST_STATE_NULL, path, bound);
    gst_object_unref(stopping);  // the last reference may be the stopping thread's
    return stopped;
}
