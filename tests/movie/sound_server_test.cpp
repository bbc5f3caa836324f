// The movie player beside a sound server that stalls, dies, is missing or comes back (a
// private PulseAudio server): loads stay short, movies play silently, one line says why.
#include "CapturedOutput.h"
#include "Cases.h"
#include "Movies.h"
#include "Process.h"
#include "PulseServer.h"
#include "utils/ofHooks.h"
#include "video/SoundOutput.h"
#include "video/ofVideoPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

corvane_test::PulseServer* gServer = nullptr;

// A movie with a sound track, so a sink that plays shows up as the server's stream.
const std::string kMovie = "phone.mov";

// A load under a stalled server is bounded by design to a few hundred milliseconds; this
// leaves room for a busy machine. The figure itself is printed. A load that waits for the
// server waits until the watchdog resumes it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's load takes seconds of its own (with a full stack on every allocation):
// there the bound only tells a load that waited for the server from one that did not.
constexpr double kLoadBound = 20.0;
constexpr std::chrono::seconds kWatchdog{60};
#else
constexpr double kLoadBound = 2.0;
constexpr std::chrono::seconds kWatchdog{10};
#endif
// The longest the picture may stand while the sound comes back. The pipeline that brings
// the sound is built on the loop thread, in a few milliseconds; a sanitizer build takes
// hundreds (350 ms here, over a second on a slower machine), and there the bound only tells
// a picture that stopped for good from one that went on.
constexpr double kPictureBound = kLoadBound / 2;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void figure(const std::string& what, double seconds) {
    std::printf("[ figure ] %s: %.3f s\n", what.c_str(), seconds);
    std::fflush(stdout);
}

// Resumes a stalled server if the loop thread has not come back from a call by then, so
// that a player that waits for the server fails its test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds after) : thread([this, after] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done.wait_for(lock, after, [this] { return finished; })) {
            fired = true;
            gServer->resume();
        }
    }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }
    bool fired = false;

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

// What one step on the loop thread said and how long it held the loop.
struct Step {
    bool ok = false;
    double seconds = 0;
    std::string kitLines, errors;
    bool watchdogFired = false;
};

Step timed(const std::function<bool()>& action) {
    corvane_test::CapturedOutput out, err(STDERR_FILENO);
    Step step;
    {
        Watchdog watchdog(kWatchdog);
        auto start = Clock::now();
        step.ok = action();
        step.seconds = secondsSince(start);
        step.watchdogFired = watchdog.fired;
    }
    step.errors = err.take();
    step.kitLines = corvane_test::kitLines(out.take());
    return step;
}

Step load(ofVideoPlayer& player) {
    return timed([&] { return player.loadMovie(corvane_test::fixtureMovie(kMovie)); });
}

// Plays the movie as the program's update() would and counts the new frames, up to
// `wanted`; the longest single pull goes into `longest`.
int newFrames(ofVideoPlayer& player, int wanted, double& longest, double within = 10.0) {
    int seen = 0;
    for (auto start = Clock::now(); seen < wanted && secondsSince(start) < within;) {
        auto pull = Clock::now();
        ofRunFrameHooks();
        player.idleMovie();
        longest = std::max(longest, secondsSince(pull));
        seen += player.isFrameNew();
        std::this_thread::sleep_for(5ms);
    }
    return seen;
}

int newFrames(ofVideoPlayer& player, int wanted) {
    double ignored = 0;
    return newFrames(player, wanted, ignored);
}

// Pulls the movie as the program's loop does until the kit has said `text`, or for
// `timeout`; returns the kit's lines meanwhile.
std::string pullUntilSaid(ofVideoPlayer& player, const std::string& text, std::chrono::milliseconds timeout) {
    std::string said;
    for (auto start = Clock::now(); said.find(text) == std::string::npos && Clock::now() - start < timeout;) {
        corvane_test::CapturedOutput out;
        for (int i = 0; i < 10; ++i) {
            ofRunFrameHooks();
            player.idleMovie();
            std::this_thread::sleep_for(5ms);
        }
        said += corvane_test::kitLines(out.take());
    }
    return said;
}

const std::string kUnanswered =
    "[ warning ] ofVideoPlayer: the sound server does not answer: movies play silently until it does\n";

// The player checks for sound as the process goes: each scenario needs a process in which
// it makes the first load. ctest runs every test in a process of its own; run together,
// every scenario after the first runs again alone, in a child process.
bool ranInAChild() {
    static bool processUsed = false;
    if (!std::exchange(processUsed, true)) return false;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    corvane_test::ChildProcess child({"/proc/self/exe", filter, "--gtest_also_run_disabled_tests"});
    const int status = child.waitForExit(std::chrono::minutes(3));
    EXPECT_EQ(status, 0) << "run alone, the test " << child.ending() << ":\n" << child.out() << child.err();
    return true;
}


// Checks common to every load under a server that gives no sound: it came back in time
// and said nothing on standard error.
void expectQuickLoad(const Step& step, const std::string& what) {
    figure(what, step.seconds);
    EXPECT_TRUE(step.ok) << step.kitLines;
    EXPECT_FALSE(step.watchdogFired) << "the load waited for the sound server until the watchdog resumed it";
    EXPECT_LT(step.seconds, kLoadBound) << what;
    EXPECT_EQ(step.errors, "") << "standard error during the load";
}

// Plays the movie, which must show new frames; returns what the kit said meanwhile,
// waiting first for `awaited` when given.
std::string play(ofVideoPlayer& player, const std::string& awaited = "") {
    player.play();
    std::string said = awaited.empty() ? "" : pullUntilSaid(player, awaited, 10s);
    corvane_test::CapturedOutput out;
    EXPECT_EQ(newFrames(player, 10), 10) << "the movie does not play";
    return said + corvane_test::kitLines(out.take());
}

// Loads and plays the movie with the server answering: it plays into the server, and the
// kit says `said` and nothing else.
void playWithSound(ofVideoPlayer& player, const std::string& said, const std::string& what) {
    Step step = load(player);
    figure(what, step.seconds);
    ASSERT_TRUE(step.ok) << step.kitLines;
    EXPECT_EQ(step.errors, "") << "standard error during the load";
    EXPECT_EQ(step.kitLines + play(player), said);
    ASSERT_TRUE(gServer->waitForPlayingStream(10s)) << what << ": the movie plays silently; " << gServer->log();
}

class SoundServer : public ::testing::Test {
protected:
    void TearDown() override { gServer->kill(); }
    // The server started, and the movie playing into it.
    void startPlayingWithSound(ofVideoPlayer& player) {
        ASSERT_TRUE(server.start()) << server.log();
        playWithSound(player, "", "load with the sound server answering");
    }
    corvane_test::PulseServer& server = *gServer;
};

const std::string kNoDevice = "[ notice ] ofVideoPlayer: no sound device found: movies play silently\n";
const std::string kBack = "[ notice ] ofVideoPlayer: sound is back: movies play with sound again\n";

}  // namespace

// A server that accepts connections and never answers, from the start: the first load
// returns quickly, silent, and it is said once (a moment later, when the server has been
// given time enough to answer); later loads do not wait for it at all; once it answers
// again, the next load plays into it and says so once.
TEST_F(SoundServer, StalledAtStartPlaysSilentlyUntilItAnswers) {
    if (ranInAChild()) return;
    ASSERT_TRUE(server.start()) << server.log();
    server.stall();

    ofVideoPlayer first;
    Step step = load(first);
    expectQuickLoad(step, "first load, sound server stalled");
    EXPECT_EQ(step.kitLines + play(first, kUnanswered), kUnanswered);

    // The check that is still waiting for the server is not waited for again.
    ofVideoPlayer second;
    step = load(second);
    expectQuickLoad(step, "second load, sound server still stalled");
    EXPECT_EQ(step.kitLines + play(second), "");

    server.resume();
    ASSERT_EQ(server.playingStreams(), 0) << "a silent movie plays into the server: " << server.log();
    ofVideoPlayer third;
    playWithSound(third, kBack, "load once the sound server answers again");
}

// The server stalls while a movie plays into it: the next load does not wait for it, and
// the picture of the one playing goes on.
TEST_F(SoundServer, StalledAtALaterLoadPlaysSilently) {
    if (ranInAChild()) return;
    ofVideoPlayer playing;
    ASSERT_NO_FATAL_FAILURE(startPlayingWithSound(playing));

    server.stall();
    ofVideoPlayer next;
    Step step = load(next);
    expectQuickLoad(step, "load after the sound server stalled");
    EXPECT_EQ(step.kitLines + play(next, kUnanswered), kUnanswered);
    EXPECT_EQ(newFrames(playing, 30), 30) << "the picture of the movie playing into the stalled server froze";
    // Closed while its sink waits for the server: the stop is bounded, and the loop goes on.
    Step close = timed([&] {
        playing.close();
        return true;
    });
    figure("close of a movie playing into the stalled server", close.seconds);
    server.resume();
}

// No server and no sound device at all: silent movies and one notice, however many
// loads; the server that turns up later is used by the next load.
TEST_F(SoundServer, MissingAtStartIsFoundByALaterLoad) {
    if (ranInAChild()) return;
    ofVideoPlayer first, second;
    Step step = load(first);
    expectQuickLoad(step, "first load, no sound server");
    EXPECT_EQ(step.kitLines + play(first), kNoDevice);
    step = load(second);
    expectQuickLoad(step, "second load, no sound server");
    EXPECT_EQ(step.kitLines + play(second), "");

    ASSERT_TRUE(server.start()) << server.log();
    ofVideoPlayer third;
    playWithSound(third, kBack, "load once the sound server is up");
}

// The server dies while a movie plays into it: the movie goes on without sound, with one
// line, and the loop is never held. Waits for the player to rebuild its pipeline without
// sound when its sink fails (isSoundFailure).
TEST_F(SoundServer, KilledWhilePlayingGoesOnSilently) {
    if (ranInAChild()) return;
    ofVideoPlayer player;
    ASSERT_NO_FATAL_FAILURE(startPlayingWithSound(player));

    corvane_test::CapturedOutput out;
    server.kill();
    double longest = 0;
    const int frames = newFrames(player, 60, longest);
    const std::string said = corvane_test::kitLines(out.take());
    figure("longest pull after the sound server was killed", longest);
    EXPECT_EQ(frames, 60) << "the movie stopped with its sound";
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("sound lost"), std::string::npos) << said;
}

// Pulls the movie as the program's loop does, and nothing else, until the server has a
// stream playing into it: the movie found its sound again by itself. Returns the seconds
// it took, or a negative number after `timeout`; `longest` gets the longest wait for a new
// frame meanwhile, `said` what the kit said.
double secondsUntilHeard(ofVideoPlayer& player, std::chrono::seconds timeout, double& longest, std::string& said) {
    corvane_test::CapturedOutput out;
    const auto start = Clock::now();
    auto lastFrame = start, lastAsked = start;
    double heard = -1;
    while (heard < 0 && Clock::now() - start < timeout) {
        ofRunFrameHooks();
        player.idleMovie();
        const auto now = Clock::now();
        if (player.isFrameNew()) {
            longest = std::max(longest, std::chrono::duration<double>(now - lastFrame).count());
            lastFrame = now;
        }
        if (now - lastAsked > 200ms) {
            lastAsked = now;
            if (gServer->playingStreams() > 0) heard = secondsSince(start);
        }
        std::this_thread::sleep_for(5ms);
    }
    said = corvane_test::kitLines(out.take());
    return heard;
}

// The server starts only after the movie plays (a race at boot): the movie is heard once
// it answers, with no call but the loop's own, and its picture never stops meanwhile.
TEST_F(SoundServer, LateIsHeardWithoutAKey) {
    if (ranInAChild()) return;
    ofVideoPlayer player;
    Step step = load(player);
    expectQuickLoad(step, "load before the sound server is up");
    EXPECT_EQ(step.kitLines + play(player), kNoDevice);
    ASSERT_TRUE(server.start()) << server.log();
    double longest = 0;
    std::string said;
    const double heard = secondsUntilHeard(player, 40s, longest, said);
    figure("sound heard after the server started", heard);
    figure("longest wait for a new frame meanwhile", longest);
    ASSERT_GE(heard, 0) << "the movie stayed silent for 40 s after the server started; " << server.log();
    EXPECT_EQ(said, kBack);
    EXPECT_LT(longest, kPictureBound) << "the picture stopped while the sound came back";
    EXPECT_EQ(newFrames(player, 30), 30) << "the movie stopped after its sound came back";
}

// The server dies and a new one starts at the same address, three times, while a 2 s movie
// loops: each time the movie goes on silently, then is heard again by itself; the threads
// and descriptors it holds come back to what they were before the first restart.
TEST_F(SoundServer, RestartedIsHeardAgainEachTime) {
    if (ranInAChild()) return;
    ofVideoPlayer player;
    ASSERT_NO_FATAL_FAILURE(startPlayingWithSound(player));
    // What the movie holds after a second of playing with sound. A playing pipeline holds
    // two or three buffer pools as its negotiation goes, each with a socket pair for its
    // waiters: one pair either way is no growth.
    newFrames(player, 30);
    const int baseThreads = corvane_test::threadCount() + 2;
    const int baseDescriptors = corvane_test::openDescriptors() + 2;
    // The pipelines a movie has moved on from stop on threads of their own, each in its own
    // time (a second or more in a sanitizer build on a busy machine): what a restart leaves
    // is read once the counts are back within those, or after 30 s, when whatever is still
    // there is held for good.
    auto held = [&](int& threads, int& descriptors) {
        for (auto start = Clock::now(); Clock::now() - start < 30s;) {
            newFrames(player, 3);
            threads = corvane_test::threadCount();
            descriptors = corvane_test::openDescriptors();
            if (threads <= baseThreads && descriptors <= baseDescriptors) return;
        }
    };
    std::vector<int> threads, descriptors;
    for (int restart = 1; restart <= 3; ++restart) {
        server.kill();
        const std::string lost = pullUntilSaid(player, "sound lost", 20s);
        EXPECT_NE(lost.find("sound lost"), std::string::npos) << "restart " << restart << ": " << lost;
        ASSERT_TRUE(server.start()) << server.log();
        double longest = 0;
        std::string said;
        const double heard = secondsUntilHeard(player, 40s, longest, said);
        figure("restart " + std::to_string(restart) + ": sound heard again after the server started", heard);
        ASSERT_GE(heard, 0) << "restart " << restart << ": silent for 40 s; " << server.log();
        EXPECT_EQ(said, kBack) << "restart " << restart;
        EXPECT_LT(longest, kPictureBound) << "restart " << restart << ": the picture stopped";
        EXPECT_EQ(newFrames(player, 30), 30);
        int t = 0, d = 0;
        held(t, d);
        threads.push_back(t);
        descriptors.push_back(d);
    }
    std::printf("[ figure ] threads after each restart: %d, %d, %d (at most %d); descriptors: %d, %d, %d (at most %d)\n",
                threads[0], threads[1], threads[2], baseThreads, descriptors[0], descriptors[1], descriptors[2],
                baseDescriptors);
    for (size_t i = 0; i < threads.size(); ++i) {
        EXPECT_LE(threads[i], baseThreads) << "restart " << i + 1 << " left threads behind";
        EXPECT_LE(descriptors[i], baseDescriptors) << "restart " << i + 1 << " left descriptors behind";
    }
}

// A server that stalls while a movie plays into it holds none of the loop thread's calls:
// not a pause, not a resume, not the flushing seeks with which a transport stream loops
// (its demuxer refuses segment seeks). Each call is timed; the watchdog resumes the server
// if one waits for it.
TEST_F(SoundServer, StalledHoldsNoPauseNorFlushingLoop) {
    if (ranInAChild()) return;
    ASSERT_TRUE(server.start()) << server.log();
    ofVideoPlayer player;
    Step step = timed([&] { return player.loadMovie(corvane_test::fixtureMovie("transport-stream-sound.mov")); });
    ASSERT_TRUE(step.ok) << step.kitLines;
    player.play();
    ASSERT_TRUE(gServer->waitForPlayingStream(10s)) << "the movie plays silently; " << server.log();
    ASSERT_EQ(newFrames(player, 12), 12) << "the movie does not loop";

    server.stall();
    const Step pause = timed([&] {
        player.setPaused(true);
        ofRunFrameHooks();
        player.idleMovie();
        return true;
    });
    figure("pause with the sound server stalled", pause.seconds);
    EXPECT_FALSE(pause.watchdogFired) << "the pause waited for the stalled server";
    EXPECT_LT(pause.seconds, kLoadBound);
    double longest = 0;
    server.stall();  // again, should the watchdog have resumed it
    const Step loop = timed([&] {
        player.setPaused(false);
        // Five rounds of half a second, each begun by a flushing seek, if the picture goes on.
        newFrames(player, 25, longest, 5.0);
        return true;
    });
    figure("longest pull while looping with the sound server stalled", longest);
    EXPECT_FALSE(loop.watchdogFired) << "a loop point waited for the stalled server";
    EXPECT_LT(longest, kLoadBound);
    server.resume();
}

// A movie playing into a server that stalls cannot stop in time: its sink waits for the
// server on the way down. The player can tell beforehand, without waiting for the server.
TEST_F(SoundServer, StopsThatWouldWaitForTheServerAreToldApart) {
    if (ranInAChild()) return;
    gst_init(nullptr, nullptr);
    auto playbinWith = [](const char* sink) {
        GstElement* pipeline = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("playbin", nullptr)));
        g_object_set(pipeline, "audio-sink", gst_element_factory_make(sink, nullptr), nullptr);
        return pipeline;
    };
    GstElement* real = playbinWith("pulsesink");
    GstElement* silent = playbinWith("fakesink");
    ASSERT_TRUE(server.start()) << server.log();
    EXPECT_FALSE(stopWaitsForSound(real)) << "the server answers";
    server.stall();
    auto start = Clock::now();
    EXPECT_TRUE(stopWaitsForSound(real)) << "the server is stalled";
    figure("telling a stop that would wait for the stalled server", secondsSince(start));
    EXPECT_LT(secondsSince(start), kLoadBound);
    EXPECT_FALSE(stopWaitsForSound(silent)) << "a silent sink waits for nothing";
    server.resume();
    gst_object_unref(real);
    gst_object_unref(silent);
}

// Which errors are the sound output's: the audio sink's own, or an element's inside it.
struct FailureCase {
    const char* label;
    const char* factory;     // the element that posts the error
    const char* parent;      // the bin it sits in, or nullptr
    bool soundFailure;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class SoundFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SoundFailures, AreTheAudioSinksErrors) {
    const FailureCase& c = GetParam();
    gst_init(nullptr, nullptr);  // the player's first load would do it; these tests load nothing
    GstElement* element = gst_element_factory_make(c.factory, nullptr);
    ASSERT_NE(element, nullptr) << c.factory << " is not installed";
    GstElement* top = element;
    if (c.parent) {
        top = gst_element_factory_make(c.parent, nullptr);
        ASSERT_NE(top, nullptr) << c.parent << " is not installed";
        ASSERT_TRUE(gst_bin_add(GST_BIN(top), element));
    }
    gst_object_ref_sink(top);
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_FAILED,
                                        "pa_stream_writable_size() failed: Connection terminated");
    GstMessage* msg = gst_message_new_error(GST_OBJECT(element), error, nullptr);
    EXPECT_EQ(isSoundFailure(msg), c.soundFailure);
    gst_message_unref(msg);
    msg = gst_message_new_warning(GST_OBJECT(element), error, nullptr);
    EXPECT_FALSE(isSoundFailure(msg)) << "a warning is no failure";
    gst_message_unref(msg);
    g_error_free(error);
    gst_object_unref(top);
}

const FailureCase kFailureCases[] = {
    {"pulsesink", "pulsesink", nullptr, true},
    {"alsasink", "alsasink", nullptr, true},
    {"inside_an_audio_sink_bin", "fakesink", "autoaudiosink", true},
    {"silent_sink", "fakesink", nullptr, false},
    {"video_sink", "appsink", nullptr, false},
    {"audio_converter", "audioconvert", nullptr, false},
    {"audio_converter_in_a_plain_bin", "audioconvert", "bin", false},
};

INSTANTIATE_TEST_SUITE_P(Errors, SoundFailures, ::testing::ValuesIn(kFailureCases), corvane_test::caseLabel);

int main(int argc, char** argv) {
    // No window, and only the private server: the user's, if any, is never reached.
    unsetenv("DISPLAY");
    corvane_test::PulseServer server;
    for (const auto& [name, value] : server.clientEnvironment()) setenv(name.c_str(), value.c_str(), 1);
    gServer = &server;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
