// The movie player: a movie's life as one state, changed on the loop thread by the calls
// and by what its pipeline's bus says, over a pipeline that delivers frames from
// GStreamer's threads. Pictures are uploaded when drawn, and only the part that lands in
// the window.
#include "ofVideoPlayer.h"
#include "video/ofVideoPlayerProbe.h"
#include "video/ofVideoPlayerTuning.h"

#include "video/FileWatch.h"
#include "video/FrameExchange.h"
#include "video/FrameLimits.h"
#include "video/MovieLog.h"
#include "video/MoviePipeline.h"
#include "video/MovieRounds.h"
#include "video/SoundOutput.h"
#include "video/StateChanges.h"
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
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>


namespace {

const char* const kModule = "ofVideoPlayer";

// Past this many pipelines still stopping in the background, of any files, no movie is
// opened until one has stopped: each keeps its threads and frames until it does, and a
// viewer stepping through files on a dead mount would add one for each.
constexpr int kMostStillStopping = 3;

std::atomic<bool> gClockSync{true};

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// The player's calls belong to the loop thread. Where the kit is built to check it (debug
// and sanitizer builds), the first thread to use a player is taken as the loop thread and
// any other ends the program at once, with a line that says where.
void checkLoopThread(const char* call) {
#if defined(CORVANE_THREAD_CHECKS)
    static const std::thread::id loop = std::this_thread::get_id();
    if (std::this_thread::get_id() != loop) {
        std::fprintf(stderr, "ofVideoPlayer::%s called off the loop thread\n", call);
        std::abort();
    }
#else
    (void)call;
#endif
}

}  // namespace

const char* movieStateName(MovieState state) {
    switch (state) {
    case MovieState::closed: return "closed";
    case MovieState::loading: return "loading";
    case MovieState::prerolled: return "prerolled";
    case MovieState::playing: return "playing";
    case MovieState::looping: return "looping";
    case MovieState::paused: return "paused";
    case MovieState::parked: return "parked";
    case MovieState::broken: return "broken";
    case MovieState::abandoned: return "abandoned";
    }
    return "?";
}

// One movie file and its pipeline, on the loop thread; frames come in through `frames`.
class ofVideoPlayer::Movie {
public:
    explicit Movie(std::string path) : path(std::move(path)) {}
    ~Movie() { close(); }
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;

    // Builds the pipeline, waits (bounded) for the first frame, reads the size. Empty
    // reason on success; the movie stays closed on failure, its file watched.
    std::string open();
    // Stops and releases the pipeline (bounded) and every frame.
    void close();
    // The pipeline only, for the exit hook.
    void stopPipeline();

    void play();
    void setPaused(bool paused);
    // What the bus said, and the pipeline brought where the state wants it.
    void pump();
    bool takeNewest();
    void draw(float x, float y);

    MovieState current() const { return state; }
    bool isLoaded() const;
    bool isPlaying() const;
    const uint8_t* pixels() const { return state != MovieState::closed && frames ? frames->pixels() : nullptr; }
    unsigned long long delivered() const { return deliveredBefore + (frames ? frames->delivered() : 0); }
    MoviePipeline& gstreamer() { return pipeline; }

    const std::string path;
    int width = 0, height = 0;

private:
    // How the end of the movie leads back to its start.
    enum class Looping {
        segment,   // a segment seek at the end: no gap, nothing flushed
        flushing,  // the demuxer refuses segment seeks: a flushing seek at end of stream
        none,      // it refuses seeking at all: the movie stays at its end
    };

    // The one way the state changes; logged at debug level (GST_DEBUG=ofvideoplayer:5).
    void to(MovieState next, const char* why);
    // The pipeline's state that the movie's state asks for, asked for once.
    void applyState();
    void handle(GstMessage* msg);
    void handleError(GstMessage* msg);
    void endOfRound(bool streamEnded);
    void parkWhenIdle();
    void rewind();
    // The first round's seek was refused: a segment seek falls back to flushing seeks at
    // the end of each round, a flushing one to no looping at all.
    void seekRefused(bool segment);
    void cannotLoop();
    // Stops on an error, with its one line: the pipeline is let go, the last frame stays.
    void stop(const std::string& why);
    // A state change that did not end in time: the pipeline is let go, with one line that
    // says what the movie did not do.
    void abandon(const char* notDone);
    // Releases the pipeline (bounded) and what waits to be shown; the current frame stays.
    void letPipelineGo();
    // The sound went away: the same movie again, from where it was, into a silent sink.
    void goOnWithoutSound(GstMessage* error);
    bool fileChanged() const { return FileStamp::of(path) != stamp; }

    // A second pipeline made ready beside the movie's, without holding the loop, to take its
    // place: the sound is back (at the next loop point, from the round's start), the sound
    // was lost (at once, from where the movie stood), or the file has a new version (at
    // once, from its first frame, as if loaded anew).
    enum class Why { soundBack, soundLost, newVersion };
    struct Incoming {
        Why why;
        GstClockTime from = 0;    // where it starts playing
        FileStamp stamp;          // of the file it was made from
        int width = 0, height = 0;
        bool placed = false;      // its first round's seek has been made
        MoviePipeline pipeline;
        std::shared_ptr<FrameExchange> frames;
    };
    void prepare(Why why, GstClockTime from);
    // The incoming pipeline brought on, and put in place when it and the movie are ready.
    void bringOn();
    void takeOver();
    void failIncoming(const std::string& reason);
    // Sound back or a new version of the file: something that needs no key to be pressed.
    void recover();
    // Watches the file: it failed to load, or changed while it played.
    void watchFile() { watch = FileWatch::start(path, stamp); }

    MovieState state = MovieState::closed;
    // Facts beside the state.
    bool playWanted = false;      // play() was called and no pause since
    // What the program last asked for, whatever stopped the movie since: a new version of
    // its file is played, or paused on its first frame, as the old one was asked to be.
    enum class Asked { load, play, pause } asked = Asked::load;
    bool everPlayed = false;      // PLAYING was asked for at least once
    GstState requested = GST_STATE_NULL;  // what the pipeline was last asked for
    Looping looping = Looping::segment;
    unsigned long long rounds = 0;        // ends of the movie reached
    bool sizeDropTold = false;
    FileStamp stamp;

    MoviePipeline pipeline;
    std::shared_ptr<FrameExchange> frames;
    unsigned long long deliveredBefore = 0;  // by pipelines this one took the place of
    bool tookOver = false;                   // the picture came from another pipeline
    std::unique_ptr<Incoming> incoming;
    unsigned soundSeen = 0;                  // sound's returns when the pipeline was made
    std::shared_ptr<FileWatch> watch;        // while the file has no version that plays

    // The part of the frame inside the window, as last uploaded.
    ofTexture texture;
    unsigned long long uploadedSerial = 0;
    int uploadedX = -1, uploadedY = -1;
};

namespace {

// Every live movie, for the frame and exit hooks. The lock only guards the list: it is
// never held while a movie is pumped or stopped, which can block for the stop bound and
// may close other movies.
std::mutex gRegistryMutex;
std::vector<std::weak_ptr<ofVideoPlayer::Movie>>& registry() {
    static std::vector<std::weak_ptr<ofVideoPlayer::Movie>> movies;
    return movies;
}

void addToRegistry(const std::shared_ptr<ofVideoPlayer::Movie>& m) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto& r = registry();
    r.erase(std::remove_if(r.begin(), r.end(), [](const auto& w) { return w.expired(); }), r.end());
    r.push_back(m);
}

std::vector<std::shared_ptr<ofVideoPlayer::Movie>> registeredMovies() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    std::vector<std::shared_ptr<ofVideoPlayer::Movie>> live;
    for (const auto& w : registry())
        if (auto m = w.lock()) live.push_back(std::move(m));
    return live;
}

// Movies the program no longer pulls still need their looping and errors handled.
void pumpAllMovies() {
    checkLoopThread("pump");
    for (const auto& m : registeredMovies()) m->pump();
}

// At exit the streaming threads must be gone before the process tears down its statics.
void stopAllMovies() {
    for (const auto& m : registeredMovies()) m->stopPipeline();
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        gst_pb_utils_init();
        initialiseMovieLog();
        ofAddFrameHook(pumpAllMovies);
        ofAddExitHook(stopAllMovies);
    });
}

// Decoded frames are megabytes each and come and go with every movie. glibc keeps freed
// blocks of that size in its heaps once the first has been freed, so a closed or parked
// 4K movie's frames would stay resident; they are handed back once the pipeline let go.
void giveBackFreedMemory() { malloc_trim(0); }

}  // namespace

void ofVideoPlayerSetClockSync(bool sync) { gClockSync = sync; }

void ofVideoPlayerSetStopBound(int milliseconds) {
    setMoviePipelineStopBound(std::chrono::milliseconds(milliseconds));
}

void ofVideoPlayerHoldStops(bool hold) { holdStateChanges(hold); }

// ---------------------------------------------------------------------------------------
// Movie: its life

void ofVideoPlayer::Movie::to(MovieState next, const char* why) {
    if (next == state) return;
    const MovieState from = state;
    state = next;  // before the line: whoever reads the log may ask the player
    GST_CAT_DEBUG(movieLog, "\"%s\": %s -> %s (%s)", path.c_str(), movieStateName(from), movieStateName(next), why);
}

bool ofVideoPlayer::Movie::isLoaded() const {
    return state != MovieState::closed && state != MovieState::abandoned;
}

bool ofVideoPlayer::Movie::isPlaying() const {
    return state == MovieState::playing || state == MovieState::looping ||
           (state == MovieState::loading && playWanted);
}

std::string ofVideoPlayer::Movie::open() {
    const int stillStopping = moviePipelinesStillStopping();
    if (stillStopping >= kMostStillStopping)
        return std::to_string(stillStopping) + " earlier movies are still stuck stopping";
    stamp = FileStamp::of(path);
    frames = std::make_shared<FrameExchange>();
    soundSeen = soundReturns();
    std::string reason = pipeline.open(path, frames, gClockSync.load());
    if (reason.empty() && !pipeline.readSize(width, height)) reason = "unreadable picture format";
    if (!reason.empty()) {
        close();
        width = height = 0;
        watchFile();
        return reason;
    }
    frames->expectSize(width, height);
    requested = GST_STATE_PAUSED;
    to(MovieState::prerolled, "first frame ready");
    // Made here, in the key handler that loads, so that drawing only uploads into it.
    const ofRenderer& renderer = ofRenderer::get();
    texture.allocate(std::min(width, renderer.viewportWidth()), std::min(height, renderer.viewportHeight()), 3);
    return "";
}

void ofVideoPlayer::Movie::stopPipeline() {
    pipeline.setLooping(false);
    const bool wasAbandoned = state == MovieState::abandoned;
    if (pipeline.alive()) {
        if (pipeline.release()) {
            if (frames) frames->releaseAll();
        } else if (!wasAbandoned) {
            ofLogWarning(kModule, quoted(path) + " did not stop in time: left to stop in the background");
        }
        giveBackFreedMemory();
    }
    requested = GST_STATE_NULL;
    to(MovieState::closed, "stopped");
}

void ofVideoPlayer::Movie::close() {
    incoming.reset();
    watch.reset();
    stopPipeline();
    // An abandoned pipeline's sink keeps the exchange alive for its streaming threads.
    frames.reset();
    texture.clear();
    playWanted = false;
}

void ofVideoPlayer::Movie::play() {
    playWanted = true;
    asked = Asked::play;
    switch (state) {
    case MovieState::prerolled:
        // The segment flag makes the end of the movie post SEGMENT_DONE instead of EOS,
        // so the next round follows without flushing what is already decoded. PLAYING is
        // asked for at the next pump: a pause right after play() then never lets a second
        // frame through, and the paused picture is the first one.
        rewind();
        if (state == MovieState::prerolled) to(MovieState::playing, "play");
        break;
    case MovieState::paused:
        to(MovieState::playing, "play");
        break;
    case MovieState::parked:
        // From its first frame again, as it stood; it plays once that is there.
        pipeline.requestState(GST_STATE_PAUSED);
        requested = GST_STATE_PAUSED;
        to(MovieState::loading, "play after parking");
        break;
    default:
        break;
    }
}

void ofVideoPlayer::Movie::setPaused(bool paused) {
    if (!paused) {
        // Only a movie that was played resumes; a prerolled one waits for play().
        if (state == MovieState::paused || state == MovieState::parked || state == MovieState::loading) play();
        return;
    }
    playWanted = false;
    if (asked == Asked::play) asked = Asked::pause;
    if (state == MovieState::playing || state == MovieState::looping) {
        to(MovieState::paused, "pause");
        applyState();  // at once; resuming waits for the next pump, like play()
    }
}

void ofVideoPlayer::Movie::applyState() {
    GstState wanted = GST_STATE_PAUSED;
    switch (state) {
    case MovieState::playing:
    case MovieState::looping:
        wanted = GST_STATE_PLAYING;
        break;
    case MovieState::parked:
    case MovieState::broken:
    case MovieState::abandoned:
    case MovieState::closed:
        return;  // READY, or no pipeline to ask
    default:
        break;
    }
    if (wanted == requested) return;
    pipeline.requestState(wanted);
    requested = wanted;
    everPlayed = everPlayed || wanted == GST_STATE_PLAYING;
}

void ofVideoPlayer::Movie::rewind() {
    // What is decoded is thrown away, and so is any next round already on its way.
    if (looping == Looping::segment) {
        // On before the seek: a short movie's first round may end before the seek returns.
        pipeline.setLooping(true);
        if (!pipeline.seek(0, true)) seekRefused(true);
        return;
    }
    if (looping == Looping::flushing && !pipeline.seek(0, false)) seekRefused(false);
}

void ofVideoPlayer::Movie::seekRefused(bool segment) {
    if (!segment) {
        cannotLoop();
        return;
    }
    if (looping != Looping::segment) return;
    // Some demuxers have stopped by then, and only a fresh start revives them.
    looping = Looping::flushing;
    pipeline.setLooping(false);
    if (!pipeline.restart()) {
        abandon("did not restart in time");
        return;
    }
    requested = GST_STATE_PAUSED;
}

void ofVideoPlayer::Movie::cannotLoop() {
    if (looping == Looping::none) return;
    looping = Looping::none;
    ofLogWarning(kModule, quoted(path) + " cannot be looped: it does not seek back to its start");
}

// ---------------------------------------------------------------------------------------
// Movie: what the bus says

void ofVideoPlayer::Movie::pump() {
    checkLoopThread("idleMovie");
    while (state != MovieState::closed && state != MovieState::abandoned) {
        GstMessage* msg = pipeline.popMessage();
        if (msg == nullptr) break;
        handle(msg);
        gst_message_unref(msg);
    }
    if (state == MovieState::looping) {
        rewind();
        if (state == MovieState::looping) to(MovieState::playing, "next round");
    }
    applyState();
    parkWhenIdle();
    if (incoming) bringOn();
    else recover();
}

void ofVideoPlayer::Movie::handle(GstMessage* msg) {
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_SEGMENT_DONE:
        endOfRound(false);
        break;
    case GST_MESSAGE_EOS:
        endOfRound(true);
        break;
    case GST_MESSAGE_ERROR:
        handleError(msg);
        break;
    case GST_MESSAGE_ASYNC_DONE:
        if (state == MovieState::loading) {
            rewind();  // the segment for looping went with READY
            if (state == MovieState::loading)
                to(playWanted ? MovieState::playing : MovieState::paused, "first frame ready again");
        }
        break;
    case GST_MESSAGE_APPLICATION:
        if (gst_message_has_name(msg, MovieRounds::kLoopRefused)) {
            looping = Looping::segment;  // the refusal is handled as at the first round
            pipeline.setLooping(false);
            if (state == MovieState::playing) to(MovieState::looping, "segment seek refused");
        } else if (gst_message_has_name(msg, MoviePipeline::kSeekRefused)) {
            gboolean segment = FALSE;
            gst_structure_get_boolean(gst_message_get_structure(msg), "segment", &segment);
            seekRefused(segment);
        } else if (gst_message_has_name(msg, kFramesRefused)) {
            // A stream that grows midway beyond what fits.
            const gchar* why = gst_structure_get_string(gst_message_get_structure(msg), "reason");
            if (state != MovieState::broken) stop(why ? why : "its frames were refused");
        } else if (gst_message_has_name(msg, MoviePipeline::kResized)) {
            const GstStructure* s = gst_message_get_structure(msg);
            int w = 0, h = 0;
            gst_structure_get_int(s, "width", &w);
            gst_structure_get_int(s, "height", &h);
            ofLogNotice(kModule, quoted(path) + " changes its picture size to " + std::to_string(w) + " x " +
                                     std::to_string(h) + " midway: shown scaled to " + std::to_string(width) +
                                     " x " + std::to_string(height));
        }
        break;
    default:
        break;
    }
}

// The movie reached its end. A segment loop's next round is already on its way (queued
// from GStreamer's own thread); a flushing loop's starts at the pump. Either way this is
// where a file written over while it played shows: its demuxer finds no more frames.
void ofVideoPlayer::Movie::endOfRound(bool streamEnded) {
    const bool running =
        state == MovieState::playing || state == MovieState::paused || state == MovieState::looping;
    if (!running) return;
    ++rounds;
    if (fileChanged()) {
        stop("the file changed while it played");
        watchFile();
        return;
    }
    if (!streamEnded) return;
    // Demuxers that ignore segment seeks end the stream instead.
    if (looping == Looping::segment) looping = Looping::flushing;
    if (looping != Looping::flushing) return;
    if (state == MovieState::playing) to(MovieState::looping, "end of stream");
    else rewind();  // paused at its end: back at the first frame, still paused
}

void ofVideoPlayer::Movie::handleError(GstMessage* msg) {
    if (state == MovieState::broken || state == MovieState::abandoned || state == MovieState::closed) return;
    if (isSoundFailure(msg)) {
        goOnWithoutSound(msg);
        return;
    }
    if (fileChanged()) {
        stop("the file changed while it played");
        watchFile();
        return;
    }
    stop(movieErrorText(msg));
}

void ofVideoPlayer::Movie::stop(const std::string& why) {
    ofLogError(kModule, "playback of " + quoted(path) + " stopped: " + why);
    playWanted = false;
    to(MovieState::broken, "error");
    // Nothing after the error is shown: the decoder and its frames have no more use (a
    // parked movie's would even come back to show a frame the player holds). A pipeline
    // that does not stop in time counts among those still stopping; its line is this one.
    letPipelineGo();
}

void ofVideoPlayer::Movie::goOnWithoutSound(GstMessage* error) {
    // Said once for all movies; the errors that follow from the same loss go unsaid.
    if (incoming && incoming->why == Why::soundLost) return;
    reportSoundLost(error);
    // The pipeline has stopped, its last frame on show, until the silent one takes over.
    prepare(Why::soundLost, pipeline.position());
}

void ofVideoPlayer::Movie::prepare(Why why, GstClockTime from) {
    GST_CAT_DEBUG(movieLog, "\"%s\": a new pipeline on its way (%s)", path.c_str(),
                  why == Why::soundBack ? "sound back" : why == Why::soundLost ? "sound lost" : "new version");
    incoming = std::make_unique<Incoming>();
    incoming->why = why;
    incoming->from = from;
    incoming->stamp = FileStamp::of(path);
    incoming->frames = std::make_shared<FrameExchange>();
    const std::string reason =
        incoming->pipeline.begin(path, incoming->frames, gClockSync.load(), why != Why::soundLost);
    if (!reason.empty()) failIncoming(reason);
}

void ofVideoPlayer::Movie::bringOn() {
    Incoming& in = *incoming;
    std::string reason;
    switch (in.pipeline.ready(std::chrono::microseconds(0), reason)) {
    case MoviePipeline::Ready::waiting:
        return;
    case MoviePipeline::Ready::failed:
        failIncoming(reason);
        return;
    case MoviePipeline::Ready::yes:
        break;
    }
    if (!in.placed && in.width == 0) {
        if (!in.pipeline.readSize(in.width, in.height)) {
            failIncoming("unreadable picture format");
            return;
        }
        in.frames->expectSize(in.width, in.height);
        // Another size for the same movie: the file changed, which its next round tells.
        if (in.why != Why::newVersion && (in.width != width || in.height != height)) {
            failIncoming("its picture size changed");
            return;
        }
    }
    // A new version starts as if loaded anew, and a movie that never played needs only its
    // first frame: the first round's seek comes with play().
    const bool neverPlayed = state == MovieState::prerolled || state == MovieState::parked;
    if (!in.placed && in.why != Why::newVersion && !neverPlayed) {
        // Looping on before the seek, as rewind() does.
        in.pipeline.setLooping(looping == Looping::segment);
        if (!in.pipeline.seek(in.from, looping == Looping::segment)) {
            failIncoming("cannot seek back to where it was");
            return;
        }
        in.pipeline.awaitPlace();
        in.placed = true;
        return;
    }
    // The sound comes back where a round starts, on screen, so that no frame is lost: the
    // new pipeline's first frame stands in for the old one's.
    if (in.why == Why::soundBack && !neverPlayed) {
        const bool playing = state == MovieState::playing || state == MovieState::looping;
        if (!playing || !frames->newestStartsRound()) return;
    }
    takeOver();
}

void ofVideoPlayer::Movie::takeOver() {
    std::unique_ptr<Incoming> in = std::move(incoming);
    pipeline.setLooping(false);
    pipeline.swap(in->pipeline);
    // The old pipeline stops on a stopping thread; its frames go with its sink.
    in->pipeline.letGo();
    deliveredBefore += frames ? frames->delivered() : 0;
    frames = in->frames;
    frames->takeNewest();
    tookOver = true;
    uploadedSerial = 0;
    requested = GST_STATE_PAUSED;
    soundSeen = in->why == Why::soundBack ? soundSeen : soundReturns();
    if (in->why != Why::newVersion) {
        if (state == MovieState::looping) to(MovieState::playing, "next round");
        GST_CAT_DEBUG(movieLog, "\"%s\": a new pipeline took over (%s)", path.c_str(),
                      in->why == Why::soundBack ? "sound back" : "sound lost");
        return;
    }
    ofLogNotice(kModule, quoted(path) + " has a new version: it plays again");
    watch.reset();
    stamp = in->stamp;
    width = in->width;
    height = in->height;
    const ofRenderer& renderer = ofRenderer::get();
    texture.allocate(std::min(width, renderer.viewportWidth()), std::min(height, renderer.viewportHeight()), 3);
    looping = Looping::segment;
    everPlayed = false;
    playWanted = false;
    sizeDropTold = false;
    to(MovieState::prerolled, "a new version of its file");
    switch (asked) {
    case Asked::load:
        break;
    case Asked::play:
        play();
        break;
    case Asked::pause:
        play();
        setPaused(true);
        break;
    }
}

void ofVideoPlayer::Movie::failIncoming(const std::string& reason) {
    const std::unique_ptr<Incoming> in = std::move(incoming);
    switch (in->why) {
    case Why::soundBack:
        // Tried again when a check finds sound again, a few seconds from now at the soonest.
        GST_CAT_INFO(movieLog, "\"%s\": cannot go on with sound: %s", path.c_str(), reason.c_str());
        forgetSound();
        break;
    case Why::soundLost:
        stop("it lost its sound and could not go on without: " + reason);
        break;
    case Why::newVersion:
        ofLogError(kModule, "cannot load " + quoted(path) + ": " + reason);
        // Tried again once the file changes again.
        stamp = in->stamp;
        watchFile();
        break;
    }
}

void ofVideoPlayer::Movie::recover() {
    if (watch) {
        if (watch->settled()) prepare(Why::newVersion, 0);
        return;
    }
    if (state == MovieState::closed || state == MovieState::broken || state == MovieState::abandoned) return;
    if (pipeline.silentForWantOfSound() && soundIsBack(soundSeen)) prepare(Why::soundBack, 0);
}
void ofVideoPlayer::Movie::parkWhenIdle() {
    // Once its first frame is there: a 4K movie's decoder holds hundreds of megabytes.
    if (state != MovieState::paused || everPlayed || delivered() == 0) return;
    pipeline.setLooping(false);
    if (!pipeline.park()) {
        abandon("was paused before it ever played, and did not let go of its decoder in time");
        return;
    }
    giveBackFreedMemory();
    requested = GST_STATE_READY;
    to(MovieState::parked, "paused before it ever played");
}

void ofVideoPlayer::Movie::abandon(const char* notDone) {
    // One line for the stuck pipeline: the stop that follows waits behind the stuck change,
    // is not waited for, and goes unsaid.
    ofLogWarning(kModule, quoted(path) + " " + notDone + ": left to stop in the background");
    playWanted = false;
    to(MovieState::abandoned, notDone);
    letPipelineGo();
}

void ofVideoPlayer::Movie::letPipelineGo() {
    pipeline.setLooping(false);
    // The picture stays until the next idleMovie() at least, and with this movie here.
    if (pipeline.alive() && pipeline.release() && frames) frames->releaseWaiting();
    requested = GST_STATE_NULL;
    giveBackFreedMemory();
}

// ---------------------------------------------------------------------------------------
// Movie: its picture

bool ofVideoPlayer::Movie::takeNewest() {
    // A movie stopped or let go keeps the frame it shows, whatever a late streaming
    // thread still hands over.
    if (!frames || state == MovieState::closed || state == MovieState::broken || state == MovieState::abandoned)
        return false;
    if (std::exchange(tookOver, false)) {
        frames->takeNewest();
        return true;
    }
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
    playTold = other.playTold;
    return *this;
}

bool ofVideoPlayer::loadMovie(const std::string& name) {
    initialiseOnce();
    checkLoopThread("loadMovie");
    close();
    std::string path = ofFindFileIgnoringCase(ofToDataPath(name));
    std::string problem = ofFileProblem(path);
    if (!problem.empty()) {
        ofLogError(kModule, "cannot load " + quoted(path) + ": " + problem);
        return false;
    }
    auto fresh = std::make_shared<Movie>(path);
    std::string reason = fresh->open();
    // A movie that failed to load stays, empty, watching its file for a version that plays.
    addToRegistry(fresh);
    movie = std::move(fresh);
    width = movie->width;
    height = movie->height;
    if (!reason.empty()) {
        ofLogError(kModule, "cannot load " + quoted(path) + ": " + reason);
        return false;
    }
    return true;
}

void ofVideoPlayer::play() {
    checkLoopThread("play");
    if (!isLoaded()) {
        if (movie) movie->play();  // for the version of its file that loads
        // Said once for an empty player: a second play() changes nothing.
        if (!playTold) ofLogWarning(kModule, "play on a player without a movie");
        playTold = true;
        return;
    }
    movie->play();
}

void ofVideoPlayer::setPaused(bool paused) {
    checkLoopThread("setPaused");
    if (movie) movie->setPaused(paused);
}

void ofVideoPlayer::close() {
    checkLoopThread("close");
    if (movie) {
        movie->close();
        movie.reset();
    }
    width = height = 0;
    frameNew = false;
    playTold = false;
}

void ofVideoPlayer::idleMovie() {
    checkLoopThread("idleMovie");
    frameNew = false;
    if (!movie) return;
    movie->pump();
    frameNew = movie->takeNewest();
    // A new version of the file may have another size; it comes with its first frame.
    width = movie->width;
    height = movie->height;
}

void ofVideoPlayer::draw(float x, float y) const {
    if (movie) movie->draw(x, y);
}

const uint8_t* ofVideoPlayer::getPixels() const { return movie ? movie->pixels() : nullptr; }

bool ofVideoPlayer::isLoaded() const { return movie != nullptr && movie->isLoaded(); }
bool ofVideoPlayer::isFrameNew() const { return frameNew; }
bool ofVideoPlayer::isPlaying() const { return movie != nullptr && movie->isPlaying(); }

unsigned long long ofVideoPlayer::getFramesDecoded() const { return movie ? movie->delivered() : 0; }

// ---------------------------------------------------------------------------------------
// A look inside, for the tests

struct ofVideoPlayerInside {
    static ofVideoPlayer::Movie* movie(const ofVideoPlayer& player) { return player.movie.get(); }
};

MovieState ofVideoPlayerState(const ofVideoPlayer& player) {
    ofVideoPlayer::Movie* m = ofVideoPlayerInside::movie(player);
    return m ? m->current() : MovieState::closed;
}

GstElement* ofVideoPlayerPipeline(const ofVideoPlayer& player) {
    ofVideoPlayer::Movie* m = ofVideoPlayerInside::movie(player);
    return m ? m->gstreamer().element() : nullptr;
}

bool ofVideoPlayerPost(const ofVideoPlayer& player, GstMessage* message) {
    GstElement* pipeline = ofVideoPlayerPipeline(player);
    if (pipeline == nullptr) {
        gst_message_unref(message);
        return false;
    }
    return gst_element_post_message(pipeline, message);
}
