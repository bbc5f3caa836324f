// A movie's life in the player: every change of state, driven by the calls and by messages
// put on its bus, with what the player answers in each state; the picture kept through
// whatever happens to the pipeline; files written over while they play; a missing
// element; pipelines that will not stop; resources that run out; loads that leave nothing.
#include "CapturedOutput.h"
#include "Movies.h"
#include "Process.h"
#include "Rounds.h"
#include "graphics/ofRenderer.h"
#include "utils/ofHooks.h"
#include "video/ofVideoPlayer.h"
#include "video/ofVideoPlayerProbe.h"
#include "video/ofVideoPlayerTuning.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using corvane_test::CapturedOutput;
using corvane_test::kitLines;

namespace {

constexpr auto movie = corvane_test::fixtureMovie;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Pulls the player as the program's update() does until `done` holds; false at the bound.
bool pullUntil(ofVideoPlayer& player, const std::function<bool()>& done, double seconds = 10.0) {
    for (auto start = Clock::now(); secondsSince(start) < seconds; sleepMs(5)) {
        player.idleMovie();
        if (done()) return true;
    }
    return false;
}

bool inState(const ofVideoPlayer& player, MovieState state) { return ofVideoPlayerState(player) == state; }

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

std::string tempFolder(const std::string& what) {
    fs::path dir = fs::temp_directory_path() / ("corvane-" + what + "-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir.string();
}

// ---------------------------------------------------------------------------------------
// Every state, what the player answers in it, and every change between states.

// What the queries answer in each state. Pixels: whether a picture is there once the
// movie has been pulled at least once since its load.
struct Answers {
    MovieState state;
    bool loaded, playing, picture;
};

const Answers kAnswers[] = {
    {MovieState::closed, false, false, false},   {MovieState::loading, true, true, true},
    {MovieState::prerolled, true, false, true},  {MovieState::playing, true, true, true},
    {MovieState::looping, true, true, true},     {MovieState::paused, true, false, true},
    {MovieState::parked, true, false, true},     {MovieState::broken, true, false, true},
    {MovieState::abandoned, false, false, true},
};

const Answers& answersIn(MovieState state) {
    for (const Answers& a : kAnswers)
        if (a.state == state) return a;
    throw std::logic_error("no answers for a state");
}

// Every change the player logs, with what it answered at that moment: the log line comes
// on the loop thread, right after the change, inside the call or pump that made it.
struct Transitions {
    const ofVideoPlayer* player = nullptr;
    struct Seen {
        std::string line;
        MovieState state;
        bool loaded, playing, picture;
    };
    std::vector<Seen> seen;

    static void hook(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                     GstDebugMessage* message, gpointer self) {
        if (std::strcmp(gst_debug_category_get_name(category), "ofvideoplayer") != 0) return;
        auto* t = static_cast<Transitions*>(self);
        if (t->player == nullptr) return;
        const ofVideoPlayer& p = *t->player;
        t->seen.push_back({gst_debug_message_get(message), ofVideoPlayerState(p), p.isLoaded(), p.isPlaying(),
                           p.getPixels() != nullptr});
    }
    Transitions() {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        removedDefault = gst_debug_remove_log_function(gst_debug_log_default) > 0;
        gst_debug_add_log_function(&Transitions::hook, this, nullptr);
        gst_debug_set_threshold_for_name("ofvideoplayer", GST_LEVEL_DEBUG);
    }
    ~Transitions() {
        gst_debug_unset_threshold_for_name("ofvideoplayer");
        gst_debug_remove_log_function(&Transitions::hook);
        if (removedDefault) gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    }
    bool removedDefault = false;
    // One of the changes named, "a -> b" or several of them separated by "|".
    bool saw(const std::string& changes) const {
        for (size_t from = 0; from <= changes.size();) {
            size_t bar = changes.find('|', from);
            if (bar == std::string::npos) bar = changes.size();
            const std::string change = changes.substr(from, bar - from);
            for (const Seen& s : seen)
                if (s.line.find(change) != std::string::npos) return true;
            from = bar + 1;
        }
        return false;
    }
};

GstMessage* fakeError(const ofVideoPlayer& player, const char* text) {
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, text);
    GstMessage* msg = gst_message_new_error(GST_OBJECT(ofVideoPlayerPipeline(player)), error, nullptr);
    g_error_free(error);
    return msg;
}

GstMessage* fakeEndOfStream(const ofVideoPlayer& player) {
    return gst_message_new_eos(GST_OBJECT(ofVideoPlayerPipeline(player)));
}

// One step of a movie's life: what is done, and the state the movie is in afterwards.
struct Step {
    const char* what;
    std::function<void(ofVideoPlayer&)> act;
    MovieState after;
};

// Walks the steps on one player and checks, after each, the state and every answer; and
// that every change the steps pass through, the fleeting ones included, was logged with
// the answers of the state it led to. Returns what the player said meanwhile.
std::string walk(ofVideoPlayer& player, const std::vector<Step>& steps, const std::vector<std::string>& changes) {
    // What the player says goes to standard output, and so do the failures below: both
    // are kept apart from the test's own output and shown when a check fails.
    CapturedOutput said;
    Transitions transitions;
    transitions.player = &player;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(player);
        const Answers& want = answersIn(step.after);
        EXPECT_EQ(movieStateName(ofVideoPlayerState(player)), std::string(movieStateName(step.after)));
        EXPECT_EQ(player.isLoaded(), want.loaded);
        EXPECT_EQ(player.isPlaying(), want.playing);
        EXPECT_EQ(player.getPixels() != nullptr, want.picture);
    }
    for (const std::string& change : changes) EXPECT_TRUE(transitions.saw(change)) << "never went " << change;
    for (const Transitions::Seen& s : transitions.seen) {
        SCOPED_TRACE(s.line);
        const Answers& want = answersIn(s.state);
        EXPECT_EQ(s.loaded, want.loaded);
        EXPECT_EQ(s.playing, want.playing);
        if (s.state != MovieState::prerolled && s.state != MovieState::closed) {
            EXPECT_EQ(s.picture, want.picture);
        }
    }
    const std::string text = said.take();
    if (::testing::Test::HasFailure()) std::printf("%s", text.c_str());
    return text;
}

void pullOnce(ofVideoPlayer& p) { p.idleMovie(); }

void pullUntilIn(ofVideoPlayer& p, MovieState state) {
    EXPECT_TRUE(pullUntil(p, [&] { return inState(p, state); })) << "waited for " << movieStateName(state);
}

TEST(MovieLife, EveryChangeOfStateAndWhatThePlayerAnswersInEach) {
    const std::string file = movie("loop.mov");
    ofVideoPlayer player;
    // The browser's way: played and paused at once, parked, then played at last.
    const std::string said = walk(player,
         {
             {"an empty player", [](ofVideoPlayer&) {}, MovieState::closed},
             {"a load that fails", [&](ofVideoPlayer& p) { p.loadMovie(movie("no-such-movie.mov")); },
              MovieState::closed},
             {"loaded", [&](ofVideoPlayer& p) { ASSERT_TRUE(p.loadMovie(file)); pullOnce(p); },
              MovieState::prerolled},
             {"played", [](ofVideoPlayer& p) { p.play(); }, MovieState::playing},
             {"paused before it played", [](ofVideoPlayer& p) { p.setPaused(true); }, MovieState::paused},
             {"pulled: parked", [](ofVideoPlayer& p) { pullUntilIn(p, MovieState::parked); }, MovieState::parked},
             {"resumed", [](ofVideoPlayer& p) { p.setPaused(false); }, MovieState::loading},
             {"first frame again", [](ofVideoPlayer& p) { pullUntilIn(p, MovieState::playing); },
              MovieState::playing},
             {"paused while playing", [](ofVideoPlayer& p) { pullOnce(p); p.setPaused(true); }, MovieState::paused},
             {"resumed again", [](ofVideoPlayer& p) { p.setPaused(false); pullOnce(p); }, MovieState::playing},
             {"end of stream: the next round",
              [](ofVideoPlayer& p) {
                  ofVideoPlayerPost(p, fakeEndOfStream(p));
                  pullOnce(p);
              },
              MovieState::playing},
             {"an error", [](ofVideoPlayer& p) { ofVideoPlayerPost(p, fakeError(p, "a made-up error")); pullOnce(p); },
              MovieState::broken},
             {"played after the error", [](ofVideoPlayer& p) { p.play(); pullOnce(p); }, MovieState::broken},
             {"closed", [](ofVideoPlayer& p) { p.close(); }, MovieState::closed},
         },
         {"closed -> prerolled", "prerolled -> playing", "playing -> paused", "paused -> parked", "parked -> loading",
          "loading -> playing", "paused -> playing", "playing -> looping", "looping -> playing",
          // The movie's own end may come in the same pull as the error.
          "playing -> broken|looping -> broken",
          "broken -> closed"});
    EXPECT_EQ(count(said, "playback of \"" + file + "\" stopped: a made-up error"), 1) << said;

    // Paused while its first frame comes back: it stays paused there.
    walk(player,
         {
             {"loaded again", [&](ofVideoPlayer& p) { ASSERT_TRUE(p.loadMovie(file)); pullOnce(p); },
              MovieState::prerolled},
             {"played and paused", [](ofVideoPlayer& p) { p.play(); p.setPaused(true); pullUntilIn(p, MovieState::parked); },
              MovieState::parked},
             {"resumed", [](ofVideoPlayer& p) { p.play(); }, MovieState::loading},
             // Never played yet: paused, it goes back to waiting without its decoder.
             {"paused on the way", [](ofVideoPlayer& p) { p.setPaused(true); pullUntilIn(p, MovieState::parked); },
              MovieState::parked},
             {"an error while parked", [](ofVideoPlayer& p) { ofVideoPlayerPost(p, fakeError(p, "another")); pullOnce(p); },
              MovieState::broken},
         },
         {"loading -> paused", "paused -> parked", "parked -> broken"});

    // A pause that cannot be made in time: the pipeline is let go, the picture stays.
    ofVideoPlayer stuck;
    ASSERT_TRUE(stuck.loadMovie(file));
    ofVideoPlayerSetStopBound(0);
    ofVideoPlayerHoldStops(true);
    const std::string warned = walk(stuck,
         {
             {"played and paused", [](ofVideoPlayer& p) { pullOnce(p); p.play(); p.setPaused(true); },
              MovieState::paused},
             {"its park outlasts the bound", [](ofVideoPlayer& p) { pullUntilIn(p, MovieState::abandoned); },
              MovieState::abandoned},
             {"played after it was let go", [](ofVideoPlayer& p) { p.play(); pullOnce(p); }, MovieState::abandoned},
             {"closed", [](ofVideoPlayer& p) { p.close(); }, MovieState::closed},
         },
         {"paused -> abandoned", "abandoned -> closed"});
    ofVideoPlayerHoldStops(false);
    ofVideoPlayerSetStopBound(2000);
    EXPECT_EQ(count(warned, "was paused before it ever played, and did not let go of its decoder in time"), 1)
        << warned;
    EXPECT_EQ(kitLines(warned).find("did not stop"), std::string::npos) << "the stop behind it is as stuck:\n" << warned;
}

// ---------------------------------------------------------------------------------------
// A movie stopped by an error shows nothing new again: its pipeline (and a 4K movie's
// decoder with hundreds of megabytes) is let go at once, whatever state it was in, and its
// last frame stays.

TEST(MovieLife, AMovieStoppedByAnErrorLetsItsPipelineGoAndKeepsItsLastFrame) {
    struct Case {
        const char* what;
        std::function<void(ofVideoPlayer&)> bringTo;
        MovieState before;
    };
    const Case cases[] = {
        {"playing", [](ofVideoPlayer& p) { p.play(); }, MovieState::playing},
        {"paused", [](ofVideoPlayer& p) { p.play(); pullOnce(p); p.setPaused(true); }, MovieState::paused},
        {"parked", [](ofVideoPlayer& p) { p.play(); p.setPaused(true); }, MovieState::parked},
    };
    ofVideoPlayer warm;  // GStreamer's notices of its first movie said here
    ASSERT_TRUE(warm.loadMovie(movie("loop.mov")));
    warm.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = movie("pattern-642x362.mov");
        CapturedOutput out;
        ofVideoPlayer player;
        ASSERT_TRUE(player.loadMovie(file));
        pullOnce(player);
        c.bringTo(player);
        pullUntilIn(player, c.before);
        ASSERT_NE(player.getPixels(), nullptr);
        const std::vector<uint8_t> shown(player.getPixels(), player.getPixels() + size_t(player.width) * player.height * 3);
        ofVideoPlayerPost(player, fakeError(player, "a made-up error"));
        pullUntilIn(player, MovieState::broken);
        EXPECT_EQ(ofVideoPlayerPipeline(player), nullptr) << "the pipeline of a broken movie is kept";
        player.play();
        player.setPaused(false);
        pullOnce(player);
        EXPECT_TRUE(inState(player, MovieState::broken)) << movieStateName(ofVideoPlayerState(player));
        EXPECT_EQ(ofVideoPlayerPipeline(player), nullptr) << "a pipeline came back";
        ASSERT_NE(player.getPixels(), nullptr) << "the last frame is gone";
        EXPECT_EQ(std::memcmp(player.getPixels(), shown.data(), shown.size()), 0) << "the last frame changed";
        player.close();
        const std::string said = out.take();
        EXPECT_EQ(kitLines(said), "[ error ] ofVideoPlayer: playback of \"" + file + "\" stopped: a made-up error\n");
    }
}

// ---------------------------------------------------------------------------------------
// The picture: the pointer and the bytes stay until the next idleMovie() or close(),
// whatever the frame hook does to the pipeline meanwhile.

TEST(MovieLife, PixelsStayUntilTheNextPullWhateverHappensToThePipeline) {
    struct Case {
        const char* what;
        bool played;  // else the browser's way: its first frame, then played and paused at once
        std::function<void(ofVideoPlayer&)> happen;
    };
    const Case cases[] = {
        {"its pipeline let go while parking", false,
         [](ofVideoPlayer& p) {
             ofVideoPlayerSetStopBound(0);
             ofVideoPlayerHoldStops(true);
             p.play();
             p.setPaused(true);
             ofRunFrameHooks();
             ofVideoPlayerHoldStops(false);
             ofVideoPlayerSetStopBound(2000);
         }},
        {"an error", true, [](ofVideoPlayer& p) { ofVideoPlayerPost(p, fakeError(p, "gone")); ofRunFrameHooks(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedOutput out;
        ofVideoPlayer player;
        ASSERT_TRUE(player.loadMovie(movie("pattern-642x362.mov")));
        if (c.played) player.play();
        ASSERT_TRUE(pullUntil(player, [&] {
            return player.getPixels() && (!c.played || player.getFramesDecoded() >= 2);
        }));
        const uint8_t* pixels = player.getPixels();
        const std::vector<uint8_t> copy(pixels, pixels + size_t(player.width) * player.height * 3);
        c.happen(player);
        EXPECT_TRUE(inState(player, MovieState::abandoned) || inState(player, MovieState::broken))
            << movieStateName(ofVideoPlayerState(player));
        ASSERT_EQ(player.getPixels(), pixels) << "the picture moved before the next idleMovie()";
        // Read through the old pointer: under AddressSanitizer a buffer given back would show.
        EXPECT_EQ(std::memcmp(pixels, copy.data(), copy.size()), 0) << "the picture changed under the reader";
        player.idleMovie();
        EXPECT_NE(player.getPixels(), nullptr) << "a movie that stopped keeps its last frame";
        player.close();
        EXPECT_EQ(player.getPixels(), nullptr);
        out.take();
    }
}

// ---------------------------------------------------------------------------------------
// A missing element of GStreamer's: one line that names it, and no complaint from GLib.

TEST(MovieLife, MissingElementGivesOneLineNamingIt) {
    gst_init(nullptr, nullptr);
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* flip = gst_registry_lookup_feature(registry, "videoflip");
    ASSERT_NE(flip, nullptr);
    gst_registry_remove_feature(registry, flip);

    CapturedOutput out, libraries(STDERR_FILENO);
    ofVideoPlayer player;
    const bool loaded = player.loadMovie(movie("loop.mov"));
    player.close();
    gst_registry_add_feature(registry, flip);  // takes the reference back
    const std::string said = out.take(), complained = libraries.take();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(kitLines(said), "[ error ] ofVideoPlayer: cannot load \"" + movie("loop.mov") +
                                  "\": GStreamer's video converters cannot be made: no element \"videoflip\"\n");
    EXPECT_EQ(complained.find("CRITICAL"), std::string::npos) << complained;
}

// ---------------------------------------------------------------------------------------
// Files written over while they play, as `cp new.mov place.mov` does: one line, the last
// good frame, nothing left behind, and the next load plays what is there now.

struct Change {
    const char* what;
    std::function<void(const std::string& path)> make;
    int widthAfter;  // of the next load; 0: it cannot be loaded
};

void cutTo(const std::string& path, double share) {
    ASSERT_EQ(truncate(path.c_str(), off_t(double(fs::file_size(path)) * share)), 0);
}

class FilesWrittenOver : public ::testing::TestWithParam<Change> {};

// Pulls the player until the kit has said `text`, for `seconds` at most; returns what it said.
std::string pullUntilSaid(ofVideoPlayer& player, const std::string& text, double seconds) {
    std::string said;
    for (auto start = Clock::now(); said.find(text) == std::string::npos && secondsSince(start) < seconds;) {
        CapturedOutput slice;
        pullUntil(player, [] { return false; }, 0.1);
        said += kitLines(slice.take());
    }
    return said;
}

// Written over while it plays (cp empties a file, then writes it): the movie stops at once
// with one line and keeps its last frame; once the file has stayed the same for a moment,
// its new version plays in its place with one line, or, if it cannot, that is said once
// and no more is tried until the file changes again. An empty file is not tried.
TEST_P(FilesWrittenOver, StopWithOneLineThenPlayTheNewVersionAndLeaveNothingBehind) {
    const Change& c = GetParam();
    const std::string dir = tempFolder("written-over"), path = dir + "/IMG_0139.MOV";
    const std::string stopLine =
        "[ error ] ofVideoPlayer: playback of \"" + path + "\" stopped: the file changed while it played\n";
    auto round = [&](bool check) {
        fs::copy_file(movie("phone.mov"), path, fs::copy_options::overwrite_existing);
        ofVideoPlayer player;
        CapturedOutput out;
        ASSERT_TRUE(player.loadMovie(path));
        player.play();
        ASSERT_TRUE(pullUntil(player, [&] { return player.getFramesDecoded() > 3; })) << "the movie did not play";
        c.make(path);
        const bool stopped = pullUntil(player, [&] { return !player.isPlaying(); }, 15);
        const std::string said = kitLines(out.take());
        if (check) {
            EXPECT_TRUE(stopped) << "still playing after the file was written over";
            EXPECT_EQ(said, stopLine);
            EXPECT_NE(player.getPixels(), nullptr) << "the last good frame is gone";
        }
        if (c.widthAfter > 0) {
            CapturedOutput next;
            const bool back = pullUntil(player, [&] { return player.isPlaying() && player.width == c.widthAfter; }, 20);
            const std::string saidNext = kitLines(next.take());
            if (check) {
                EXPECT_TRUE(back) << "the new version did not play by itself; said: " << saidNext;
                EXPECT_EQ(saidNext, "[ notice ] ofVideoPlayer: \"" + path + "\" has a new version: it plays again\n");
                EXPECT_TRUE(pullUntil(player, [&] { return player.isFrameNew(); })) << "no new frame";
            }
        } else if (fs::file_size(path) == 0) {
            // An empty file is no version at all: cp has only begun.
            CapturedOutput quiet;
            pullUntil(player, [] { return false; }, 2.5);
            const std::string said = kitLines(quiet.take());
            if (check) {
                EXPECT_EQ(said, "") << "an empty file was tried";
            }
        } else {
            const std::string cannot = "[ error ] ofVideoPlayer: cannot load \"" + path + "\"";
            const std::string tried = pullUntilSaid(player, cannot, 20);
            CapturedOutput quiet;
            // Longer than a file takes to settle: nothing is tried again.
            pullUntil(player, [] { return false; }, 2.5);
            const std::string later = kitLines(quiet.take());
            if (check) {
                EXPECT_EQ(count(tried, cannot), 1) << "the broken new version was not tried once: " << tried;
                EXPECT_EQ(later, "") << "tried again with no change to the file";
                EXPECT_NE(player.getPixels(), nullptr) << "the last good frame is gone";
            }
        }
        player.close();
        ofVideoPlayer next;
        CapturedOutput again;
        EXPECT_EQ(next.loadMovie(path), c.widthAfter > 0);
        EXPECT_EQ(next.width, c.widthAfter);
        again.take();
    };
    round(false);  // GStreamer's own threads and pools, made once
    const int threads = corvane_test::threadCount(), descriptors = corvane_test::openDescriptors();
    for (int i = 0; i < 5; ++i) round(true);
    // The stops end on workers of their own: give them a moment.
    for (auto start = Clock::now(); secondsSince(start) < 10 &&
                                    (corvane_test::threadCount() > threads + 2 ||
                                     corvane_test::openDescriptors() > descriptors);)
        sleepMs(20);
    EXPECT_LE(corvane_test::threadCount(), threads + 2) << "threads were left behind";
    EXPECT_LE(corvane_test::openDescriptors(), descriptors) << "descriptors were left behind";
    fs::remove_all(dir);
}

// A place movie that was only half written when it was loaded (a copy still going on at
// start-up) fails its load with one line; the player asked to play it plays it once the
// copy is complete, with one line more, and one that was asked to pause shows its first
// frame, paused.
TEST(MovieLife, HalfWrittenAtLoadPlaysOnceComplete) {
    const std::string dir = tempFolder("half-written");
    for (const bool playing : {true, false}) {
        const std::string path = dir + (playing ? "/played.mov" : "/paused.mov");
        const std::string whole = movie("phone.mov");
        fs::copy_file(whole, path, fs::copy_options::overwrite_existing);
        ASSERT_EQ(truncate(path.c_str(), off_t(fs::file_size(whole) / 2)), 0);
        ofVideoPlayer shown;
        CapturedOutput out;
        {
            ofVideoPlayer fresh;  // as the program's modes replace their movie
            EXPECT_FALSE(fresh.loadMovie(path));
            fresh.play();
            if (!playing) fresh.setPaused(true);
            shown = fresh;
        }
        fs::copy_file(whole, path, fs::copy_options::overwrite_existing);
        const bool loaded = pullUntil(shown, [&] { return shown.isLoaded() && shown.getPixels() != nullptr; }, 20);
        const std::string said = kitLines(out.take());
        ASSERT_TRUE(loaded) << "the complete file was not loaded by itself; said: " << said;
        EXPECT_EQ(shown.width, 640);
        EXPECT_EQ(shown.height, 480);
        EXPECT_EQ(count(said, "cannot load \"" + path + "\""), 1) << said;
        EXPECT_EQ(count(said, "\"" + path + "\" has a new version: it plays again"), 1) << said;
        EXPECT_EQ(shown.isPlaying(), playing);
        if (playing) {
            int fresh = 0;
            pullUntil(shown, [&] { return (fresh += shown.isFrameNew()) >= 10; });
            EXPECT_GE(fresh, 10) << "it does not play";
        } else {
            EXPECT_TRUE(pullUntil(shown, [&] { return inState(shown, MovieState::parked); }))
                << "not paused on its first frame: " << movieStateName(ofVideoPlayerState(shown));
        }
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Movies, FilesWrittenOver,
    ::testing::Values(Change{"emptied", [](const std::string& p) { cutTo(p, 0); }, 0},
                      Change{"cut_to_a_quarter", [](const std::string& p) { cutTo(p, 0.25); }, 0},
                      Change{"rewritten",
                             [](const std::string& p) {
                                 fs::copy_file(movie("loop.mov"), p, fs::copy_options::overwrite_existing);
                             },
                             64}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------------------
// Pipelines that will not stop: each is counted once, whatever waits behind its stuck
// change, and while three are stuck, of any files, no movie is opened until one has stopped.

TEST(MovieLife, MoviesStuckStoppingAreCountedOnceAndBoundedForTheWholeProcess) {
    ofVideoPlayer warm;
    ASSERT_TRUE(warm.loadMovie(movie("loop.mov")));
    warm.close();
    CapturedOutput out;
    ofVideoPlayerSetStopBound(50);
    ofVideoPlayerHoldStops(true);
    // A park that does not end in time, and the release that then waits behind it: one.
    {
        ofVideoPlayer parked;
        ASSERT_TRUE(parked.loadMovie(movie("loop.mov")));
        pullOnce(parked);
        parked.play();
        parked.setPaused(true);
        pullUntilIn(parked, MovieState::abandoned);
    }
    // Closes of other files that do not end in time: two and three.
    for (const char* name : {"solid-red.mov", "solid-green.mov"}) {
        ofVideoPlayer player;
        EXPECT_TRUE(player.loadMovie(movie(name))) << name << " refused: the park was counted twice";
        player.close();
    }
    // Three files are stuck: neither another file nor one of theirs is opened.
    for (const char* name : {"solid-blue.mov", "loop.mov"}) {
        ofVideoPlayer refused;
        EXPECT_FALSE(refused.loadMovie(movie(name))) << name;
    }
    ofVideoPlayerHoldStops(false);
    ofVideoPlayerSetStopBound(2000);
    const std::string said = out.take();
    EXPECT_EQ(count(said, "did not let go of its decoder in time"), 1) << said;
    EXPECT_EQ(count(said, "did not stop in time"), 2) << said;
    for (const char* name : {"solid-blue.mov", "loop.mov"})
        EXPECT_EQ(count(said, "cannot load \"" + movie(name) + "\": 3 earlier movies are still stuck stopping"), 1)
            << said;
    // Once they have stopped, movies open again.
    ofVideoPlayer later;
    bool opened = false;
    for (auto start = Clock::now(); !opened && secondsSince(start) < 10; sleepMs(50)) {
        CapturedOutput quiet;
        opened = later.loadMovie(movie("solid-blue.mov"));
        quiet.take();
    }
    EXPECT_TRUE(opened);
}

// ---------------------------------------------------------------------------------------
// Resources that run out: a line that names them, and the program goes on.

// From now on no thread of this process can start: clone3 is not there (the C library then
// falls back to clone), and clone with CLONE_THREAD fails as it does at the limit of the
// process's address space or threads. Everything else goes on as before.
bool forbidNewThreads() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

#if !defined(__SANITIZE_THREAD__)
// A process out of threads (its address space or thread limit reached): each load says so
// in its one line, in place of GStreamer's "no first frame" or "no decoder", and nothing
// aborts. In a child process, which the ban would otherwise outlive (ThreadSanitizer's own
// threads do not live through the fork, so its build leaves this out).
TEST(MovieLife, ThreadsThatCannotStartGiveALineNotAnAbort) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        ofVideoPlayer none;
        none.loadMovie(movie("no-such-movie.mov"));  // GStreamer started, no pipeline yet
        if (!forbidNewThreads()) _exit(3);
        for (int i = 0; i < 2; ++i) {
            ofVideoPlayer player;
            player.loadMovie(movie("phone.mov"));
            player.play();
            player.idleMovie();
            player.close();
        }
        std::fflush(stdout);
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "threads could not be forbidden";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended " << (WIFSIGNALED(status) ? "on signal " + std::to_string(WTERMSIG(status)) : "badly")
        << ":\n" << said;
    EXPECT_EQ(count(said, "cannot load \"" + movie("phone.mov") + "\": cannot start a thread"), 2) << said;
}
#endif

TEST(MovieLife, DescriptorsRunningOutGiveOneLine) {
    ofVideoPlayer warm;
    ASSERT_TRUE(warm.loadMovie(movie("loop.mov")));
    warm.close();
    CapturedOutput out, libraries(STDERR_FILENO);
    // Every descriptor but a few taken, as a program that leaks them would, under a limit
    // low enough to reach.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = rlim_t(corvane_test::openDescriptors() + 32);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    for (int i = 0; i < 4 && !taken.empty(); ++i) {
        close(taken.back());
        taken.pop_back();
    }
    ofVideoPlayer player;
    const bool loaded = player.loadMovie(movie("loop.mov"));
    player.play();
    player.idleMovie();
    for (int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    const std::string said = out.take(), complained = libraries.take();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(count(said, "too few file descriptors left"), 1) << said;
    EXPECT_EQ(complained.find("CRITICAL"), std::string::npos) << complained;
}

// ---------------------------------------------------------------------------------------
// Frames larger than a movie may have: refused with one line before a frame of that size
// is allocated. Each fixture claims its size in a file of a few hundred bytes.

TEST(MovieLife, FramesLargerThanAMovieMayHaveAreRefusedBeforeAnyIsMade) {
    struct Case {
        const char* file;
        int width, height;
    };
    const Case cases[] = {{"claims-16000x16000.mov", 16000, 16000}, {"claims-40000x8.mov", 40000, 8}};
    ofVideoPlayer warm;
    ASSERT_TRUE(warm.loadMovie(movie("loop.mov")));
    warm.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const long peakBefore = corvane_test::statusValue("VmPeak");
        CapturedOutput out;
        ofVideoPlayer player;
        EXPECT_FALSE(player.loadMovie(movie(c.file)));
        EXPECT_EQ(player.width, 0);
        const std::string said = out.take();
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_EQ(kitLines(said), "[ error ] ofVideoPlayer: cannot load \"" + movie(c.file) + "\": " + size +
                                      " pixels is more than a movie frame may have here (35651584 pixels, " +
                                      std::to_string(ofRenderer::get().longestPictureSide()) + " on a side)\n");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // One such frame (768 MB as RGB) would have raised the process's mapped peak by its
        // whole size; a sanitizer's own mappings swamp the figure.
        const long frameKiB = long(c.width) * c.height * 3 / 1024;
        if (frameKiB > (256 << 10)) {
            EXPECT_LT(corvane_test::statusValue("VmPeak") - peakBefore, frameKiB) << "a frame of that size was made";
        }
#endif
    }
}

// ---------------------------------------------------------------------------------------
// Loads that fail leave nothing behind: a browser stepping over broken files for weeks.

// Least-squares slope of y against x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    double n = double(x.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

TEST(MovieLife, HundredsOfFailedLoadsLeaveNothingBehind) {
    // One of them with sound: every movie with sound used to leave playbin's volume element
    // and its two pads behind, close to 2 KB a load.
    const std::vector<std::string> files = {"audio-only.mov", "text.mov", "truncated.mov", "unknown-codec.mov",
                                            "empty.mov"};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr bool heapChecked = true;
#else
    constexpr bool heapChecked = false;  // a sanitizer's own bookkeeping swamps the slope
#endif
    // GLib's, GStreamer's and the threads' caches go on filling for several hundred loads,
    // the longer the busier the machine (300 bytes a load over loads 100-500 beside two busy
    // loops, 100 over loads 500-1000, then less): the slope is taken over the second half.
    const int total = corvane_test::rounds(heapChecked ? 1000 : 500), settle = total / 2;
    std::vector<double> at, heap;
    CapturedOutput out;
    for (int i = 0; i < total; ++i) {
        ofVideoPlayer player;
        player.loadMovie(movie(files[size_t(i) % files.size()]));
        player.play();
        player.idleMovie();
        player.close();
        if (i >= settle && i % 25 == 0) {
            at.push_back(i);
            heap.push_back(double(corvane_test::heapInUse()));
        }
    }
    out.take();
    const double perLoad = slope(at, heap);
    std::printf("[ figure ] %d failed loads: the heap from load %d on grows %.0f bytes a load\n", total, settle,
                perLoad);
    // A leak of the volume element's size in one load of five shows as close to 400 bytes a
    // load (2,000 bytes leaked every fifth load measured 372-383); without it, -8 to 17 on a
    // quiet machine and 52-68 beside two busy loops.
    if (heapChecked) {
        EXPECT_LT(perLoad, 250) << "every failed load leaves memory behind";
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsetenv("DISPLAY");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
