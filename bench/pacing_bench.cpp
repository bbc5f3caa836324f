// Frame pacing in map mode: the program plays movies whose frames carry their own number,
// and at every buffer swap the number is read back from the window, so skipped frames,
// frames held too long and stutters at the loop point show frame by frame.
// A second table splits each interval's delay between the movie player and the loop: when
// the player handed each frame over (from its debug log) and when the frame reached the
// screen.
// Usage: pacing_bench [rounds, default 10] [MOVIE...]; without movies, the three sizes
// made by make-numbered-movies.sh into the build folder (made on first use).
#include "ChildFigures.h"
#include "Corvane.h"
#include "Folders.h"
#include "VideoMap.h"

#include "graphics/ofRenderer.h"
#include "ofMain.h"

#include <GL/gl.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What make-numbered-movies.sh makes: 128 frames at 30 frames/s, the number's seven bits
// in patches of 48 pixels from the top-left corner, their complements in a row below.
constexpr int kMovieFrames = 128;
constexpr double kMovieRate = 30.0;
constexpr int kBits = 7;
constexpr int kPatch = 48;
constexpr int kStripWidth = kBits * kPatch;
// Preroll and the start of playing fall in the first second; steady looping is after it.
constexpr double kFirstSeconds = 1.0;
constexpr int kUnread = -1;

// One movie frame reaching the screen: the swap at which its number first showed.
struct Shown {
    double seconds;   // since the program's set-up returned
    int number;
};

// Figures of a spread of times, in ms.
struct Spread {
    double median = 0, p99 = 0, longest = 0;
};

Spread spreadOf(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.p99 = values[size_t(std::ceil(0.99 * values.size())) - 1];
    s.longest = values.back();
    return s;
}

// The figures of one stretch of time.
struct Stretch {
    int shown = 0;       // distinct new frames
    double due = 0;      // frames the movie's rate says were due in it
    int lost = 0;        // numbers skipped
    int lostAtLoop = 0;  // numbers skipped across the wrap from the last frame to the first
    int backward = 0;    // steps back to an earlier number other than at the wrap
    int wraps = 0;
    int skippingWraps = 0;  // wraps that skipped at least one frame
    double roundSeconds = 0;  // mean time from one wrap to the next
    double p99Ms = 0, longestMs = 0;  // intervals between new frames
    double loopHoldMs = 0;  // longest a frame next to a wrap stayed on screen
};

// After the first second: where an interval's time went.
struct Split {
    Spread handOvers;  // between the player's hand-overs of successive frames
    Spread toScreen;   // from a hand-over to the end of the first draw showing a new frame
    Spread loopFrames; // between successive swaps
    int handedOver = 0;
};

struct Figures {
    int width = 0, height = 0;
    double loopRate = 0;   // swaps per second
    Split split;
    int unreadable = 0;    // swaps after the first number that showed no number
    bool overflow = false; // more changes than the record holds: figures incomplete
    Stretch first, steady;
};

// Frames from `from` to `to` going forward, with the wrap from the last to the first.
int stepsForward(int from, int to) { return ((to - from) % kMovieFrames + kMovieFrames) % kMovieFrames; }

// A forward step to a lower number: the movie came round to its start.
bool wrapsAround(int from, int to) { return to < from && stepsForward(from, to) <= kMovieFrames / 2; }

// The player's hand-overs, as its debug log tells them: its only message at the trace level
// is one per frame handed over to the loop thread. Written on streaming threads; the
// record is made before the first movie and read after the loop has ended.
constexpr size_t kHandOverCapacity = 1 << 15;
std::array<Clock::time_point, kHandOverCapacity> handOvers;
std::atomic<size_t> handOverCount{0};

void noteHandOver(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
                  GstDebugMessage*, gpointer) {
    if (level != GST_LEVEL_TRACE || std::strcmp(gst_debug_category_get_name(category), "ofvideoplayer") != 0) return;
    const size_t slot = handOverCount.fetch_add(1, std::memory_order_relaxed);
    if (slot < kHandOverCapacity) handOvers[slot] = Clock::now();
}

// Hears the player's hand-overs. With GST_DEBUG set, GStreamer's own log stays on stderr, and
// then shows the player's trace lines too.
void listenForHandOvers() {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    if (std::getenv("GST_DEBUG") == nullptr) gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(noteHandOver, nullptr, nullptr);
    gst_debug_set_active(TRUE);
    gst_debug_set_threshold_for_name("ofvideoplayer", GST_LEVEL_TRACE);
}

// The program in map mode, with the number strip read back at the end of each draw:
// after everything the program draws and before the swap that shows it.
class StripReader : public ofBaseApp {
public:
    StripReader(Corvane* program, size_t capacity, size_t swapCapacity, Clock::time_point start)
        : program(program), start(start) {
        record.reserve(capacity);
        loopFrames.reserve(swapCapacity);
    }

    void update() override { program->update(); }

    void draw() override {
        program->draw();
        const int number = readNumber();
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        ++swaps;
        // A loop frame that took long holds whatever movie frame is on screen with it.
        if (lastSwap >= kFirstSeconds && loopFrames.size() < loopFrames.capacity())
            loopFrames.push_back((now - lastSwap) * 1000);
        lastSwap = now;
        if (number == kUnread) {
            unreadable += seenNumber;
            return;
        }
        seenNumber = true;
        if (number == lastNumber) return;
        if (lastNumber != kUnread && now >= kFirstSeconds && wrapsAround(lastNumber, number)) ++steadyWraps;
        lastNumber = number;
        // Never grown inside the loop: a full record ends the recording, and says so.
        if (record.size() == record.capacity()) {
            overflow = true;
            return;
        }
        record.push_back({now, number});
    }

    const std::vector<Shown>& shown() const { return record; }
    long long swapCount() const { return swaps; }
    int loopPointsPassed() const { return steadyWraps; }
    int unreadableSwaps() const { return unreadable; }
    bool overflowed() const { return overflow; }
    const std::vector<double>& loopFrameMs() const { return loopFrames; }

private:
    // The strip's two rows through the middles of their patches; a bit reads only when its
    // patch and the one below differ clearly, so the grey window reads as no number.
    int readNumber() {
        ofRenderer& renderer = ofRenderer::get();
        renderer.flush();
        const int height = renderer.viewportHeight();
        glReadBuffer(GL_BACK);
        glReadPixels(0, height - 1 - kPatch / 2, kStripWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, bits.data());
        glReadPixels(0, height - 1 - kPatch - kPatch / 2, kStripWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE, complement.data());
        int number = 0;
        for (int bit = 0; bit < kBits; ++bit) {
            const size_t green = size_t(bit * kPatch + kPatch / 2) * 4 + 1;
            const int difference = int(bits[green]) - int(complement[green]);
            if (std::abs(difference) < 128) return kUnread;
            if (difference > 0) number |= 1 << bit;
        }
        return number;
    }

    Corvane* program;
    Clock::time_point start;
    std::vector<Shown> record;
    std::vector<double> loopFrames;  // ms between successive swaps, after the first second
    std::array<uint8_t, kStripWidth * 4> bits{}, complement{};
    int lastNumber = kUnread;
    bool seenNumber = false;
    bool overflow = false;
    long long swaps = 0;
    double lastSwap = 0;
    int steadyWraps = 0;  // after the first second
    int unreadable = 0;
};

Stretch measureStretch(const std::vector<Shown>& shown, double from, double to) {
    Stretch s;
    s.due = (to - from) * kMovieRate;
    std::vector<double> intervals;
    double firstWrap = 0, lastWrap = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].seconds < from || shown[i].seconds >= to) continue;
        ++s.shown;
        // Before the first frame, the movie stands just before frame 0, since the start.
        const int before = i > 0 ? shown[i - 1].number : kMovieFrames - 1;
        const double since = i > 0 ? shown[i - 1].seconds : 0.0;
        intervals.push_back((shown[i].seconds - since) * 1000);
        const int step = stepsForward(before, shown[i].number);
        if (step > kMovieFrames / 2) {
            ++s.backward;
            continue;
        }
        s.lost += step - 1;
        if (i > 0 && wrapsAround(before, shown[i].number)) {
            if (s.wraps++ == 0) firstWrap = shown[i].seconds;
            lastWrap = shown[i].seconds;
            s.lostAtLoop += step - 1;
            s.skippingWraps += step > 1;
            // The last frame before the wrap, and the first after it (until the next one).
            s.loopHoldMs = std::max(s.loopHoldMs, intervals.back());
            if (i + 1 < shown.size())
                s.loopHoldMs = std::max(s.loopHoldMs, (shown[i + 1].seconds - shown[i].seconds) * 1000);
        }
    }
    if (s.wraps > 1) s.roundSeconds = (lastWrap - firstWrap) / (s.wraps - 1);
    const Spread spread = spreadOf(std::move(intervals));
    s.p99Ms = spread.p99;
    s.longestMs = spread.longest;
    return s;
}

// The player's side and the loop's side of the intervals after the first second.
Split splitIntervals(const std::vector<Shown>& shown, const std::vector<double>& loopFrames, Clock::time_point start,
                     double to) {
    Split split;
    const size_t count = std::min(handOverCount.load(), kHandOverCapacity);
    std::vector<double> handed, between, toScreen;
    for (size_t i = 0; i < count; ++i) {
        const double at = std::chrono::duration<double>(handOvers[i] - start).count();
        if (at >= kFirstSeconds && at < to) handed.push_back(at);
    }
    std::sort(handed.begin(), handed.end());
    for (size_t i = 1; i < handed.size(); ++i) between.push_back((handed[i] - handed[i - 1]) * 1000);
    size_t next = 0;
    for (double at : handed) {
        while (next < shown.size() && shown[next].seconds < at) ++next;
        if (next == shown.size()) break;
        toScreen.push_back((shown[next].seconds - at) * 1000);
    }
    split.handedOver = int(handed.size());
    split.handOvers = spreadOf(between);
    split.toScreen = spreadOf(toScreen);
    split.loopFrames = spreadOf(loopFrames);
    return split;
}

// The movie as the first place's, beside the bundled map and the other two places.
void fillDataFolder(const corvane_test::DataFolder& folder, const fs::path& movie) {
    const fs::path data = folder.data, bundled = fs::path(CORVANE_PROJECT_DIR) / "data";
    fs::copy_file(bundled / "map.png", data / "map.png");
    fs::create_symlink(movie, data / "IMG_0139.MOV");
    for (const char* place : {"IMG_0141.MOV", "IMG_0142.MOV"}) fs::create_symlink(bundled / place, data / place);
}

// Runs the program in map mode on the movie for the first second and `rounds` rounds.
// In a process of its own: one window per process, and each size starts afresh.
Figures measure(const fs::path& movie, int rounds) {
    Figures figures;
    // Entered: the program starts three folders below its data, as it finds it.
    corvane_test::DataFolder folder("pacing-bench", true);
    fillDataFolder(folder, movie);
    listenForHandOvers();
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);

    // As the window's loop does: set-up, an update, then frame after frame.
    auto* program = new Corvane();
    program->setup();
    const auto start = Clock::now();
    program->update();
    // At least the rounds' time and at least that many loop points, should the movie run
    // slow; but no more than three times the rounds' time, should it not loop at all.
    const double roundsEnd = kFirstSeconds + rounds * kMovieFrames / kMovieRate;
    const double latest = kFirstSeconds + 3 * (roundsEnd - kFirstSeconds);
    // Room for every frame due, twice over, should numbers flicker back and forth.
    // Loop frames: room for 2,000 a second, far above this loop's rate at these sizes.
    StripReader reader(program, size_t((latest + 1) * kMovieRate * 2), size_t(latest * 2000), start);
    double elapsed = 0;
    while (elapsed < latest && (elapsed < roundsEnd || reader.loopPointsPassed() < rounds)) {
        window.processEvents();
        window.renderFrame(&reader);
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    figures.width = program->map->player.width;
    figures.height = program->map->player.height;
    figures.loopRate = reader.swapCount() / elapsed;
    figures.unreadable = reader.unreadableSwaps();
    figures.overflow = reader.overflowed();
    figures.first = measureStretch(reader.shown(), 0, kFirstSeconds);
    figures.steady = measureStretch(reader.shown(), kFirstSeconds, elapsed);
    figures.split = splitIntervals(reader.shown(), reader.loopFrameMs(), start, elapsed);
    return figures;
}

void printRow(const Figures& f) {
    const Stretch &s = f.steady, &p = f.first;
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", f.width, f.height);
    std::fprintf(stderr, "%-9s %6.0f %6.1f %6d %7.3f %9.3f %5d %6d %5d %7.1f %7.1f %7.1f | %9.3f %4d %7.1f %7.1f\n",
                 size, f.loopRate, f.split.loopFrames.longest, s.wraps, s.roundSeconds, s.due > 0 ? s.shown / s.due : 0, s.lost, s.lostAtLoop,
                 s.skippingWraps, s.p99Ms, s.longestMs, s.loopHoldMs, p.due > 0 ? p.shown / p.due : 0, p.lost, p.p99Ms,
                 p.longestMs);
    if (s.backward + p.backward > 0 || f.unreadable > 0 || f.overflow)
        std::fprintf(stderr, "          (%d steps back, %d swaps with no number readable%s)\n", s.backward + p.backward,
                     f.unreadable, f.overflow ? ", record full: figures incomplete" : "");
}

void printSplit(const std::vector<Figures>& all) {
    std::fprintf(stderr, "\n== Where the intervals' time goes, after the first second (ms) ==\n");
    std::fprintf(stderr, "%-9s %7s | %-22s | %-22s | %-22s\n", "", "", "   player hand-overs", "  hand-over to screen",
                 "     loop frames");
    std::fprintf(stderr, "%-9s %7s | %6s %7s %7s | %6s %7s %7s | %6s %7s %7s\n", "size", "frames", "median", "p99", "max",
                 "median", "p99", "max", "median", "p99", "max");
    for (const Figures& f : all) {
        const Split& s = f.split;
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", f.width, f.height);
        std::fprintf(stderr, "%-9s %7d | %6.1f %7.1f %7.1f | %6.1f %7.1f %7.1f | %6.1f %7.1f %7.1f\n", size, s.handedOver,
                     s.handOvers.median, s.handOvers.p99, s.handOvers.longest, s.toScreen.median, s.toScreen.p99,
                     s.toScreen.longest, s.loopFrames.median, s.loopFrames.p99, s.loopFrames.longest);
    }
    std::fprintf(stderr,
                 "player hand-overs: intervals between the frames the movie player handed to the loop thread,\n"
                 "as its debug log tells them. hand-over to screen: from each hand-over to the end of the\n"
                 "first draw after it that showed a new frame. loop frames: intervals between swaps.\n"
                 "An interval between new frames is about a hand-over interval plus the change in the\n"
                 "hand-over-to-screen time from one frame to the next.\n");
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (rounds <= 0) rounds = 10;
    std::vector<fs::path> movies;
    for (int i = 2; i < argc; ++i) movies.push_back(fs::absolute(argv[i]));
    if (movies.empty()) {
        const fs::path dir = CORVANE_NUMBERED_MOVIE_DIR;
        // Made once (about a minute) and kept in the build folder.
        const std::string make = "bash '" CORVANE_NUMBERED_MOVIE_SCRIPT "' '" + dir.string() + "' >&2";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "pacing_bench: cannot make the numbered movies in %s\n", dir.c_str());
            return 1;
        }
        for (const char* name : {"numbered-480p30.mov", "numbered-1080p30.mov", "numbered-2160p30.mov"})
            movies.push_back(dir / name);
    }

    std::fprintf(stderr, "\n== Frame pacing in map mode: %d rounds of %d frames at %.0f frames/s after a first second ==\n",
                 rounds, kMovieFrames, kMovieRate);
    std::fprintf(stderr, "%-9s %6s %6s %6s %7s %9s %5s %6s %5s %7s %7s %7s | %9s %4s %7s %7s\n", "", "", "", "steady",
                 "", "", "", "", "", "", "", "", "first s", "", "", "");
    std::fprintf(stderr, "%-9s %6s %6s %6s %7s %9s %5s %6s %5s %7s %7s %7s | %9s %4s %7s %7s\n", "size", "loop/s",
                 "lp max", "rounds", "s/round", "shown/due", "lost", "atloop", "loops", "p99 ms", "max ms", "hold ms",
                 "shown/due", "lost", "p99 ms", "max ms");
    int failed = 0;
    std::vector<Figures> measured;
    for (const fs::path& movie : movies) {
        Figures figures;
        // Through the kit's exit, so the movies' streaming threads stop before the statics go.
        if (figuresFromChild(figures, [&] { return measure(movie, rounds); }, [](int status) { ofExit(status); })) {
            printRow(figures);
            measured.push_back(figures);
        } else {
            std::fprintf(stderr, "%-10s did not report (%s)\n", "?", movie.c_str());
            ++failed;
        }
    }
    std::fprintf(stderr,
                 "loop/s: frames of the program's loop per second; lp max: the longest of them in ms, after\n"
                 "the first second. steady: after the first second, for\n"
                 "%d rounds' time and at least %d loop points (at most three times that long).\n"
                 "rounds: loop points passed; s/round: mean time from one to the next (%.3f s is right).\n"
                 "shown/due: distinct new movie frames shown per frame due at %.0f/s over that time.\n"
                 "lost: frame numbers skipped; atloop: of those, skipped across the wrap from frame %d to 0\n"
                 "(126 -> 0 loses one); loops: loop points that skipped any.\n"
                 "p99 ms, max ms: intervals between new frames (a frame lasts %.1f ms).\n"
                 "hold ms: longest a frame stayed on screen at a loop point (the last before the wrap or the\n"
                 "first after it). first s: the first second after set-up, preroll and start of playing.\n",
                 rounds, rounds, kMovieFrames / kMovieRate, kMovieRate, kMovieFrames - 1, 1000 / kMovieRate);
    if (!measured.empty()) printSplit(measured);
    return failed > 0 ? 1 : 0;
}
