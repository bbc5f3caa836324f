// The movie player against real files decoded through GStreamer, with no window: exact
// pixels at odd widths, the paused first frame, looping, broken files, odd names, sharing.
#include "CapturedOutput.h"
#include "Cases.h"
#include "Colour.h"
#include "Movies.h"
#include "Process.h"
#include "Rounds.h"
#include "utils/ofHooks.h"
#include "video/ofVideoPlayer.h"
#include "video/ofVideoPlayerProbe.h"
#include "video/ofVideoPlayerTuning.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using corvane_test::openDescriptors;
using corvane_test::residentKiB;
using corvane_test::threadCount;
using corvane_test::Colour;

constexpr auto movie = corvane_test::fixtureMovie;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Pulls the player the way the program's update() does until a picture is there.
// How long a test waits for what a movie does within a second or two: a slow, busy machine
// may take many times that, and a test only waits it out when it is failing.
constexpr double kPatience = 20.0;

bool waitForPicture(ofVideoPlayer& player, double seconds = kPatience) {
    auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        player.idleMovie();
        if (player.getPixels() != nullptr) return true;
        sleepMs(5);
    }
    return false;
}

Colour pixelAt(const ofVideoPlayer& player, int x, int y) {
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

// ---------------------------------------------------------------------------------------
// Known frames: every byte of the first frame, at odd sizes, paused as the browser shows it.

struct KnownFrame {
    const char* file;
    int width, height;
    std::function<Colour(int x, int y)> expected;
};

Colour solid(int r, int g, int b) { return {r, g, b}; }

// quadrants.mov as stored, 64 x 48: red, green / blue, white.
Colour quadrant(int x, int y) {
    const bool left = x < 32, top = y < 24;
    return top ? (left ? solid(255, 0, 0) : solid(0, 255, 0)) : (left ? solid(0, 0, 255) : solid(255, 255, 255));
}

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
    // Turned by the track header, as phones store portrait movies: upright, at the size shown.
    {"quadrants.mov", 64, 48, quadrant},
    {"turned-90.mov", 48, 64, [](int x, int y) { return quadrant(y, 47 - x); }},
    {"turned-180.mov", 64, 48, [](int x, int y) { return quadrant(63 - x, 47 - y); }},
    {"turned-270.mov", 48, 64, [](int x, int y) { return quadrant(63 - y, x); }},
    {"mirrored.mov", 64, 48, [](int x, int y) { return quadrant(63 - x, y); }},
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
            Colour got = pixelAt(player, x, y), want = c.expected(x, y);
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
                         corvane_test::caseFile);

TEST(VideoPlayer, LoadedMovieShowsItsFirstFrameWithoutPlaying) {
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie("pattern-642x362.mov")));
    ASSERT_TRUE(waitForPicture(player));
    Colour p = pixelAt(player, 641, 361);
    EXPECT_EQ(p.r, 641 % 256);
    EXPECT_EQ(p.g, 361 % 256);
    EXPECT_EQ(p.b, 0);
}

// Phone movies at their sizes and codecs: the size, and the first frame's four quarters
// (left red 230, right red 20; top blue 40, bottom blue 200; lossy: a few units of
// tolerance, away from the edges).
struct PhoneCase {
    const char* file;
    int width, height;
};

void PrintTo(const PhoneCase& c, std::ostream* os) { *os << c.file; }

class PhoneMovies : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(PhoneMovies, LoadWithTheirSizeAndFirstFrame) {
    const PhoneCase& c = GetParam();
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie(c.file)));
    EXPECT_EQ(player.width, c.width);
    EXPECT_EQ(player.height, c.height);
    player.play();
    player.setPaused(true);
    ASSERT_TRUE(waitForPicture(player));
    struct Spot { int x, y, r, b; };
    const int w = c.width, h = c.height;
    for (Spot s : {Spot{w / 4, h / 4, 230, 40}, Spot{3 * w / 4, h / 4, 20, 40}, Spot{w / 4, 3 * h / 4, 230, 200},
                   Spot{3 * w / 4, 3 * h / 4, 20, 200}}) {
        Colour p = pixelAt(player, s.x, s.y);
        EXPECT_NEAR(p.r, s.r, 8) << "at " << s.x << "," << s.y;
        EXPECT_NEAR(p.g, 0, 8) << "at " << s.x << "," << s.y;
        EXPECT_NEAR(p.b, s.b, 8) << "at " << s.x << "," << s.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, PhoneMovies,
                         ::testing::Values(PhoneCase{"phone.mov", 640, 480}, PhoneCase{"phone-silent.mov", 640, 480},
                                           PhoneCase{"phone-1080p.mov", 1920, 1080},
                                           PhoneCase{"phone-2160p.mov", 3840, 2160},
                                           PhoneCase{"phone-hevc10.mov", 1920, 1080}),
                         corvane_test::caseFile);

// ---------------------------------------------------------------------------------------
// Looping: new frames keep coming past the movie's end, and the first frame comes back.

struct LoopCase {
    const char* file;
    double clipSeconds;
    double playSeconds;
    int restartsAtLeast;  // from the blue of frame n (50 n): 0 where it cannot be told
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
    // Frames past the movie's own length, and the first frame coming back.
    auto enough = [&] { return lateFrames > 5 && newFrames > 10 && restarts >= c.restartsAtLeast; };
    while (!enough() && secondsSince(start) < c.playSeconds + kPatience) {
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
    EXPECT_GE(restarts, c.restartsAtLeast);
}

INSTANTIATE_TEST_SUITE_P(Movies, Looping,
                         ::testing::Values(
                             // Five frames at 10 per second, one loop every half second.
                             LoopCase{"loop.mov", 0.5, 2.6, 3}, LoopCase{"phone.mov", 2.0, 3.2, 0},
                             // MPEG-TS refuses segment seeks: it loops by a flushing seek at its end.
                             LoopCase{"transport-stream.mov", 0.5, 2.6, 3},
                             // Raw H.264 that changes size midway: it goes on looping, scaled.
                             LoopCase{"shrinking.mov", 1.3, 3.2, 0}),
                         corvane_test::caseFileStem);

// Every frame of every round, one frame period after the one before: the sequence of frames
// reaching the video sink, with the running time the sink shows each at, over several
// rounds of the five-frame loop. The demuxer used to start each round on the clock at its
// last frame's start, so that frame and the next round's first fell due together and the
// last was never seen; that shows here as a count of frames out of step, however fast or
// slow the machine is.
TEST(VideoPlayer, LoopPointsKeepEveryFrameOneFramePeriodApart) {
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie("loop.mov")));
    GstElement* sink = gst_bin_get_by_name(GST_BIN(ofVideoPlayerPipeline(player)), "frames");
    ASSERT_NE(sink, nullptr);
    struct Seen {
        std::mutex mutex;
        GstSegment segment;
        std::vector<std::pair<GstClockTime, GstClockTime>> frames;  // pts, running time
    } seen;
    gst_segment_init(&seen.segment, GST_FORMAT_TIME);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gulong probe = gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto* s = static_cast<Seen*>(data);
            std::lock_guard<std::mutex> lock(s->mutex);
            if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
                GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
                s->frames.emplace_back(pts, gst_segment_to_running_time(&s->segment, GST_FORMAT_TIME, pts));
            } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT) {
                const GstSegment* segment = nullptr;
                gst_event_parse_segment(GST_PAD_PROBE_INFO_EVENT(info), &segment);
                gst_segment_copy_into(segment, &s->segment);
            }
            return GST_PAD_PROBE_OK;
        },
        &seen, nullptr);
    player.play();
    const GstClockTime period = GST_SECOND / 10;
    auto rounds = [&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return std::count_if(seen.frames.begin(), seen.frames.end(), [](const auto& f) { return f.first == 0; });
    };
    for (auto start = Clock::now(); rounds() < 7 && secondsSince(start) < 30; sleepMs(5)) player.idleMovie();
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
    gst_object_unref(sink);
    ASSERT_GE(rounds(), 6) << "the movie did not loop";
    std::lock_guard<std::mutex> lock(seen.mutex);
    // From the first frame played (the paused first frame comes again when it plays).
    size_t first = 0;
    while (first + 1 < seen.frames.size() && seen.frames[first + 1].first == 0) ++first;
    int outOfStep = 0, missing = 0;
    std::string where;
    for (size_t i = first + 1; i < seen.frames.size(); ++i) {
        const auto [pts, at] = seen.frames[i];
        const auto [lastPts, lastAt] = seen.frames[i - 1];
        const GstClockTime nextPts = lastPts + period >= 5 * period ? 0 : lastPts + period;
        missing += pts != nextPts;
        const bool inStep = at > lastAt && at - lastAt > period - GST_MSECOND && at - lastAt < period + GST_MSECOND;
        outOfStep += !inStep;
        if ((pts != nextPts || !inStep) && where.empty())
            where = "frame " + std::to_string(i) + ": pts " + std::to_string(pts / GST_MSECOND) + " ms after " +
                    std::to_string(lastPts / GST_MSECOND) + " ms, " +
                    std::to_string((long long)(at - lastAt) / (long long)GST_MSECOND) + " ms later";
    }
    EXPECT_EQ(missing, 0) << "frames skipped; first at " << where;
    EXPECT_EQ(outOfStep, 0) << "frames not one period after the one before; first at " << where;
}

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
    const int rounds = corvane_test::rounds(100);
    for (; round < rounds; ++round) {
        ASSERT_TRUE(player.loadMovie(movie("pattern-13x13.mov")));
        player.play();
        // Pumped without pause for a tenth of a second at least, and until the picture is there.
        auto start = Clock::now();
        while (secondsSince(start) < 0.1 || (player.getPixels() == nullptr && secondsSince(start) < kPatience))
            player.idleMovie();
        ASSERT_NE(player.getPixels(), nullptr) << "no picture in round " << round;
    }
    // The round deferred at the start is still queued: the last movie comes back to its
    // first frame (blue 0) and goes on.
    auto start = Clock::now();
    int previousBlue = -1, restarts = 0;
    while (secondsSince(start) < kPatience && restarts < 2) {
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
                                           BrokenCase{"unknown-codec.mov", "no decoder for video/x-gst-fourcc-XQZV"},
                                           BrokenCase{"reference.mov", "a reference movie that points elsewhere"},
                                           BrokenCase{"reference-local.mov", "a reference movie that points elsewhere"}),
                         corvane_test::caseFile);

// ---------------------------------------------------------------------------------------
// Streams that change size midway: the movie keeps the size of its load, every frame
// handed out has it (readers index with it), and the movie goes on, scaled.

struct SizeChangeCase {
    const char* file;
    int width, height;
    Colour after;  // the colour once the size has changed
};

void PrintTo(const SizeChangeCase& c, std::ostream* os) { *os << c.file; }

class SizeChanges : public ::testing::TestWithParam<SizeChangeCase> {};

TEST_P(SizeChanges, KeepTheLoadedSizeAndGoOnScaled) {
    const SizeChangeCase& c = GetParam();
    ofVideoPlayer player;
    corvane_test::CapturedOutput out;
    bool loaded = player.loadMovie(movie(c.file));
    if (!loaded) out.take();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(player.width, c.width);
    EXPECT_EQ(player.height, c.height);
    player.play();
    int newFrames = 0;
    bool changed = false;
    auto start = Clock::now();
    while (secondsSince(start) < kPatience && !changed) {
        player.idleMovie();
        if (player.isFrameNew()) {
            ++newFrames;
            // Both far corners read: with the old size's row length they lie in the buffer.
            Colour first = pixelAt(player, 0, 0), last = pixelAt(player, c.width - 1, c.height - 1);
            changed = std::abs(first.r - c.after.r) < 40 && std::abs(first.b - c.after.b) < 40 &&
                      std::abs(last.r - c.after.r) < 40 && std::abs(last.b - c.after.b) < 40;
        }
        sleepMs(5);
    }
    std::string log = out.take();
    EXPECT_EQ(player.width, c.width);
    EXPECT_TRUE(changed) << "the picture froze at the change (" << newFrames << " new frames)";
    EXPECT_EQ(linesContaining(log, "changes its picture size").size(), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Movies, SizeChanges,
                         ::testing::Values(SizeChangeCase{"shrinking.mov", 1920, 1080, {0, 0, 255}},
                                           SizeChangeCase{"growing.mov", 160, 120, {255, 0, 0}}),
                         corvane_test::caseFileStem);

// ---------------------------------------------------------------------------------------
// Playlists and reference movies: a movie file that names other files or addresses is
// refused at once; nothing it names is opened, whatever it is called.

class LocalListener {
public:
    LocalListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        port = ntohs(address.sin_port);
    }
    ~LocalListener() { close(fd); }
    bool someoneConnected() {
        int client = accept(fd, nullptr, nullptr);
        if (client < 0) return false;
        close(client);
        return true;
    }
    int port = 0;

private:
    int fd = -1;
};

TEST(VideoPlayer, PlaylistsAndReferencesAreRefusedWithoutReachingOut) {
    fs::path dir = fs::temp_directory_path() / ("corvane-playlists-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string fifo = (dir / "segment.ts").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    LocalListener listener;
    const std::string http = "http://127.0.0.1:" + std::to_string(listener.port);
    const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-VERSION:3\n#EXTINF:10.0,\n";
    struct Playlist {
        const char* name;
        std::string text;
    };
    // A QuickTime reference movie: no media of its own, only the address of other media.
    auto reference = [](const std::string& address) {
        auto atom = [](const std::string& type, const std::string& body) {
            uint32_t size = uint32_t(8 + body.size());
            std::string head{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
            return head + type + body;
        };
        const std::string url = address + '\0';
        const uint32_t n = uint32_t(url.size());
        const std::string rdrf = atom("rdrf", std::string(4, '\0') + "url " +
                                                  std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + url);
        return atom("ftyp", "qt  " + std::string(4, '\0') + "qt  ") + atom("moov", atom("rmra", atom("rmda", rdrf)));
    };
    const Playlist playlists[] = {
        {"reference-http.mov", reference(http + "/z.mov")},
        {"reference-fifo.mov", reference("segment.ts")},
        {"hls-fifo.mov", hls + "segment.ts\n#EXT-X-ENDLIST\n"},
        {"hls-http.mov", hls + http + "/x.ts\n#EXT-X-ENDLIST\n"},
        {"IMG_0141.MOV", hls + http + "/y.ts\n#EXT-X-ENDLIST\n"},
        {"dash.mov", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                     "mediaPresentationDuration=\"PT10S\" minBufferTime=\"PT1S\" "
                     "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period><AdaptationSet "
                     "mimeType=\"video/mp4\"><Representation id=\"1\" bandwidth=\"100000\" width=\"64\" "
                     "height=\"48\" codecs=\"avc1.42c00a\"><BaseURL>" + http +
                     "/v.mp4</BaseURL><SegmentBase indexRange=\"0-100\"/></Representation></AdaptationSet>"
                     "</Period></MPD>\n"},
    };
    {
        ofVideoPlayer warm;  // GStreamer's start-up is not the refusal's to pay
        ASSERT_TRUE(warm.loadMovie(movie("loop.mov")));
    }
    for (const Playlist& p : playlists) {
        SCOPED_TRACE(p.name);
        const std::string path = (dir / p.name).string();
        std::ofstream(path) << p.text;
        ofVideoPlayer player;
        corvane_test::CapturedOutput out;
        auto start = Clock::now();
        bool loaded = player.loadMovie(path);
        double took = secondsSince(start);
        player.close();
        std::string log = out.take();
        EXPECT_FALSE(loaded);
        EXPECT_LT(took, 4.0) << "refused only after waiting";  // a stalled load waits 5 s
        EXPECT_EQ(player.width, 0);
        auto errors = linesContaining(log, "[ error ] ofVideoPlayer:");
        ASSERT_EQ(errors.size(), 1u) << log;
        EXPECT_NE(errors[0].find("\"" + path + "\": a "), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("only the one local file is played"), std::string::npos) << errors[0];
    }
    sleepMs(200);  // anything started in the background would have tried by now
    EXPECT_FALSE(listener.someoneConnected()) << "a playlist or reference made the player connect to " << http;
    // A FIFO with no reader cannot be opened for writing without blocking.
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_LT(writer, 0) << "something opened the playlist's segment";
    if (writer >= 0) close(writer);
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------------------
// Long runs: nothing piles up per loop round, and a closed movie gives back everything.

// Each loop round makes the demuxer and parsers push their stream events and tags again.
// With the clock off a tiny H.264 movie loops about a thousand times a second. The heap's
// floor (frames and packets in flight make it swing) is taken over stretches of 300 rounds,
// two early and two late, once pools and per-thread caches have settled; the lower of each
// pair stands, so that a block that happens to be held through one stretch (on a busy
// machine, a large one now and then) does not read as growth. Anything kept per round
// raises both late floors.
TEST(VideoPlayer, LoopRoundsLeaveNothingBehind) {
    ofVideoPlayerSetClockSync(false);
    ofVideoPlayer player;
    bool loaded = player.loadMovie(movie("tiny-h264.mov"));
    ofVideoPlayerSetClockSync(true);
    ASSERT_TRUE(loaded);
    player.play();
    const unsigned long long framesPerRound = 3;
    auto round = [&] { return player.getFramesDecoded() / framesPerRound; };
    // On a busy 2-core machine a stretch took up to 20 s in a plain build and 60 s under
    // AddressSanitizer. The bound ends only a movie that stopped looping, within the
    // test's timeout.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double kStretchSeconds = 50;
#else
    constexpr double kStretchSeconds = 12;
#endif
    auto floorOver = [&](unsigned long long from, unsigned long long to) {
        size_t lowest = SIZE_MAX;
        auto start = Clock::now();
        for (int i = 0; round() < to && secondsSince(start) < kStretchSeconds; ++i) {
            player.idleMovie();
            if (round() >= from && i % 16 == 0) lowest = std::min(lowest, corvane_test::heapInUse());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return lowest;
    };
    const size_t early = std::min(floorOver(1000, 1300), floorOver(1500, 1800));
    const size_t late = std::min(floorOver(4000, 4300), floorOver(4500, 4800));
    ASSERT_GE(round(), 4800u) << "the movie stopped looping";
    const long grown = long(late) - long(early);
    std::printf("[ figure ] heap floor over loop rounds 4000-4800 against 1000-1800: %+ld bytes\n", grown);
    // Each round used to keep a kilobyte or two: the bus messages of its events and tags.
    EXPECT_LT(grown, 64 * 1024) << "the heap grew by " << grown << " bytes over 3000 loop rounds";
}

TEST(VideoPlayer, ClosingGivesBackDescriptorsAndThreads) {
    auto cycle = [](int times) {
        for (int i = 0; i < times; ++i) {
            ofVideoPlayer player;
            ASSERT_TRUE(player.loadMovie(movie(i % 2 ? "phone.mov" : "loop.mov")));
            player.play();
            for (int k = 0; k < 10; ++k) {
                player.idleMovie();
                sleepMs(2);
            }
            player.close();
        }
    };
    // GStreamer's own threads and the sound probe, made once. The last of these stops may
    // still be on its way, holding its sockets: the counts after are at most these.
    cycle(2);
    const int descriptors = openDescriptors(), threads = threadCount();
    cycle(std::max(5, corvane_test::rounds(40)));
    // The stops finish on threads of their own; give the last ones a moment.
    auto start = Clock::now();
    while ((openDescriptors() > descriptors || threadCount() > threads) && secondsSince(start) < kPatience)
        sleepMs(20);
    EXPECT_LE(openDescriptors(), descriptors) << "each load used to keep its bus's and sound sink's sockets";
    EXPECT_LE(threadCount(), threads);
}

// The browser's movie: played and paused at once, it only ever shows its first frame. Its
// pipeline waits without its decoder and threads (a paused 4K movie's decoder holds some
// 300 MB), and when it does play, it starts from that first frame and loops as usual.
TEST(VideoPlayer, PausedBeforeEverPlayingLetsItsDecoderGo) {
    {
        ofVideoPlayer warm;  // GStreamer, its plugins and the H.264 decoder, loaded once
        ASSERT_TRUE(warm.loadMovie(movie("phone.mov")));
    }
    const long before = residentKiB();
    ofVideoPlayer big;
    ASSERT_TRUE(big.loadMovie(movie("phone-2160p.mov")));
    big.play();
    big.setPaused(true);
    ASSERT_TRUE(waitForPicture(big));
    for (int i = 0; i < 20; ++i) {
        big.idleMovie();
        sleepMs(5);
    }
    const long held = residentKiB() - before;
    const int threadsPaused = threadCount();

    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie("loop.mov")));
    player.play();
    player.setPaused(true);
    ASSERT_TRUE(waitForPicture(player));
    EXPECT_EQ(pixelAt(player, 0, 0).b, 0) << "the first frame";
    for (int i = 0; i < 20; ++i) {
        player.idleMovie();
        sleepMs(5);
    }
    // Parking runs on a worker of GLib's thread pool, which keeps up to two idle workers
    // a while; a pipeline's streaming threads are more than that.
    EXPECT_LE(threadCount(), threadsPaused + 2) << "a paused movie that never played kept its streaming threads";

    // Played at last: the first frame again, then the others, round and round.
    player.setPaused(false);
    std::vector<int> blues;
    int restarts = 0;
    auto start = Clock::now();
    while ((blues.size() < 8 || restarts < 1) && secondsSince(start) < kPatience) {
        player.idleMovie();
        if (player.isFrameNew()) {
            blues.push_back(pixelAt(player, 0, 0).b);
            restarts += blues.size() > 1 && blues.back() < blues[blues.size() - 2];
        }
        sleepMs(5);
    }
    ASSERT_GE(blues.size(), 8u);
    EXPECT_EQ(blues.front(), 0) << "did not start from its first frame";
    EXPECT_GE(restarts, 1) << "did not loop after playing from a pause";
    EXPECT_TRUE(player.isPlaying());
#if defined(__SANITIZE_ADDRESS__)
    (void)held;   // AddressSanitizer's shadow memory and quarantine swamp resident figures
#else
    // Its decoder would hold about 250 MB; the picture kept is 25 MB.
    EXPECT_LT(held, 160 * 1024) << "a paused 4K movie holds " << held << " KiB";
#endif
}

// The browser stepping on: each movie played and paused at once, and sent down to READY
// at the next pump while the seek back to its start may still be on its way through.
// Elements going down refuse what reaches them between their two pads, and the demuxer
// ends its stream with an error: a good movie said "playback stopped" and would never
// play. Rare for any one step, hence the many steps.
TEST(VideoPlayer, QuickStepsThroughPausedMoviesStayQuietAndPlayable) {
    ofVideoPlayer shown;
    ASSERT_TRUE(shown.loadMovie(movie("loop.mov")));  // the sound probe's notice, said once
    corvane_test::CapturedOutput out;
    const int steps = corvane_test::rounds(300);
    for (int i = 0; i < steps; ++i) {
        shown.close();
        ofVideoPlayer fresh;
        ASSERT_TRUE(fresh.loadMovie(movie("loop.mov")));
        fresh.play();
        fresh.setPaused(true);
        shown = fresh;
        shown.idleMovie();
        shown.idleMovie();
    }
    shown.setPaused(false);
    int newFrames = 0;
    for (auto start = Clock::now(); newFrames < 3 && secondsSince(start) < kPatience; sleepMs(5)) {
        shown.idleMovie();
        newFrames += shown.isFrameNew();
    }
    // The sound check's notice comes with the first load, or later on a busy machine.
    std::string said = corvane_test::kitLines(out.take());
    const std::string noDevice = "[ notice ] ofVideoPlayer: no sound device found: movies play silently\n";
    if (said.rfind(noDevice, 0) == 0) said.erase(0, noDevice.size());
    EXPECT_EQ(said, "");
    EXPECT_EQ(newFrames, 3) << "the last movie did not play";
}

// A pipeline that will not stop in time is left to stop in the background: close()
// returns within its bound, says so once, and the pipeline still goes away.
TEST(VideoPlayer, CloseThatOutlastsItsBoundIsLeftToTheBackground) {
    ofVideoPlayer warm;
    ASSERT_TRUE(warm.loadMovie(movie("loop.mov")));
    warm.close();
    // The warm movie's pipeline may still be letting go of its sockets on its stopping
    // thread: what is left at the end is at most this.
    const int descriptors = openDescriptors();
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(movie("phone.mov")));
    player.play();
    ASSERT_TRUE(waitForPicture(player));
    ofVideoPlayerSetStopBound(0);
    corvane_test::CapturedOutput out;
    auto start = Clock::now();
    player.close();
    double took = secondsSince(start);
    std::string log = out.take();
    ofVideoPlayerSetStopBound(2000);
    EXPECT_LT(took, 1.0) << "close() waited for a pipeline with no time to stop";
    EXPECT_FALSE(player.isLoaded());
    EXPECT_EQ(player.getPixels(), nullptr);
    EXPECT_EQ(linesContaining(log, "did not stop in time").size(), 1u) << log;
    start = Clock::now();
    while (openDescriptors() > descriptors && secondsSince(start) < kPatience) sleepMs(20);
    EXPECT_LE(openDescriptors(), descriptors) << "the pipeline left behind never stopped";
}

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
    while ((newFrames <= 6 || shown.getFramesDecoded() <= decoded + 6) && secondsSince(start) < kPatience) {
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
    EXPECT_LT(secondsSince(start), 3.0) << "close() held the loop past its two-second bound";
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
    // After a second to settle, until three times its two seconds have been decoded.
    while ((settled == 0 || player.getFramesDecoded() <= decodedAtSettle + 180) &&
           secondsSince(start) < 6.0 + kPatience) {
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
