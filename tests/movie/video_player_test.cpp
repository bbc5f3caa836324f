// The movie player against real files decoded through GStreamer, with no window: exact
// pixels at odd widths, the paused first frame, looping, broken files, odd names, sharing.
#include "CapturedOutput.h"
#include "utils/ofHooks.h"
#include "video/ofVideoPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string movieDir() {
    const char* dir = std::getenv("CORVANE_MOVIE_DIR");
    return dir && *dir ? dir : CORVANE_MOVIE_DIR;
}

std::string movie(const std::string& name) { return movieDir() + "/" + name; }

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Pulls the player the way the program's update() does until a picture is there.
bool waitForPicture(ofVideoPlayer& player, double seconds = 5.0) {
    auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        player.idleMovie();
        if (player.getPixels() != nullptr) return true;
        sleepMs(5);
    }
    return false;
}

struct Rgb {
    int r, g, b;
};

Rgb pixelAt(const ofVideoPlayer& player, int x, int y) {
    const uint8_t* p = player.getPixels() + (size_t(y) * player.width + x) * 3;
    return {p[0], p[1], p[2]};
}

std::vector<std::string> linesContaining(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// ---------------------------------------------------------------------------------------
// Known frames: every byte of the first frame, at odd sizes, paused as the browser shows it.

struct KnownFrame {
    const char* file;
    int width, height;
    std::function<Rgb(int x, int y)> expected;
};

Rgb solid(int r, int g, int b) { return {r, g, b}; }

const KnownFrame kKnownFrames[] = {
    {"solid-red.mov", 13, 13, [](int, int) { return solid(255, 0, 0); }},
    {"solid-green.mov", 13, 13, [](int, int) { return solid(0, 255, 0); }},
    {"solid-blue.mov", 13, 13, [](int, int) { return solid(0, 0, 255); }},
    {"solid-black.mov", 13, 13, [](int, int) { return solid(0, 0, 0); }},
    {"solid-white.mov", 13, 13, [](int, int) { return solid(255, 255, 255); }},
    {"solid-204.mov", 13, 13, [](int, int) { return solid(204, 102, 51); }},
    // Frame 0 of the pattern: red = x, green = y (mod 256), blue = 0. A row-padding,
    // flipping or channel-order fault moves these values.
    {"pattern-13x13.mov", 13, 13, [](int x, int y) { return solid(x % 256, y % 256, 0); }},
    {"pattern-642x362.mov", 642, 362, [](int x, int y) { return solid(x % 256, y % 256, 0); }},
};

void PrintTo(const KnownFrame& c, std::ostream* os) { *os << c.file; }

class KnownFrames : public ::testing::TestWithParam<KnownFrame> {};

TEST_P(KnownFrames, PausedFirstFrameHasExactBytes) {
    const KnownFrame& c = GetParam();
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie(c.file)));
    EXPECT_EQ(player.width, c.width);
    EXPECT_EQ(player.height, c.height);
    EXPECT_EQ(player.getPixels(), nullptr) << "no picture before the first idleMovie()";
    // The browser's sequence: play, then pause at once.
    player.play();
    player.setPaused(true);
    ASSERT_TRUE(waitForPicture(player));

    int wrong = 0;
    std::string first;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            Rgb got = pixelAt(player, x, y), want = c.expected(x, y);
            if (got.r != want.r || got.g != want.g || got.b != want.b) {
                if (wrong++ == 0) {
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(got.r) +
                            "," + std::to_string(got.g) + "," + std::to_string(got.b) + " not " +
                            std::to_string(want.r) + "," + std::to_string(want.g) + "," + std::to_string(want.b);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "first wrong pixel " << first;

    // Paused means paused: later pulls keep the first frame.
    for (int i = 0; i < 60; ++i) {
        player.idleMovie();
        sleepMs(10);
    }
    ASSERT_NE(player.getPixels(), nullptr);
    EXPECT_EQ(pixelAt(player, c.width - 1, c.height - 1).b, c.expected(c.width - 1, c.height - 1).b);
}

INSTANTIATE_TEST_SUITE_P(Movies, KnownFrames, ::testing::ValuesIn(kKnownFrames),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& ch : name) if (!isalnum((unsigned char)ch)) ch = '_';
                             return name;
                         });

TEST(VideoPlayer, LoadedMovieShowsItsFirstFrameWithoutPlaying) {
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie("pattern-642x362.mov")));
    ASSERT_TRUE(waitForPicture(player));
    Rgb p = pixelAt(player, 641, 361);
    EXPECT_EQ(p.r, 641 % 256);
    EXPECT_EQ(p.g, 361 % 256);
    EXPECT_EQ(p.b, 0);
}

TEST(VideoPlayer, PhoneClipHasItsSizeAndAPicture) {
    for (const char* file : {"phone.mov", "phone-silent.mov"}) {
        SCOPED_TRACE(file);
        ofVideoPlayer player;
        ASSERT_TRUE(player.loadMovie(movie(file)));
        EXPECT_EQ(player.width, 640);
        EXPECT_EQ(player.height, 480);
        ASSERT_TRUE(waitForPicture(player));
        // Frame 0's four quarters (yuv420p: a few units of tolerance away from the edges).
        struct Spot { int x, y, r, g, b; };
        for (Spot s : {Spot{100, 100, 230, 0, 40}, Spot{540, 100, 20, 0, 40}, Spot{100, 380, 230, 0, 200},
                       Spot{540, 380, 20, 0, 200}}) {
            Rgb p = pixelAt(player, s.x, s.y);
            EXPECT_NEAR(p.r, s.r, 8) << "at " << s.x << "," << s.y;
            EXPECT_NEAR(p.g, s.g, 8) << "at " << s.x << "," << s.y;
            EXPECT_NEAR(p.b, s.b, 8) << "at " << s.x << "," << s.y;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Looping: new frames keep coming past the movie's end, and the first frame comes back.

struct LoopCase {
    const char* file;
    double clipSeconds;
    double playSeconds;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.file; }

class Looping : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Looping, KeepsDeliveringNewFramesPastTheEnd) {
    const LoopCase& c = GetParam();
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie(c.file)));
    player.play();
    player.play();  // a second call must not restart
    auto start = Clock::now();
    int newFrames = 0, lateFrames = 0, restarts = 0, previousBlue = -1;
    while (secondsSince(start) < c.playSeconds) {
        player.idleMovie();
        if (player.isFrameNew()) {
            ++newFrames;
            if (secondsSince(start) > c.clipSeconds + 0.4) ++lateFrames;
            int blue = pixelAt(player, 0, 0).b;
            if (previousBlue > blue) ++restarts;
            previousBlue = blue;
        }
        sleepMs(5);
    }
    EXPECT_TRUE(player.isPlaying());
    EXPECT_GT(lateFrames, 5) << "frames stopped at the end of the movie";
    EXPECT_GT(newFrames, 10);
    if (std::string(c.file) == "loop.mov") {
        // Five frames at 10 per second, one loop every half second.
        EXPECT_GE(restarts, int(c.playSeconds / c.clipSeconds) - 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, Looping,
                         ::testing::Values(LoopCase{"loop.mov", 0.5, 2.6}, LoopCase{"phone.mov", 2.0, 3.2}),
                         [](const auto& info) {
                             return std::string(info.param.file).substr(0, std::string(info.param.file).find('.'));
                         });

// Ends the process with a message when `round` stops moving for `limit`: a deadlock in the
// player would otherwise only show as the whole test timing out.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const std::atomic<int>& round)
        : thread([this, limit, &round] {
              std::unique_lock<std::mutex> lock(mutex);
              int seen = round.load();
              auto since = Clock::now();
              while (!finished.wait_for(lock, std::chrono::milliseconds(200), [this] { return done; })) {
                  if (round.load() != seen) {
                      seen = round.load();
                      since = Clock::now();
                  } else if (Clock::now() - since > limit) {
                      std::fprintf(stderr, "stuck in the player in round %d: deadlock\n", seen);
                      std::_Exit(1);
                  }
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        finished.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};

// A movie shorter than its own start-up: its end comes while the pipeline is still on its
// way to PLAYING, and queuing the next round then must wait instead of locking up the
// loop. The window for that is narrow, so it is opened many times, pumping without pause.
TEST(VideoPlayer, EndBeforePlayingIsReachedDoesNotLockUpTheLoop) {
    std::atomic<int> round{0};
    Watchdog watchdog(std::chrono::seconds(10), round);
    ofVideoPlayer player;
    for (; round < 100; ++round) {
        ASSERT_TRUE(player.loadMovie(movie("pattern-13x13.mov")));
        player.play();
        auto start = Clock::now();
        while (secondsSince(start) < 0.1) player.idleMovie();
        ASSERT_NE(player.getPixels(), nullptr) << "no picture in round " << round;
    }
    // The round deferred at the start is still queued: the last movie comes back to its
    // first frame (blue 0) and goes on.
    auto start = Clock::now();
    int previousBlue = -1, restarts = 0;
    while (secondsSince(start) < 1.5 && restarts < 2) {
        player.idleMovie();
        if (player.isFrameNew()) {
            int blue = pixelAt(player, 0, 0).b;
            restarts += previousBlue > blue;
            previousBlue = blue;
        }
    }
    EXPECT_EQ(restarts, 2) << "the movie stopped looping";
}

// ---------------------------------------------------------------------------------------
// Broken input: 0 x 0, one line naming the file and the reason, within the bound.

struct BrokenCase {
    const char* file;
    const char* reason;  // part of the logged reason, or "" when GStreamer's wording decides
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.file; }

class BrokenFiles : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFiles, LeaveThePlayerEmptyWithOneLogLine) {
    const BrokenCase& c = GetParam();
    const std::string path = movie(c.file);
    ofVideoPlayer player;
    corvane_test::CapturedOutput out, libraries(STDERR_FILENO);
    auto start = Clock::now();
    bool loaded = player.loadMovie(path);
    double took = secondsSince(start);
    player.play();
    player.idleMovie();
    player.close();
    std::string err = out.take(), librariesSaid = libraries.take();

    EXPECT_FALSE(loaded);
    EXPECT_EQ(player.width, 0);
    EXPECT_EQ(player.height, 0);
    EXPECT_FALSE(player.isLoaded());
    EXPECT_EQ(player.getPixels(), nullptr);
    EXPECT_LT(took, 6.0);

    auto errors = linesContaining(err, "[ error ] ofVideoPlayer:");
    ASSERT_EQ(errors.size(), 1u) << err;
    EXPECT_NE(errors[0].find("\"" + path + "\""), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    // Playing the empty player afterwards says so once, as a warning.
    EXPECT_EQ(linesContaining(err, "play on a player without a movie").size(), 1u) << err;
    EXPECT_TRUE(linesContaining(librariesSaid, "CRITICAL").empty()) << librariesSaid;
}

INSTANTIATE_TEST_SUITE_P(Movies, BrokenFiles,
                         ::testing::Values(BrokenCase{"no-such-movie.mov", "no such file"},
                                           BrokenCase{"x.mov", "is a folder"},
                                           BrokenCase{"empty.mov", "empty file"},
                                           BrokenCase{"text.mov", ""},
                                           BrokenCase{"truncated.mov", ""},
                                           BrokenCase{"audio-only.mov", "no video stream"},
                                           BrokenCase{"unknown-codec.mov", "no decoder for video/x-gst-fourcc-XQZV"}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& ch : name) if (!isalnum((unsigned char)ch)) ch = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------------------
// Names: characters that break hand-built URIs, and the data-folder rule.

TEST(VideoPlayer, NamesThatBreakUrisLoad) {
    for (const char* name : {"with space #1 100%.mov", "ünïcødé ✓.mov", "-dash?*.mov"}) {
        SCOPED_TRACE(name);
        ofVideoPlayer player;
        ASSERT_TRUE(player.loadMovie(movie(name)));
        EXPECT_EQ(player.width, 64);
        EXPECT_EQ(player.height, 48);
        EXPECT_TRUE(waitForPicture(player));
    }
}

TEST(VideoPlayer, RelativeNamesResolveInTheDataFolderIgnoringCase) {
    fs::path root = fs::temp_directory_path() / ("corvane-movie-" + std::to_string(getpid()));
    fs::create_directories(root / "bin" / "a" / "linux");
    fs::create_directories(root / "data");
    fs::copy_file(movie("loop.mov"), root / "data" / "Place One.MOV");
    fs::path before = fs::current_path();
    fs::current_path(root / "bin" / "a" / "linux");

    ofVideoPlayer exact, otherCase;
    bool exactLoaded = exact.loadMovie("Place One.MOV");
    bool otherLoaded = otherCase.loadMovie("place one.mov");  // as the browser passes it

    fs::current_path(before);
    fs::remove_all(root);
    EXPECT_TRUE(exactLoaded);
    EXPECT_TRUE(otherLoaded);
    EXPECT_EQ(otherCase.width, 64);
}

// ---------------------------------------------------------------------------------------
// Sharing and closing.

TEST(VideoPlayer, AssignmentKeepsTheMovieAfterTheSourceIsDiscarded) {
    ofVideoPlayer shown;
    ASSERT_TRUE(shown.loadMovie(movie("solid-red.mov")));
    shown.play();
    {
        // The program's sequence for a new movie: close, load fresh, play, assign, discard.
        shown.close();
        ofVideoPlayer fresh;
        ASSERT_TRUE(fresh.loadMovie(movie("loop.mov")));
        fresh.play();
        shown = fresh;
    }
    EXPECT_EQ(shown.width, 64);
    EXPECT_EQ(shown.height, 48);
    ASSERT_TRUE(waitForPicture(shown));
    unsigned long long decoded = shown.getFramesDecoded();
    int newFrames = 0;
    auto start = Clock::now();
    while (secondsSince(start) < 1.2) {
        shown.idleMovie();
        if (shown.isFrameNew()) ++newFrames;
        sleepMs(5);
    }
    EXPECT_GT(newFrames, 6);
    EXPECT_GT(shown.getFramesDecoded(), decoded + 6);

    // A copy shows the same picture.
    ofVideoPlayer copy(shown);
    EXPECT_EQ(copy.getPixels(), shown.getPixels());
    EXPECT_EQ(copy.width, 64);
}

TEST(VideoPlayer, CloseIsHarmlessOnEmptyAndEmptiesALoadedPlayer) {
    ofVideoPlayer empty;
    empty.close();
    empty.close();
    empty.idleMovie();
    empty.draw(0, 0);
    EXPECT_EQ(empty.getPixels(), nullptr);
    EXPECT_FALSE(empty.isLoaded());

    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie("phone.mov")));
    player.play();
    ASSERT_TRUE(waitForPicture(player));
    auto start = Clock::now();
    player.close();
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_FALSE(player.isLoaded());
    EXPECT_EQ(player.width, 0);
    EXPECT_EQ(player.getPixels(), nullptr);
    player.close();
    // And it can take a new movie afterwards.
    ASSERT_TRUE(player.loadMovie(movie("solid-blue.mov")));
    ASSERT_TRUE(waitForPicture(player));
    EXPECT_EQ(pixelAt(player, 6, 6).b, 255);
}

// ---------------------------------------------------------------------------------------
// A movie left playing and never pulled (the map's after its mode is left): it goes on
// looping through the frame hook alone, and memory stays flat.

TEST(VideoPlayer, UnpulledPlayingMovieLoopsAndDoesNotGrow) {
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie("phone.mov")));
    player.play();
    auto start = Clock::now();
    long settled = 0;
    unsigned long long decodedAtSettle = 0;
    while (secondsSince(start) < 6.0) {
        ofRunFrameHooks();  // what the run loop does every frame; idleMovie() is never called
        if (settled == 0 && secondsSince(start) > 1.0) {
            settled = residentKiB();
            decodedAtSettle = player.getFramesDecoded();
        }
        sleepMs(10);
    }
    long grown = residentKiB() - settled;
    // 2 s at 30 frames per second, three times over: well past two loops.
    EXPECT_GT(player.getFramesDecoded(), decodedAtSettle + 90);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine (up to 256 MiB), so resident
    // memory grows with every frame freed; the plain build measures it.
    (void)grown;
#else
    EXPECT_LT(grown, 16 * 1024) << "resident memory grew by " << grown << " KiB";
#endif
}

TEST(VideoPlayer, ExitHookStopsLivePipelines) {
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie("loop.mov")));
    player.play();
    for (int i = 0; i < 30; ++i) {
        ofRunFrameHooks();
        sleepMs(10);
    }
    ofRunExitHooks();
    unsigned long long stopped = player.getFramesDecoded();
    for (int i = 0; i < 50; ++i) {
        ofRunFrameHooks();
        player.idleMovie();
        sleepMs(10);
    }
    EXPECT_EQ(player.getFramesDecoded(), stopped);
}

}  // namespace

int main(int argc, char** argv) {
    // Movies must play with no window and no display at all.
    unsetenv("DISPLAY");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
