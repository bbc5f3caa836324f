// The movie player: play, pause and looping on the loop thread, over a pipeline that
// delivers frames from GStreamer's threads. Pictures are uploaded when drawn, and only
// the part that lands in the window.
#include "ofVideoPlayer.h"
#include "video/ofVideoPlayerTuning.h"

#include "video/FrameExchange.h"
#include "video/MoviePipeline.h"
#include "graphics/ofRenderer.h"
#include "graphics/ofTexture.h"
#include "utils/ofFileUtils.h"
#include "utils/ofHooks.h"
#include "utils/ofLog.h"

#include <gst/pbutils/pbutils.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

const char* const kModule = "ofVideoPlayer";

std::atomic<bool> gClockSync{true};

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

// Everything here runs on the loop thread; frames come in through `frames`.
class ofVideoPlayer::Movie {
public:
    explicit Movie(std::string path) : path(std::move(path)) {}
    ~Movie() { shutdown(); }
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;

    // Builds the pipeline, waits (bounded) for the first frame, reads the size. Empty
    // reason on success.
    std::string open();
    // Stops and releases the pipeline (bounded) and every frame; the movie is empty after.
    void shutdown();
    // The pipeline only, for the exit hook: the movie stays registered.
    void stopPipeline();

    void play();
    void setPaused(bool p);
    void pump();
    bool takeNewest();
    void draw(float x, float y);
    const uint8_t* pixels() const { return frames ? frames->pixels() : nullptr; }
    unsigned long long delivered() const { return frames ? frames->delivered() : 0; }
    bool alive() const { return pipeline.alive(); }

    const std::string path;
    int width = 0, height = 0;
    bool started = false, paused = false, broken = false;

private:
    // How the end of the movie leads back to its start.
    enum class Looping {
        segment,   // a segment seek at the end: no gap, nothing flushed
        flushing,  // the demuxer refuses segment seeks: a flushing seek at end of stream
        none,      // it refuses seeking at all: the movie stays at its end
    };

    void handle(GstMessage* msg);
    void applyState();
    void parkWhenIdle();
    // A state change that did not end in time: the movie stops here, its pipeline is left.
    void abandon(const char* change);
    void abandoned(const char* change);  // says so
    void loopWhenPlaying();
    void rewind();
    void cannotLoop();

    MoviePipeline pipeline;
    std::shared_ptr<FrameExchange> frames;
    GstState applied = GST_STATE_PAUSED;
    Looping looping = Looping::segment;
    bool loopPending = false;  // the end came; the next round is not queued yet
    // A movie paused before it ever played (the browser's) needs nothing but its first
    // frame: its pipeline waits in READY, without its decoder's frames, until it plays.
    bool everPlayed = false;
    bool parked = false;
    bool unparking = false;    // back on its way to PAUSED; plays once it is there
    unsigned round = 0;        // counts rewinds, so a late retry of an older round is ignored
    bool sizeDropTold = false;

    // The part of the frame inside the window, as last uploaded.
    ofTexture texture;
    unsigned long long uploadedSerial = 0;
    int uploadedX = -1, uploadedY = -1;
};

namespace {

// Every live movie, for the frame and exit hooks. Movies come and go only on the loop
// thread; the lock keeps the list whole should the exit hooks ever run elsewhere (the X
// connection's error handler ends the program from inside Xlib).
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
        // Decoded frames are megabytes each and come and go with every movie. After the
        // first such block is freed, glibc raises its threshold for giving blocks their
        // own mappings and keeps later frames in its heaps, which it rarely hands back:
        // a closed 4K movie's frames would stay resident (effect mode on a 4K movie held
        // 890 MB instead of 500). A fixed threshold keeps every large block its own mapping.
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        gst_pb_utils_init();
        ofAddFrameHook(pumpAllMovies);
        ofAddExitHook(stopAllMovies);
    });
}

}  // namespace

void ofVideoPlayerSetClockSync(bool sync) { gClockSync = sync; }

void ofVideoPlayerSetStopBound(int milliseconds) {
    setMoviePipelineStopBound(std::chrono::milliseconds(milliseconds));
}

// ---------------------------------------------------------------------------------------
// Movie

std::string ofVideoPlayer::Movie::open() {
    frames = std::make_shared<FrameExchange>();
    std::string reason = pipeline.open(path, frames, gClockSync.load());
    if (reason.empty() && !pipeline.readSize(width, height)) reason = "unreadable picture format";
    if (!reason.empty()) {
        shutdown();
        width = height = 0;
        return reason;
    }
    frames->expectSize(width, height);
    // Made here, in the key handler that loads, so that drawing only uploads into it.
    const ofRenderer& renderer = ofRenderer::get();
    texture.allocate(std::min(width, renderer.viewportWidth()), std::min(height, renderer.viewportHeight()), 3);
    return "";
}

void ofVideoPlayer::Movie::stopPipeline() {
    applied = GST_STATE_NULL;
    if (!pipeline.alive()) return;
    if (pipeline.release()) {
        frames->releaseAll();
    } else {
        abandoned("stop");
    }
}

void ofVideoPlayer::Movie::abandoned(const char* change) {
    ofLogWarning(kModule, quoted(path) + " did not " + change + " in time: left to stop in the background");
}

void ofVideoPlayer::Movie::shutdown() {
    removeFromRegistry(this);
    stopPipeline();
    // An abandoned pipeline's sink keeps the exchange alive for its streaming threads.
    frames.reset();
    texture.clear();
    started = paused = false;
}

void ofVideoPlayer::Movie::rewind() {
    // What is decoded is thrown away, and so is any next round already asked for.
    ++round;
    loopPending = false;
    if (looping == Looping::segment) {
        if (pipeline.seekToStart(true, true)) return;
        // Refused; some demuxers have stopped by then, and only a fresh start revives them.
        looping = Looping::flushing;
        applied = GST_STATE_PAUSED;
        if (!pipeline.restart()) abandon("restart");
        return;
    }
    if (looping == Looping::flushing && !pipeline.seekToStart(true, false)) cannotLoop();
}

void ofVideoPlayer::Movie::cannotLoop() {
    if (looping == Looping::none) return;
    looping = Looping::none;
    ofLogWarning(kModule, quoted(path) + " cannot be looped: it does not seek back to its start");
}

void ofVideoPlayer::Movie::applyState() {
    if (!pipeline.alive() || applied == GST_STATE_NULL || unparking) return;
    GstState wanted = started && !paused && !broken ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    if (parked && wanted == GST_STATE_PLAYING) {
        // From its first frame again, as it stood; the rest follows when it is there.
        parked = false;
        unparking = true;
        pipeline.requestState(GST_STATE_PAUSED);
        applied = GST_STATE_PAUSED;
        return;
    }
    if (wanted == applied || parked) return;
    pipeline.requestState(wanted);
    applied = wanted;
    everPlayed = everPlayed || wanted == GST_STATE_PLAYING;
}

void ofVideoPlayer::Movie::parkWhenIdle() {
    // Once its first frame is there: a 4K movie's decoder holds hundreds of megabytes.
    if (!alive() || applied == GST_STATE_NULL || parked || unparking || everPlayed || !started || !paused || broken ||
        frames->delivered() == 0)
        return;
    if (pipeline.park()) {
        parked = true;
    } else {
        abandon("pause");
    }
}

void ofVideoPlayer::Movie::abandon(const char* change) {
    // One line for the stuck pipeline: the stop that follows is as stuck, and goes unsaid.
    abandoned(change);
    broken = true;
    applied = GST_STATE_NULL;
    if (pipeline.release()) frames->releaseAll();
}

void ofVideoPlayer::Movie::loopWhenPlaying() {
    if (!loopPending || applied != GST_STATE_PLAYING) return;
    // Asking for PLAYING is not being there: until the sinks have prerolled, the state
    // change finishes on GStreamer's own thread, which needs the pipeline's state lock.
    // The seek holds that lock while it waits for the demuxer's thread, which waits on a
    // full queue behind the sinks: only once they really play does that wait end.
    if (!pipeline.isPlaying()) return;
    loopPending = false;
    // Even then the wait lasts until the queue takes the demuxer's last push, up to a
    // frame's time, so the seek runs on GStreamer's thread pool, not in the frame loop.
    pipeline.queueNextRound(round);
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

void ofVideoPlayer::Movie::setPaused(bool p) {
    paused = p;
    if (p) applyState();  // resuming waits for the next pump, like play()
}

void ofVideoPlayer::Movie::handle(GstMessage* msg) {
    const bool running = started && !broken;
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_SEGMENT_DONE:
        // A non-flushing seek waits for the demuxer's thread, which waits for the
        // sinks: only safe while they play, so a pause or a pending preroll defers it.
        if (running) loopPending = true;
        break;
    case GST_MESSAGE_APPLICATION: {
        const GstStructure* s = gst_message_get_structure(msg);
        if (gst_message_has_name(msg, MoviePipeline::kLoopRetry)) {
            guint of = 0;
            gst_structure_get_uint(s, "round", &of);
            if (of == round && running) loopPending = true;
        } else if (gst_message_has_name(msg, MoviePipeline::kResized)) {
            int w = 0, h = 0;
            gst_structure_get_int(s, "width", &w);
            gst_structure_get_int(s, "height", &h);
            ofLogNotice(kModule, quoted(path) + " changes its picture size to " + std::to_string(w) + " x " +
                                     std::to_string(h) + " midway: shown scaled to " + std::to_string(width) +
                                     " x " + std::to_string(height));
        }
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        if (unparking) {
            unparking = false;
            rewind();  // the segment for looping went with READY
        }
        break;
    case GST_MESSAGE_EOS:
        // Demuxers that ignore segment seeks end the stream instead.
        if (!running) break;
        if (looping == Looping::segment) looping = Looping::flushing;
        if (looping == Looping::flushing) rewind();
        break;
    case GST_MESSAGE_ERROR:
        if (!broken) {
            ofLogError(kModule, "playback of " + quoted(path) + " stopped: " + movieErrorText(msg));
            broken = true;
        }
        break;
    default:
        break;
    }
}

void ofVideoPlayer::Movie::pump() {
    while (GstMessage* msg = pipeline.popMessage()) {
        handle(msg);
        gst_message_unref(msg);
    }
    applyState();
    loopWhenPlaying();
    parkWhenIdle();
}

bool ofVideoPlayer::Movie::takeNewest() {
    if (!frames) return false;
    if (frames->droppedForSize() > 0 && !sizeDropTold) {
        sizeDropTold = true;
        ofLogWarning(kModule, quoted(path) + " has frames of another size than " + std::to_string(width) + " x " +
                                  std::to_string(height) + ": they are skipped");
    }
    return frames->takeNewest();
}

void ofVideoPlayer::Movie::draw(float x, float y) {
    const uint8_t* px = pixels();
    if (px == nullptr) return;
    // Only what lands inside the window is uploaded: a 4K frame shows its top-left corner.
    const ofRenderer& renderer = ofRenderer::get();
    const int left = int(std::floor(x)), top = int(std::floor(y));
    const int x0 = std::clamp(-left, 0, width), x1 = std::clamp(renderer.viewportWidth() - left, x0, width);
    const int y0 = std::clamp(-top, 0, height), y1 = std::clamp(renderer.viewportHeight() - top, y0, height);
    if (x1 == x0 || y1 == y0) return;
    if (texture.getWidth() != x1 - x0 || texture.getHeight() != y1 - y0) {
        texture.allocate(x1 - x0, y1 - y0, 3);  // only when the window has grown or shrunk
        uploadedSerial = 0;
    }
    if (frames->serial() != uploadedSerial || x0 != uploadedX || y0 != uploadedY) {
        texture.loadRegion(px + (size_t(y0) * width + x0) * 3, width);
        uploadedSerial = frames->serial();
        uploadedX = x0;
        uploadedY = y0;
    }
    texture.draw(float(left + x0), float(top + y0));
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
    std::string path = ofFindFileIgnoringCase(ofToDataPath(name));
    std::string problem = ofFileProblem(path);
    if (!problem.empty()) {
        ofLogError(kModule, "cannot load " + quoted(path) + ": " + problem);
        return false;
    }
    auto fresh = std::make_shared<Movie>(path);
    std::string reason = fresh->open();
    if (!reason.empty()) {
        ofLogError(kModule, "cannot load " + quoted(path) + ": " + reason);
        return false;
    }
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
    if (movie) movie->draw(x, y);
}

const uint8_t* ofVideoPlayer::getPixels() const { return movie ? movie->pixels() : nullptr; }

bool ofVideoPlayer::isLoaded() const { return movie != nullptr && movie->alive(); }
bool ofVideoPlayer::isFrameNew() const { return frameNew; }
bool ofVideoPlayer::isPlaying() const { return isLoaded() && movie->started && !movie->paused; }

unsigned long long ofVideoPlayer::getFramesDecoded() const { return movie ? movie->delivered() : 0; }
