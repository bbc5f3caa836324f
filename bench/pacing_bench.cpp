// Frame pacing in map mode: the program plays movies whose frames carry their own number,
// and at every buffer swap the number is read back from the window, so skipped frames,
// frames held too long and stutters at the loop point show frame by frame.
// A second table splits each interval's delay between the movie player and the loop: when
// the player handed each frame over (from its debug log) and when the frame reached the
// screen.
// Usage: pacing_bench [rounds, default 10] [MOVIE...]; without movies, the three sizes
// made by make-numbered-movies.sh into the build folder (made on first use).
//
// The long mode runs hundreds of rounds of a short movie and sets each frame's time beside
// an ideal clock (its phase), and each round's beep, recorded from a private sound server,
// beside the time the round's first frame reached the screen:
// pacing_bench --long [rounds, default 300] [--seconds S | --minutes M] [--csv DIR] [MOVIE...]
// Without movies, the 20-frame movies made by make-numbered-movies.sh: silent, and with
// sound as long as the picture, 100 ms longer and 100 ms shorter. --csv writes each round's
// figures to DIR/<movie>.csv.
#include "BeepRecorder.h"
#include "ChildFigures.h"
#include "Corvane.h"
#include "Folders.h"
#include "PulseServer.h"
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
#include <memory>
#include <string>
#include <thread>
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
int stepsForward(int from, int to, int frames = kMovieFrames) { return ((to - from) % frames + frames) % frames; }

// A forward step to a lower number: the movie came round to its start.
bool wrapsAround(int from, int to, int frames = kMovieFrames) {
    return to < from && stepsForward(from, to, frames) <= frames / 2;
}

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
    StripReader(Corvane* program, size_t capacity, size_t swapCapacity, Clock::time_point start,
                int frames = kMovieFrames)
        : program(program), start(start), frames(frames) {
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
        if (lastNumber != kUnread && now >= kFirstSeconds && wrapsAround(lastNumber, number, frames)) ++steadyWraps;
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
    int frames;  // in the movie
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

// The long mode: hundreds of rounds of a short movie, the picture's phase against an ideal
// clock, and the sound against the picture at every round's first frame.

// What ffprobe says about a movie: its picture's frames and rate, its tracks' lengths.
struct MovieInfo {
    int frames = 0;
    double rate = 0;
    double pictureSeconds = 0;
    double soundSeconds = -1;  // no sound track
};

bool probeMovie(const fs::path& movie, MovieInfo& info) {
    const std::string command = "ffprobe -v error -count_frames -show_entries "
                                "stream=codec_type,r_frame_rate,duration,nb_read_frames -of default=nw=1 '" +
                                movie.string() + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return false;
    char line[256];
    std::string type;
    while (std::fgets(line, sizeof line, out)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = text.substr(0, equals), value = text.substr(equals + 1);
        if (key == "codec_type") {
            type = value;
        } else if (type == "video" && info.frames == 0) {
            int numerator = 0, denominator = 1;
            if (key == "r_frame_rate" && std::sscanf(value.c_str(), "%d/%d", &numerator, &denominator) == 2 &&
                denominator > 0)
                info.rate = double(numerator) / denominator;
            if (key == "duration") info.pictureSeconds = std::atof(value.c_str());
            if (key == "nb_read_frames") info.frames = std::atoi(value.c_str());
        } else if (type == "audio" && key == "duration" && info.soundSeconds < 0) {
            info.soundSeconds = std::atof(value.c_str());
        }
    }
    return pclose(out) == 0 && info.frames > 1 && info.rate > 0;
}

// The figures of one long run, computed in the child.
struct LongFigures {
    double loopRate = 0, longestLoopFrameMs = 0;
    int unreadable = 0;
    bool overflow = false;
    // The picture, from the first frame shown after the first second to the last.
    double seconds = 0;
    double roundsShown = 0, roundsDue = 0;
    int framesAdvanced = 0;
    double framesDue = 0;
    int lost = 0, lostAtLoop = 0, largestSkip = 0;
    int loopPoints = 0, holdsOver = 0;  // loop points passed; those held over 1.5 periods
    double holdLongestMs = 0, holdMedianMs = 0;
    double intervalP99Ms = 0, intervalLongestMs = 0;
    // Phase: each new frame's time less its place on the ideal clock, ms.
    double phaseMin = 0, phaseMedian = 0, phaseMax = 0, phaseFarthest = 0, phaseSlope = 0;
    double phaseStart = 0, phaseMiddle = 0, phaseEnd = 0;
    int jumps = 0;
    double jumpMedianMs = 0, roundsBetweenJumps = 0;
    // The sound against the picture at each round's first frame.
    char soundProblem[200] = "";
    int rounds = 0, firstFramesMissing = 0;
    int beeps = 0, matched = 0, noBeep = 0;
    double beepIntervalMedian = 0, beepIntervalMin = 0, beepIntervalMax = 0, beepPeak = 0;
    double offsetMedian = 0, offsetMin = 0, offsetMax = 0, offsetFarthest = 0;
    double offsetSlope = 0, offsetMoved = 0;  // followed from round to round
    // The recording's own checks.
    long long buffers = 0;
    int sampleRate = 0;
    double lagMedianMs = 0, lagLongestMs = 0, clockOffsetMs = 0, heldWithinMs = 0;
    long long stampJumps = 0;
    bool recordingIncomplete = false;
};

// A new frame with its place in the whole run: round * frames + number.
struct Placed {
    double seconds;
    long long index;
};

// One round that began inside the measured span.
struct Round {
    long long number = 0;     // counted from the round of the first frame after the first second
    double firstFrame = NAN;  // when its first frame reached the screen; NaN: it never did
    double phaseMs = NAN;     // of its first frame
    double holdMs = NAN;      // the longest hold at the loop point it began with
    double soundMs = NAN;     // the nearest beep within 0.3 s of its first frame, less that time
};

double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Least-squares slope of y over x, per unit of x.
double slopeOf(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    if (n < 2) return 0;
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
    mx /= n;
    my /= n;
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < n; ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
    return sxx > 0 ? sxy / sxx : 0;
}

// The frames shown after the first second, each placed in the run. A number goes forward
// from the one before; should the screen have stood still for more than half a round, the
// rounds that the time says passed are counted in too.
std::vector<Placed> placeFrames(const std::vector<Shown>& shown, int frames, double rate) {
    std::vector<Placed> placed;
    for (const Shown& s : shown) {
        if (s.seconds < kFirstSeconds) continue;
        if (placed.empty()) {
            placed.push_back({s.seconds, s.number});
            continue;
        }
        const Placed& before = placed.back();
        const long long next = before.index + stepsForward(int(before.index % frames), s.number, frames);
        const double expected = before.index + (s.seconds - before.seconds) * rate;
        const long long extra = std::max(0LL, std::llround((expected - next) / frames));
        placed.push_back({s.seconds, next + extra * frames});
    }
    return placed;
}

// Phase jumps: changes of over a quarter of a second from one round's first frame to the
// next shown; a change spread over neighbouring rounds counts once.
void findJumps(const std::vector<Round>& rounds, LongFigures& f) {
    std::vector<double> sizes, between;
    double lastPhase = NAN;
    long long lastRound = 0, jumpRound = -1, lastJumpStart = -1;
    for (const Round& r : rounds) {
        if (std::isnan(r.phaseMs)) continue;
        if (!std::isnan(lastPhase) && std::abs(r.phaseMs - lastPhase) > 250) {
            const double change = r.phaseMs - lastPhase;
            if (jumpRound == lastRound) {
                sizes.back() += change;
            } else {
                sizes.push_back(change);
                if (lastJumpStart >= 0) between.push_back(double(r.number - lastJumpStart));
                lastJumpStart = r.number;
            }
            jumpRound = r.number;
        }
        lastPhase = r.phaseMs;
        lastRound = r.number;
    }
    f.jumps = int(sizes.size());
    f.jumpMedianMs = medianOf(sizes);
    f.roundsBetweenJumps = medianOf(between);
}

std::vector<Round> measurePicture(const std::vector<Placed>& placed, int frames, double rate, LongFigures& f) {
    std::vector<Round> rounds;
    if (placed.size() < 2) return rounds;
    const double period = 1 / rate;
    const Placed &anchor = placed.front(), &last = placed.back();
    f.seconds = last.seconds - anchor.seconds;
    f.framesAdvanced = int(last.index - anchor.index);
    f.framesDue = f.seconds * rate;
    f.roundsShown = double(f.framesAdvanced) / frames;
    f.roundsDue = f.framesDue / frames;
    // Every round that began inside the span, its first frame shown or not.
    const long long firstRound = (anchor.index + frames - 1) / frames, lastRound = last.index / frames;
    for (long long r = firstRound; r <= lastRound; ++r) rounds.push_back({r - anchor.index / frames});
    auto roundOf = [&](long long index) -> Round& { return rounds[size_t(index / frames - firstRound)]; };

    std::vector<double> phase, times, intervals, holds;
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        const double ms = (p.seconds - anchor.seconds - double(p.index - anchor.index) * period) * 1000;
        phase.push_back(ms);
        times.push_back(p.seconds);
        if (p.index % frames == 0) {
            roundOf(p.index).firstFrame = p.seconds;
            roundOf(p.index).phaseMs = ms;
        }
        if (i == 0) continue;
        const Placed& before = placed[i - 1];
        intervals.push_back((p.seconds - before.seconds) * 1000);
        const int step = int(p.index - before.index);
        f.lost += step - 1;
        f.largestSkip = std::max(f.largestSkip, step - 1);
        const long long crossed = p.index / frames - before.index / frames;
        if (crossed == 0) continue;
        f.loopPoints += int(crossed);
        f.lostAtLoop += step - 1;
        // The last frame before the loop point, and the first after it (until the next).
        double hold = (p.seconds - before.seconds) * 1000;
        if (i + 1 < placed.size()) hold = std::max(hold, (placed[i + 1].seconds - p.seconds) * 1000);
        holds.push_back(hold);
        roundOf(p.index).holdMs = hold;
        f.holdsOver += hold > 1.5 * period * 1000;
    }
    f.rounds = int(rounds.size());
    for (const Round& r : rounds) f.firstFramesMissing += std::isnan(r.firstFrame);
    const Spread spread = spreadOf(intervals);
    f.intervalP99Ms = spread.p99;
    f.intervalLongestMs = spread.longest;
    const Spread held = spreadOf(holds);
    f.holdLongestMs = held.longest;
    f.holdMedianMs = held.median;

    f.phaseMin = *std::min_element(phase.begin(), phase.end());
    f.phaseMax = *std::max_element(phase.begin(), phase.end());
    f.phaseMedian = medianOf(phase);
    for (double p : phase) f.phaseFarthest = std::max(f.phaseFarthest, std::abs(p - f.phaseMedian));
    f.phaseSlope = slopeOf(times, phase) * 60;  // ms per minute
    // The phase's median over the first, middle and last tenth of the span.
    auto tenth = [&](double from) {
        std::vector<double> in;
        for (size_t i = 0; i < phase.size(); ++i) {
            const double at = (times[i] - anchor.seconds) / f.seconds;
            if (at >= from && at <= from + 0.1) in.push_back(phase[i]);
        }
        return medianOf(in);
    };
    f.phaseStart = tenth(0);
    f.phaseMiddle = tenth(0.45);
    f.phaseEnd = tenth(0.9);
    findJumps(rounds, f);
    return rounds;
}

// The beep nearest to `at` in the sorted onsets, as seconds from `at`; NaN when there is none.
double nearestBeep(const std::vector<double>& beeps, double at) {
    const auto after = std::lower_bound(beeps.begin(), beeps.end(), at);
    double nearest = NAN;
    if (after != beeps.end()) nearest = *after - at;
    if (after != beeps.begin() && (std::isnan(nearest) || at - *(after - 1) < nearest)) nearest = *(after - 1) - at;
    return nearest;
}

void measureSound(const BeepRecorder& recorder, Clock::time_point start, double end, std::vector<Round>& rounds,
                  LongFigures& f) {
    f.buffers = recorder.bufferCount();
    f.sampleRate = recorder.rate();
    f.clockOffsetMs = recorder.clockOffset();
    f.recordingIncomplete = recorder.incomplete();
    f.stampJumps = recorder.stampJumps();
    const Spread lags = spreadOf(recorder.arrivalLagsMs());
    f.lagMedianMs = lags.median;
    f.lagLongestMs = lags.longest;
    f.heldWithinMs = recorder.heldWithinMs();
    std::vector<double> beeps, intervals;
    for (double at : recorder.onsets(start))
        if (at >= kFirstSeconds && at <= end + 0.5) beeps.push_back(at);
    f.beeps = int(beeps.size());
    for (size_t i = 1; i < beeps.size(); ++i) intervals.push_back(beeps[i] - beeps[i - 1]);
    if (!intervals.empty()) {
        f.beepIntervalMedian = medianOf(intervals);
        f.beepIntervalMin = *std::min_element(intervals.begin(), intervals.end());
        f.beepIntervalMax = *std::max_element(intervals.begin(), intervals.end());
    }
    f.beepPeak = medianOf(recorder.beepPeaks());

    // Followed from round to round: each round's beep is the one nearest to where the round
    // before put it, so an offset that slides past a round's length keeps its slope.
    std::vector<double> found, followed, at;
    double offset = NAN;
    for (Round& r : rounds) {
        if (std::isnan(r.firstFrame)) continue;
        const double nearest = nearestBeep(beeps, r.firstFrame);
        if (!std::isnan(nearest) && std::abs(nearest) <= 0.3) {
            r.soundMs = nearest * 1000;
            found.push_back(r.soundMs);
        } else {
            ++f.noBeep;
        }
        if (std::isnan(offset)) {
            offset = r.soundMs / 1000;  // NaN until a beep is found within 0.3 s
        } else {
            const double moved = nearestBeep(beeps, r.firstFrame + offset);
            if (std::isnan(moved) || std::abs(moved) > 0.3) continue;
            offset += moved;
        }
        if (std::isnan(offset)) continue;
        followed.push_back(offset * 1000);
        at.push_back(r.firstFrame);
    }
    f.matched = int(found.size());
    if (found.empty()) return;
    f.offsetMin = *std::min_element(found.begin(), found.end());
    f.offsetMax = *std::max_element(found.begin(), found.end());
    f.offsetMedian = medianOf(found);
    for (double o : found) f.offsetFarthest = std::max(f.offsetFarthest, std::abs(o - f.offsetMedian));
    f.offsetSlope = slopeOf(at, followed) * 60;
    f.offsetMoved = followed.back() - followed.front();
}

void writeRounds(const std::string& csv, const std::vector<Round>& rounds) {
    FILE* out = std::fopen(csv.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "pacing_bench: cannot write %s\n", csv.c_str());
        return;
    }
    auto field = [out](double value, const char* format) {
        if (!std::isnan(value)) std::fprintf(out, format, value);
    };
    std::fprintf(out, "round,first_frame_s,phase_ms,loop_hold_ms,sound_offset_ms\n");
    for (const Round& r : rounds) {
        std::fprintf(out, "%lld,", r.number);
        field(r.firstFrame, "%.6f");
        std::fprintf(out, ",");
        field(r.phaseMs, "%.2f");
        std::fprintf(out, ",");
        field(r.holdMs, "%.2f");
        std::fprintf(out, ",");
        field(r.soundMs, "%.2f");
        std::fprintf(out, "\n");
    }
    std::fclose(out);
}

void copyText(char* to, size_t room, const std::string& text) { std::snprintf(to, room, "%s", text.c_str()); }

// Runs the program in map mode on the movie for the first second and `seconds` after it,
// with its sound going to a private server whose output is recorded. A round's figures go
// to `csv` when it is not empty.
LongFigures measureLong(const fs::path& movie, const MovieInfo& info, double seconds, const std::string& csv) {
    LongFigures figures;
    corvane_test::PulseServer server;
    std::unique_ptr<BeepRecorder> recorder;
    if (server.start()) {
        // The program's process alone reaches this server, from the player's first load on.
        for (const auto& [name, value] : server.clientEnvironment()) setenv(name.c_str(), value.c_str(), 1);
        recorder = std::make_unique<BeepRecorder>(server.address(), "corvane_null.monitor", seconds + 10);
        std::string why;
        if (!recorder->start(why)) {
            copyText(figures.soundProblem, sizeof figures.soundProblem, why);
            recorder.reset();
        }
    } else {
        copyText(figures.soundProblem, sizeof figures.soundProblem, "no sound server: " + server.log());
        setenv("PULSE_SERVER", corvane_test::kNoSoundServer, 1);
    }

    corvane_test::DataFolder folder("pacing-bench", true);
    fillDataFolder(folder, movie);
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    auto* program = new Corvane();
    program->setup();
    const auto start = Clock::now();
    program->update();
    const double end = kFirstSeconds + seconds;
    // Room for every frame due, twice over; loop frames: 2,000 a second.
    StripReader reader(program, size_t((end + 1) * info.rate * 2), size_t(end * 2000), start, info.frames);
    double elapsed = 0;
    while (elapsed < end) {
        window.processEvents();
        window.renderFrame(&reader);
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // The last round's beep reaches the recording a little after its frame reached the screen.
    if (recorder) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        recorder->stop();
    }
    figures.loopRate = reader.swapCount() / elapsed;
    figures.longestLoopFrameMs = spreadOf(reader.loopFrameMs()).longest;
    figures.unreadable = reader.unreadableSwaps();
    figures.overflow = reader.overflowed();

    std::vector<Round> rounds = measurePicture(placeFrames(reader.shown(), info.frames, info.rate), info.frames,
                                               info.rate, figures);
    if (recorder) measureSound(*recorder, start, elapsed, rounds, figures);
    if (!csv.empty()) writeRounds(csv, rounds);
    return figures;
}

double loadAverage() {
    double load = -1;
    if (FILE* in = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(in, "%lf", &load) != 1) load = -1;
        std::fclose(in);
    }
    return load;
}

const char* yesNo(bool met) { return met ? "yes" : "NO"; }

void printLong(const fs::path& movie, const MovieInfo& info, const LongFigures& f, double loadBefore,
               double loadAfter) {
    const double period = 1000 / info.rate;
    char sound[96] = "no sound track";
    if (info.soundSeconds >= 0)
        std::snprintf(sound, sizeof sound, "sound %.3f s (%+.0f ms)", info.soundSeconds,
                      (info.soundSeconds - info.pictureSeconds) * 1000);
    std::fprintf(stderr, "\n%s: picture %.3f s (%d frames at %.0f/s), %s; load %.2f -> %.2f\n",
                 movie.filename().c_str(), info.pictureSeconds, info.frames, info.rate, sound, loadBefore, loadAfter);
    std::fprintf(stderr, "  rounds    %.1f shown / %.1f due over %.1f s; frames %d / %.0f, lost %d (%d at loop points, "
                 "most at once %d)\n",
                 f.roundsShown, f.roundsDue, f.seconds, f.framesAdvanced, f.framesDue, f.lost, f.lostAtLoop,
                 f.largestSkip);
    std::fprintf(stderr, "  holds     %d loop points: longest %.0f ms (%.1f periods), median %.0f ms, %d over 1.5 "
                 "periods; between new frames p99 %.0f ms, longest %.0f ms\n",
                 f.loopPoints, f.holdLongestMs, f.holdLongestMs / period, f.holdMedianMs, f.holdsOver, f.intervalP99Ms,
                 f.intervalLongestMs);
    std::fprintf(stderr, "  phase ms  min %.0f, median %.0f, max %.0f, farthest from median %.0f; start %.0f, middle "
                 "%.0f, end %.0f; slope %+.0f ms/min; jumps %d",
                 f.phaseMin, f.phaseMedian, f.phaseMax, f.phaseFarthest, f.phaseStart, f.phaseMiddle, f.phaseEnd,
                 f.phaseSlope, f.jumps);
    if (f.jumps > 0) std::fprintf(stderr, " (median %+.0f ms", f.jumpMedianMs);
    if (f.jumps > 1) std::fprintf(stderr, ", every %.0f rounds", f.roundsBetweenJumps);
    std::fprintf(stderr, "%s\n", f.jumps > 0 ? ")" : "");
    if (f.soundProblem[0] != 0) {
        std::fprintf(stderr, "  sound     not measured: %s\n", f.soundProblem);
    } else if (info.soundSeconds < 0) {
        std::fprintf(stderr, "  sound     none in the movie; %d beeps heard\n", f.beeps);
    } else {
        std::fprintf(stderr, "  sound ms  at %d of %d rounds' first frames: median %+.1f, min %+.1f, max %+.1f, "
                     "farthest from median %.1f; slope %+.1f ms/min (moved %+.0f ms over the run); no beep within "
                     "0.3 s: %d; first frame not shown: %d\n",
                     f.matched, f.rounds, f.offsetMedian, f.offsetMin, f.offsetMax, f.offsetFarthest, f.offsetSlope,
                     f.offsetMoved, f.noBeep, f.firstFramesMissing);
        std::fprintf(stderr, "  beeps     %d heard, %.1f ms apart (least %.1f, most %.1f), peak %.2f of full scale\n",
                     f.beeps, f.beepIntervalMedian * 1000, f.beepIntervalMin * 1000, f.beepIntervalMax * 1000,
                     f.beepPeak);
    }
    if (f.soundProblem[0] == 0)
        std::fprintf(stderr, "  recording %lld buffers at %d Hz, arriving %.1f ms after their last sample (longest %.1f); "
                     "stamps held within %.1f ms; %lld stamps jumped; GStreamer's clock %+.3f ms from "
                     "steady_clock%s\n",
                     f.buffers, f.sampleRate, f.lagMedianMs, f.lagLongestMs, f.heldWithinMs, f.stampJumps,
                     f.clockOffsetMs, f.recordingIncomplete ? "; RECORD INCOMPLETE" : "");
    std::fprintf(stderr, "  loop      %.0f frames/s, longest %.0f ms", f.loopRate, f.longestLoopFrameMs);
    if (f.unreadable > 0 || f.overflow)
        std::fprintf(stderr, "; %d swaps with no number readable%s", f.unreadable,
                     f.overflow ? ", record full: figures incomplete" : "");
    std::fprintf(stderr, "\n");
    const bool withSound = info.soundSeconds >= 0 && f.soundProblem[0] == 0;
    std::fprintf(stderr, "  targets   rounds within 1: %s; phase within 50 ms of its median: %s; no frame lost: %s; "
                 "no hold over 1.5 periods: %s",
                 yesNo(std::abs(f.roundsShown - f.roundsDue) <= 1), yesNo(f.phaseFarthest <= 50), yesNo(f.lost == 0),
                 yesNo(f.holdsOver == 0));
    if (withSound)
        std::fprintf(stderr, "; sound within 20 ms of its median at every round: %s",
                     yesNo(f.matched > 0 && f.noBeep == 0 && f.firstFramesMissing == 0 && f.offsetFarthest <= 20));
    std::fprintf(stderr, "\n");
}

void printLongLegend() {
    std::fprintf(stderr,
                 "\nrounds: rounds of frames the picture went through (frames advanced / frames a round) against\n"
                 "the rounds its time holds at the movie's rate, from the first new frame after the first second\n"
                 "to the last. lost: frame numbers skipped. holds: the longest a frame stayed on screen at a loop\n"
                 "point (the last before it or the first after it; a frame lasts one period).\n"
                 "phase: each new frame's time on screen less its place on an ideal clock (its index in the whole\n"
                 "run x the period), anchored at the first new frame after the first second. A slowly growing\n"
                 "delay is a slope; a jump back of the running time shows as a jump (frames skipped at once):\n"
                 "jumps count changes of over 250 ms from one round's first frame to the next.\n"
                 "sound: the onset of the beep at the start of the movie's first frame, recorded from the private\n"
                 "sound server's null sink, less the time that round's first frame reached the screen. The\n"
                 "recording's latency is an unknown constant: the spread and the slope against the median\n"
                 "matter. The slope follows the offset from round to round (each round's beep the one nearest\n"
                 "to where the round before had it), so an offset sliding past the 0.3 s keeps its trend.\n"
                 "beeps: onsets heard, and the time between them (one round, when the sound loops with the\n"
                 "picture). recording: the stamps count samples; each beep is set on the clock by the\n"
                 "promptest buffer of the 10 s around it (no buffer arrives before its last sample was\n"
                 "played); held within: how far apart the promptest arrivals of each 10 s lie: a few ms, or\n"
                 "up to the sink's block (about 20 ms) while a movie plays into it, growing by a few ms a\n"
                 "minute as the server's count of samples drifts from the monotonic clock; samples lost on\n"
                 "the way would show as a larger step. Stamps jump where the recording fell behind and\n"
                 "dropped samples (their time is kept).\n"
                 "targets: rounds within 1 of those due, phase within 50 ms of its median (no\n"
                 "slope, no jump), no frame lost, no hold over 1.5 periods, and the sound within 20 ms of its\n"
                 "median at every round's first frame, with no slope.\n");
}

// pacing_bench --long [rounds] [--seconds S | --minutes M] [--csv DIR] [MOVIE...]
int runLong(int argc, char** argv) {
    int rounds = 300;
    double seconds = 0;
    std::string csvDir;
    std::vector<fs::path> movies;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--seconds" || arg == "--minutes") && i + 1 < argc) {
            seconds = std::atof(argv[++i]) * (arg == "--minutes" ? 60 : 1);
        } else if (arg == "--csv" && i + 1 < argc) {
            csvDir = argv[++i];
        } else if (movies.empty() && !arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
            rounds = std::max(1, std::atoi(arg.c_str()));
        } else {
            movies.push_back(fs::absolute(arg));
        }
    }
    if (movies.empty()) {
        const fs::path dir = CORVANE_NUMBERED_MOVIE_DIR;
        const std::string make = "bash '" CORVANE_NUMBERED_MOVIE_SCRIPT "' '" + dir.string() + "' short >&2";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "pacing_bench: cannot make the short numbered movies in %s\n", dir.c_str());
            return 1;
        }
        for (const char* name : {"short20-silent.mov", "short20-sound-same.mov", "short20-sound-longer100ms.mov",
                                 "short20-sound-shorter100ms.mov"})
            movies.push_back(dir / name);
    }
    if (!csvDir.empty()) fs::create_directories(csvDir);

    std::fprintf(stderr, "\n== Long run in map mode: ");
    if (seconds > 0)
        std::fprintf(stderr, "%.0f s", seconds);
    else
        std::fprintf(stderr, "%d rounds", rounds);
    std::fprintf(stderr, " after a first second, the picture against an ideal clock and the sound against the "
                         "picture ==\n");
    int failed = 0;
    for (const fs::path& movie : movies) {
        MovieInfo info;
        if (!fs::is_regular_file(movie)) {
            std::fprintf(stderr, "\n%s: no such file\n", movie.c_str());
            ++failed;
            continue;
        }
        if (!probeMovie(movie, info)) {
            std::fprintf(stderr, "\n%s: ffprobe cannot tell its frames and rate\n", movie.c_str());
            ++failed;
            continue;
        }
        const double runSeconds = seconds > 0 ? seconds : rounds * info.frames / info.rate;
        const std::string csv = csvDir.empty() ? "" : (fs::path(csvDir) / movie.stem()).string() + ".csv";
        const double loadBefore = loadAverage();
        LongFigures figures;
        if (figuresFromChild(figures, [&] { return measureLong(movie, info, runSeconds, csv); },
                             [](int status) { ofExit(status); })) {
            printLong(movie, info, figures, loadBefore, loadAverage());
        } else {
            std::fprintf(stderr, "\n%s: did not report\n", movie.c_str());
            ++failed;
        }
    }
    printLongLegend();
    return failed > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--long") == 0) return runLong(argc - 2, argv + 2);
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
