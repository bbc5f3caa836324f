// Movie player on GStreamer's playbin. Streaming threads only copy decoded frames into a
// spare buffer; every state change, seek, bus message and texture upload happens on the loop thread.
#include "ofVideoPlayer.h"
#include "ofVideoPlayerTuning.h"

#include "graphics/ofTexture.h"
#include "utils/ofFileUtils.h"
#include "utils/ofHooks.h"
#include "utils/ofLog.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

const char* const kModule = "ofVideoPlayer";
// Posted by the thread pool when the next round could not be queued yet.
const char* const kLoopRetry = "ofVideoPlayer-loop-retry";
// A movie that has not shown its first frame by then is treated as unplayable.
constexpr GstClockTime kPrerollBound = 5 * GST_SECOND;

// playbin's GstPlayFlags: video, audio, soft-volume, force-sw-decoders. Subtitles and
// visualisations stay off; hardware decoders fail to negotiate on some Mesa set-ups.
constexpr guint kPlayFlags = 0x1 | 0x2 | 0x10 | 0x1000;

std::atomic<bool> gClockSync{true};
std::atomic<unsigned> gPublished{0};

struct Frame {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
};

void initialiseOnce();

bool soundDeviceFound();

// How often a load that has not prerolled yet checks whether it still can.
constexpr gint64 kStallCheckUs = 200 * 1000;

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

// Back to the start, as a segment: its end posts SEGMENT_DONE instead of EOS.
void seekToStart(GstElement* pipeline, GstSeekFlags extra) {
    gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_SEGMENT | extra), GST_SEEK_TYPE_SET,
                     0, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

// Single line, no trailing full stop, so the reason fits after "cannot load ...: ".
std::string oneLine(const char* text) {
    std::string s = text ? text : "unknown error";
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

class ofVideoPlayer::Movie {
public:
    explicit Movie(std::string path) : path(std::move(path)) {}
    ~Movie() { shutdown(); }
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;

    // Builds the pipeline and waits (bounded) for the first frame. Empty reason on success.
    std::string open();
    void shutdown();
    void stopPipeline();

    void play();
    void stop();
    void setPaused(bool p);
    void pump();
    bool takeNewest();
    bool alive() const { return pipeline != nullptr; }

    const std::string path;
    int width = 0, height = 0;
    bool started = false, paused = false, broken = false;
    bool loopPending = false;  // the end came; the next round is not queued yet
    guint round = 0;           // counts rewinds, so a late retry of an older round is ignored
    bool hasFrame = false;
    ofTexture texture;
    Frame* front = &frames[2];  // loop thread only
    std::atomic<unsigned long long> delivered{0};

private:
    static GstBusSyncReply filterMessage(GstBus*, GstMessage* msg, gpointer);
    static GstFlowReturn onPreroll(GstAppSink* sink, gpointer self);
    static GstFlowReturn onSample(GstAppSink* sink, gpointer self);
    void handOver(GstSample* sample, bool preroll);
    void handle(GstMessage* msg);
    void applyState();
    void loopWhenPlaying();
    void rewind();
    static void queueNextRound(GstElement* pipeline, gpointer round);

    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstBus* bus = nullptr;
    GstState applied = GST_STATE_PAUSED;

    Frame frames[3];
    // Streaming side: the spare frame being written and what identifies the last preroll.
    std::mutex writerMutex;
    Frame* back = &frames[0];
    GstBuffer* lastPreroll = nullptr;
    GstClockTime lastPrerollPts = GST_CLOCK_TIME_NONE;
    GstCaps* lastCaps = nullptr;
    GstVideoInfo lastInfo;
    // Held only for pointer swaps between the streaming side and the loop thread.
    std::mutex swapMutex;
    Frame* ready = &frames[1];
    bool readyFresh = false;

};

namespace {

std::mutex gRegistryMutex;
std::vector<ofVideoPlayer::Movie*>& registry() {
    static std::vector<ofVideoPlayer::Movie*> movies;
    return movies;
}

void addToRegistry(ofVideoPlayer::Movie* m) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    registry().push_back(m);
}

void removeFromRegistry(ofVideoPlayer::Movie* m) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), m), r.end());
}

// Movies the program no longer pulls still need their looping and errors handled.
void pumpAllMovies() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (ofVideoPlayer::Movie* m : registry()) m->pump();
}

// At exit the streaming threads must be gone before the process tears down its statics.
void stopAllMovies() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (ofVideoPlayer::Movie* m : registry()) m->stopPipeline();
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        gst_pb_utils_init();
        ofAddFrameHook(pumpAllMovies);
        ofAddExitHook(stopAllMovies);
    });
}

// autoaudiosink, finding no usable device, quietly substitutes a fake sink; probing once
// saves every later movie from retrying each sound system at load time.
bool soundDeviceFound() {
    static const bool found = [] {
        GstElement* probe = gst_element_factory_make("autoaudiosink", nullptr);
        if (probe == nullptr) return false;
        gst_object_ref_sink(probe);
        bool real = false;
        if (gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE && GST_IS_BIN(probe)) {
            GstIterator* it = gst_bin_iterate_elements(GST_BIN(probe));
            GValue item = G_VALUE_INIT;
            while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
                GstElement* child = GST_ELEMENT(g_value_get_object(&item));
                GstElementFactory* factory = gst_element_get_factory(child);
                const char* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
                if (std::strcmp(name, "fakesink") != 0 && std::strcmp(name, "fakeaudiosink") != 0) real = true;
                g_value_reset(&item);
            }
            g_value_unset(&item);
            gst_iterator_free(it);
        }
        gst_element_set_state(probe, GST_STATE_NULL);
        gst_object_unref(probe);
        if (!real) ofLogNotice(kModule, "no sound device found: movies play silently");
        return real;
    }();
    return found;
}

}  // namespace

void ofVideoPlayerSetClockSync(bool sync) { gClockSync = sync; }

// ---------------------------------------------------------------------------------------
// Movie

namespace {
// Only what the loop thread acts on is queued, so an unpumped bus cannot grow.
bool wanted(GstMessage* msg) {
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_SEGMENT_DONE:
    case GST_MESSAGE_ASYNC_DONE:
        return true;
    case GST_MESSAGE_ELEMENT:
        return gst_is_missing_plugin_message(msg);
    case GST_MESSAGE_APPLICATION:
        return gst_message_has_name(msg, kLoopRetry);
    default:
        return false;
    }
}
}  // namespace

GstBusSyncReply ofVideoPlayer::Movie::filterMessage(GstBus*, GstMessage* msg, gpointer) {
    if (wanted(msg)) return GST_BUS_PASS;
    // A dropped message is the handler's to release. Kept, it would hold its source
    // element, and through it the whole pipeline, its bus and its sockets, for ever;
    // and every loop round posts a few more.
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

GstFlowReturn ofVideoPlayer::Movie::onPreroll(GstAppSink* appsink, gpointer self) {
    GstSample* sample = gst_app_sink_pull_preroll(appsink);
    if (sample == nullptr) return GST_FLOW_OK;
    static_cast<Movie*>(self)->handOver(sample, true);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn ofVideoPlayer::Movie::onSample(GstAppSink* appsink, gpointer self) {
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (sample == nullptr) return GST_FLOW_OK;
    static_cast<Movie*>(self)->handOver(sample, false);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void ofVideoPlayer::Movie::handOver(GstSample* sample, bool preroll) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (buffer == nullptr || caps == nullptr) return;

    gPublished.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> writer(writerMutex);
    // Going from PAUSED to PLAYING renders the prerolled buffer once more.
    if (preroll) {
        lastPreroll = buffer;
        lastPrerollPts = GST_BUFFER_PTS(buffer);
    } else {
        bool repeat = buffer == lastPreroll && GST_BUFFER_PTS(buffer) == lastPrerollPts;
        lastPreroll = nullptr;
        if (repeat) return;
    }

    if (caps != lastCaps) {
        if (!gst_video_info_from_caps(&lastInfo, caps)) return;
        gst_caps_replace(&lastCaps, caps);
    }
    GstVideoFrame vframe;
    if (!gst_video_frame_map(&vframe, &lastInfo, buffer, GST_MAP_READ)) return;
    const int w = GST_VIDEO_FRAME_WIDTH(&vframe);
    const int h = GST_VIDEO_FRAME_HEIGHT(&vframe);
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vframe, 0);
    const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vframe, 0));
    const size_t row = size_t(w) * 3;
    back->rgb.resize(row * size_t(h));  // same size every frame: no reallocation
    // Raw RGB rows are padded to 4 bytes; the picture's rows are tight.
    for (int y = 0; y < h; ++y) std::memcpy(back->rgb.data() + row * y, src + size_t(stride) * y, row);
    back->width = w;
    back->height = h;
    gst_video_frame_unmap(&vframe);

    {
        std::lock_guard<std::mutex> swap(swapMutex);
        std::swap(back, ready);
        readyFresh = true;
    }
    delivered.fetch_add(1, std::memory_order_relaxed);
}

std::string ofVideoPlayer::Movie::open() {
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    if (uri == nullptr) return "cannot make a URI of the name";

    pipeline = gst_element_factory_make("playbin", nullptr);
    sink = gst_element_factory_make("appsink", nullptr);
    if (pipeline == nullptr || sink == nullptr) {
        g_free(uri);
        if (sink) gst_object_unref(gst_object_ref_sink(sink));
        sink = nullptr;
        return "GStreamer's playbin or appsink is not installed";
    }
    gst_object_ref_sink(pipeline);
    gst_object_ref(sink);  // kept past playbin's own reference

    const bool sync = gClockSync.load();
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", nullptr);
    g_object_set(sink, "caps", caps, "max-buffers", 1u, "drop", TRUE, "sync", sync ? TRUE : FALSE,
                 "emit-signals", FALSE, "enable-last-sample", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = &Movie::onPreroll;
    callbacks.new_sample = &Movie::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

    GstElement* audio = nullptr;
    if (sync && soundDeviceFound()) {
        audio = gst_element_factory_make("autoaudiosink", nullptr);
    } else {
        audio = gst_element_factory_make("fakesink", nullptr);
        if (audio) g_object_set(audio, "sync", sync ? TRUE : FALSE, nullptr);
    }
    g_object_set(pipeline, "uri", uri, "flags", kPlayFlags, "video-sink", sink, nullptr);
    if (audio) g_object_set(pipeline, "audio-sink", audio, nullptr);
    g_free(uri);

    bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &Movie::filterMessage, nullptr, nullptr);

    // Publishes this object to the streaming threads about to start in a way that
    // ThreadSanitizer can see (GLib's thread pool hands work over on bare futexes).
    gPublished.fetch_add(1, std::memory_order_release);
    std::string reason;
    std::string missing;
    GstStateChangeReturn ret = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    bool done = ret == GST_STATE_CHANGE_SUCCESS;
    const gint64 deadline = g_get_monotonic_time() + gint64(kPrerollBound / GST_USECOND);
    const gint64 started = g_get_monotonic_time();
    while (!done && reason.empty()) {
        gint64 left = deadline - g_get_monotonic_time();
        if (left <= 0) {
            reason = "no first frame within 5 s";
            break;
        }
        GstMessage* msg = gst_bus_timed_pop_filtered(
            bus, GstClockTime(std::min<gint64>(left, kStallCheckUs)) * GST_USECOND,
            GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ELEMENT | GST_MESSAGE_EOS));
        if (msg == nullptr) {
            if (g_get_monotonic_time() - started >= kStallCheckUs && streamingStopped(pipeline))
                reason = missing.empty() ? "the file stops before its first frame" : missing;
            continue;
        }
        switch (GST_MESSAGE_TYPE(msg)) {
        case GST_MESSAGE_ERROR: {
            GError* err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            reason = missing.empty() ? oneLine(err ? err->message : nullptr) : missing;
            if (err) g_error_free(err);
            break;
        }
        case GST_MESSAGE_ELEMENT:
            if (gst_is_missing_plugin_message(msg) && missing.empty()) {
                gchar* what = gst_missing_plugin_message_get_description(msg);
                std::string described = oneLine(what);
                const std::string tail = " decoder";
                if (described.size() > tail.size() && described.compare(described.size() - tail.size(), tail.size(), tail) == 0)
                    described.resize(described.size() - tail.size());
                missing = "no decoder for " + described;
                g_free(what);
            }
            break;
        case GST_MESSAGE_ASYNC_DONE:
            if (GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline)) done = true;
            break;
        case GST_MESSAGE_EOS:
            reason = "ends before its first frame";
            break;
        default:
            break;
        }
        gst_message_unref(msg);
    }
    if (reason.empty() && ret == GST_STATE_CHANGE_FAILURE) reason = missing.empty() ? "cannot be played" : missing;

    if (reason.empty()) {
        gint videoStreams = 0;
        g_object_get(pipeline, "n-video", &videoStreams, nullptr);
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        GstCaps* current = pad ? gst_pad_get_current_caps(pad) : nullptr;
        GstVideoInfo info;
        if (videoStreams == 0 || current == nullptr) {
            reason = missing.empty() ? "no video stream" : missing;
        } else if (!gst_video_info_from_caps(&info, current)) {
            reason = "unreadable picture format";
        } else {
            width = GST_VIDEO_INFO_WIDTH(&info);
            height = GST_VIDEO_INFO_HEIGHT(&info);
        }
        if (current) gst_caps_unref(current);
        if (pad) gst_object_unref(pad);
    }
    if (!reason.empty()) {
        shutdown();
        width = height = 0;
    }
    return reason;
}

void ofVideoPlayer::Movie::stopPipeline() {
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    applied = GST_STATE_NULL;
}

void ofVideoPlayer::Movie::shutdown() {
    removeFromRegistry(this);
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
        // NULL has joined the streaming threads; taking their locks once makes that
        // ordering visible to ThreadSanitizer, which cannot see GLib's futex waits.
        std::lock_guard<std::mutex> writer(writerMutex);
        std::lock_guard<std::mutex> swap(swapMutex);
    }
    if (sink) {
        gst_object_unref(sink);
        sink = nullptr;
    }
    if (bus) {
        gst_bus_set_flushing(bus, TRUE);
        gst_object_unref(bus);
        bus = nullptr;
    }
    if (lastCaps) gst_caps_replace(&lastCaps, nullptr);
    texture.clear();
    hasFrame = false;
    started = paused = false;
}

void ofVideoPlayer::Movie::rewind() {
    // What is decoded is thrown away, and so is any next round already asked for.
    ++round;
    loopPending = false;
    seekToStart(pipeline, GST_SEEK_FLAG_FLUSH);
}

void ofVideoPlayer::Movie::applyState() {
    if (pipeline == nullptr || applied == GST_STATE_NULL) return;
    GstState wanted = started && !paused && !broken ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    if (wanted == applied) return;
    gst_element_set_state(pipeline, wanted);
    applied = wanted;
}

void ofVideoPlayer::Movie::loopWhenPlaying() {
    if (!loopPending || pipeline == nullptr || applied != GST_STATE_PLAYING) return;
    // Asking for PLAYING is not being there: until the sinks have prerolled, the state
    // change finishes on GStreamer's own thread, which needs the pipeline's state lock.
    // The seek holds that lock while it waits for the demuxer's thread, which waits on a
    // full queue behind the sinks: only once they really play does that wait end.
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(pipeline, &current, &pending, 0) == GST_STATE_CHANGE_FAILURE) return;
    if (current != GST_STATE_PLAYING || pending != GST_STATE_VOID_PENDING) return;
    loopPending = false;
    // Even then the wait lasts until the queue takes the demuxer's last push, up to a
    // frame's time, so the seek runs on GStreamer's thread pool, not in the frame loop.
    gst_element_call_async(pipeline, &Movie::queueNextRound, GUINT_TO_POINTER(round), nullptr);
}

void ofVideoPlayer::Movie::queueNextRound(GstElement* pipeline, gpointer round) {
    // Checked again under the state lock: a pause from the loop thread may have come
    // since, and with the sinks paused the seek would never return.
    GST_STATE_LOCK(pipeline);
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &current, &pending, 0);
    const bool playing = current == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING;
    if (playing) seekToStart(pipeline, GST_SEEK_FLAG_NONE);
    GST_STATE_UNLOCK(pipeline);
    if (!playing) {
        // Handed back to the loop thread, which tries again once the movie plays.
        GstStructure* retry = gst_structure_new(kLoopRetry, "round", G_TYPE_UINT, GPOINTER_TO_UINT(round), nullptr);
        gst_element_post_message(pipeline, gst_message_new_application(GST_OBJECT(pipeline), retry));
    }
}

void ofVideoPlayer::Movie::play() {
    if (started) {
        setPaused(false);
        return;
    }
    started = true;
    paused = false;
    // The segment flag makes the end of the movie post SEGMENT_DONE instead of EOS, so
    // the next round can be queued without flushing what is already decoded.
    rewind();
    // PLAYING is set at the next pump: a pause right after play() then never lets a
    // second frame through, and the paused picture is the first one.
}

void ofVideoPlayer::Movie::stop() {
    started = false;
    paused = false;
    applyState();
}

void ofVideoPlayer::Movie::setPaused(bool p) {
    paused = p;
    if (p) applyState();  // resuming waits for the next pump, like play()
}

void ofVideoPlayer::Movie::handle(GstMessage* msg) {
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_SEGMENT_DONE:
        // A non-flushing seek waits for the demuxer's thread, which waits for the
        // sinks: only safe while they play, so a pause or a pending preroll defers it.
        if (started && !broken) loopPending = true;
        break;
    case GST_MESSAGE_APPLICATION: {
        guint of = 0;
        gst_structure_get_uint(gst_message_get_structure(msg), "round", &of);
        if (of == round && started && !broken) loopPending = true;
        break;
    }
    case GST_MESSAGE_EOS:
        // Some demuxers ignore segment seeks and end the stream instead.
        if (started && !broken) rewind();
        break;
    case GST_MESSAGE_ERROR:
        if (!broken) {
            GError* err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            ofLogError(kModule, "playback of \"" + path + "\" stopped: " + oneLine(err ? err->message : nullptr));
            if (err) g_error_free(err);
            broken = true;
        }
        break;
    default:
        break;
    }
}

void ofVideoPlayer::Movie::pump() {
    if (bus == nullptr) return;
    while (GstMessage* msg = gst_bus_pop(bus)) {
        handle(msg);
        gst_message_unref(msg);
    }
    applyState();
    loopWhenPlaying();
}

bool ofVideoPlayer::Movie::takeNewest() {
    {
        std::lock_guard<std::mutex> swap(swapMutex);
        if (!readyFresh) return false;
        std::swap(ready, front);
        readyFresh = false;
    }
    if (front->width != width || front->height != height) return false;
    hasFrame = true;
    if (!texture.isAllocated()) texture.allocate(width, height, 3);
    texture.loadData(front->rgb.data());
    return true;
}

// ---------------------------------------------------------------------------------------
// ofVideoPlayer

ofVideoPlayer::ofVideoPlayer() = default;
ofVideoPlayer::~ofVideoPlayer() = default;
ofVideoPlayer::ofVideoPlayer(const ofVideoPlayer& other) = default;

ofVideoPlayer& ofVideoPlayer::operator=(const ofVideoPlayer& other) {
    if (this == &other) return *this;
    movie = other.movie;  // the previous movie goes with its last holder
    width = other.width;
    height = other.height;
    frameNew = other.frameNew;
    return *this;
}

bool ofVideoPlayer::loadMovie(const std::string& name) {
    initialiseOnce();
    close();
    std::string path = ofToDataPath(name);
    path = ofFindFileIgnoringCase(path);
    std::string problem = ofFileProblem(path);
    if (!problem.empty()) {
        ofLogError(kModule, "cannot load \"" + path + "\": " + problem);
        return false;
    }
    auto fresh = std::make_shared<Movie>(path);
    std::string reason = fresh->open();
    if (!reason.empty()) {
        ofLogError(kModule, "cannot load \"" + path + "\": " + reason);
        return false;
    }
    // The picture's texture is made here, in the key handler that loads, so that the
    // frame loop only ever uploads into it.
    fresh->texture.allocate(fresh->width, fresh->height, 3);
    addToRegistry(fresh.get());
    movie = std::move(fresh);
    width = movie->width;
    height = movie->height;
    return true;
}

void ofVideoPlayer::play() {
    if (!isLoaded()) {
        ofLogWarning(kModule, "play on a player without a movie");
        return;
    }
    movie->play();
}

void ofVideoPlayer::stop() {
    if (isLoaded()) movie->stop();
}

void ofVideoPlayer::setPaused(bool paused) {
    if (isLoaded()) movie->setPaused(paused);
}

void ofVideoPlayer::close() {
    if (movie) {
        movie->shutdown();
        movie.reset();
    }
    width = height = 0;
    frameNew = false;
}

void ofVideoPlayer::idleMovie() {
    frameNew = false;
    if (!movie) return;
    movie->pump();
    frameNew = movie->takeNewest();
}

void ofVideoPlayer::draw(float x, float y) const {
    if (movie && movie->hasFrame) movie->texture.draw(x, y);
}

const uint8_t* ofVideoPlayer::getPixels() const {
    return movie && movie->hasFrame ? movie->front->rgb.data() : nullptr;
}

bool ofVideoPlayer::isLoaded() const { return movie != nullptr && movie->alive(); }
bool ofVideoPlayer::isFrameNew() const { return frameNew; }
bool ofVideoPlayer::isPlaying() const { return isLoaded() && movie->started && !movie->paused; }
bool ofVideoPlayer::isPaused() const { return isLoaded() && movie->paused; }

unsigned long long ofVideoPlayer::getFramesDecoded() const {
    return movie ? movie->delivered.load(std::memory_order_relaxed) : 0;
}
