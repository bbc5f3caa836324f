// Movies written over while they play, as `cp new.mov data/IMG_0139.MOV` does to a kiosk that
// runs for weeks: one line and the last frame kept, then, with no key pressed, the new
// version playing once the copy is complete (or one line more if it cannot), nothing left
// behind.
#include "CapturedOutput.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = steady_clock;
using namespace corvane_test;

namespace {

// What cp leaves while it works: the file cut short (it truncates first, then writes), or at
// the end another movie in the same file, written at once or slowly, as over a slow disk or
// a network share.
enum class Kind { emptied, cutToAQuarter, copiedOver, copiedSlowly };
struct Change {
    const char* name;
    Kind kind;
    bool playsAfter() const { return kind == Kind::copiedOver || kind == Kind::copiedSlowly; }
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

const Change kChanges[] = {{"Emptied", Kind::emptied},
                           {"CutToAQuarter", Kind::cutToAQuarter},
                           {"CopiedOver", Kind::copiedOver},
                           {"CopiedSlowly", Kind::copiedSlowly}};

std::string changeName(const testing::TestParamInfo<Change>& info) { return info.param.name; }

// The same file (and inode) emptied, then written in twenty pieces a tenth of a second apart.
void copySlowly(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    const size_t piece = bytes.size() / 20 + 1;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        out.write(bytes.data() + at, std::streamsize(std::min(piece, bytes.size() - at)));
        out.flush();
        std::this_thread::sleep_for(milliseconds(100));
    }
}

// Returns when the change is complete.
void writeOver(const std::string& path, const Change& c, const std::string& other) {
    switch (c.kind) {
    case Kind::emptied:
    case Kind::cutToAQuarter:
        ASSERT_EQ(truncate(path.c_str(), off_t(double(fs::file_size(path)) * (c.kind == Kind::emptied ? 0 : 0.25))), 0)
            << path;
        break;
    case Kind::copiedOver:
        // cp itself: the same file (and inode) rewritten in place.
        ASSERT_EQ(std::system(("cp '" + other + "' '" + path + "'").c_str()), 0) << "cp " << other << " " << path;
        break;
    case Kind::copiedSlowly:
        copySlowly(other, path);
        break;
    }
}

std::string stoppedLine(const std::string& name) {
    return "[ error ] ofVideoPlayer: playback of \"../../../data/" + name +
           "\" stopped: the file changed while it played\n";
}

std::string newVersionLine(const std::string& name) {
    return "[ notice ] ofVideoPlayer: \"../../../data/" + name + "\" has a new version: it plays again\n";
}

std::string cannotLoadLine(const std::string& name) {
    return "[ error ] ofVideoPlayer: cannot load \"../../../data/" + name +
           "\": the file is damaged or cut short: no frame could be read from it\n";
}

// What the kit says once the change is complete: the movie stopped; then its new version
// plays, or cannot be loaded (cut short), or nothing (an empty file is not tried).
std::string linesAfter(const Change& c, const std::string& name) {
    switch (c.kind) {
    case Kind::emptied:
        return stoppedLine(name);
    case Kind::cutToAQuarter:
        return stoppedLine(name) + cannotLoadLine(name);
    case Kind::copiedOver:
    case Kind::copiedSlowly:
        break;
    }
    return stoppedLine(name) + newVersionLine(name);
}

// Waits for the line that says the movie stopped, from output position `from`; returns how
// long it took from `changed`.
milliseconds waitForStop(ProgramRun& run, const std::string& name, size_t from, Clock::time_point changed,
                         const std::string& what) {
    EXPECT_TRUE(run.waitForOutput(stoppedLine(name), kPatience, from))
        << what << ": waited for the line that " << name << " stopped; the program " << run.ending()
        << " and wrote:\n"
        << run.out().substr(from);
    return duration_cast<milliseconds>(Clock::now() - changed);
}

struct Held {
    int threads = 0, sockets = 0, others = 0;   // descriptors: sockets, and all the rest
};

int socketsOf(pid_t pid) {
    int sockets = 0;
    std::error_code gone;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone))
        sockets += fs::read_symlink(fd.path(), gone).string().rfind("socket:", 0) == 0;
    return sockets;
}

// What the program holds once its descriptors have not changed for a second: a closed movie's
// pipeline stops on a worker of its own, after the key that closed it. GLib's idle pool
// workers come and go at their own pace, so the threads are only read.
std::optional<Held> heldAtRest(pid_t pid) {
    const auto deadline = Clock::now() + kPatience;
    int last = openDescriptors(pid);
    for (auto since = Clock::now(); Clock::now() < deadline;) {
        std::this_thread::sleep_for(milliseconds(50));
        const int now = openDescriptors(pid);
        if (now != last) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= seconds(1)) {
            const int sockets = socketsOf(pid);
            return Held{threadCount(pid), sockets, now - sockets};
        }
    }
    return std::nullopt;
}

// Escape ends the program with status 0 within a second, and nothing on the way looked like
// a crash or a library's complaint of misuse.
void expectCleanEscape(ProgramRun& run) {
    ASSERT_TRUE(run.running()) << run.err();
    const auto pressed = Clock::now();
    run.key("Escape");
    EXPECT_EQ(run.waitForExit(), 0) << "after Escape the program " << run.ending();
    const auto took = duration_cast<milliseconds>(Clock::now() - pressed).count();
    std::printf("[ figure ] Escape to the end of the program: %lld ms\n", (long long)took);
    EXPECT_LT(took, 1000) << "Escape took too long to end the program";
    const std::string err = run.err();
    for (const char* alarm : {"Sanitizer", "runtime error", "CRITICAL", "Segmentation", "terminate called"})
        EXPECT_EQ(err.find(alarm), std::string::npos) << "standard error holds \"" << alarm << "\":\n" << err;
}

// Place 0's movie, the movie copied over it and place 1's, each its own colour; no map
// picture, so the movie is seen uncovered.
const Colour kPlace0{200, 30, 30}, kOther{200, 160, 30}, kPlace1{30, 160, 30};
const int kMovieX = 600, kMovieY = 100;   // inside the movie, away from the discs

struct MapFolder : DataFolder {
    const std::string movie = data + "/IMG_0139.MOV", pristine = root + "/pristine.mov", other = root + "/other.mov";
    MapFolder() : DataFolder("written-over-map") {
        // Short movies, so loop points come often.
        EXPECT_TRUE(makeSolidMovie(pristine, kPlace0, 640, 480, 1.0, true));
        EXPECT_TRUE(makeSolidMovie(other, kOther, 640, 480, 1.5, true));
        EXPECT_TRUE(makeSolidMovie(data + "/IMG_0141.MOV", kPlace1, 640, 480, 1.0, true));
        fs::copy_file(pristine, movie);
    }
};

// One round: place 0's movie written over while it plays stops with its line and keeps its
// last frame; with no key pressed, once the copy is complete, the new version plays (or a
// file cut short says once that it cannot be loaded); s leaves it, the file is put back,
// and a plays it again. Returns the time from the end of the change to the new version on
// screen (to the stop's line when nothing new plays).
milliseconds mapRound(ProgramRun& run, const MapFolder& folder, const Change& c, const std::string& what) {
    EXPECT_TRUE(run.pixelBecomes(kMovieX, kMovieY, kPlace0, 8)) << what << ": place 0's movie before the change";
    const size_t before = run.out().size();
    const auto started = Clock::now();
    writeOver(folder.movie, c, folder.other);
    const auto changed = Clock::now();
    waitForStop(run, "IMG_0139.MOV", before, started, what);
    milliseconds took{0};
    if (c.playsAfter()) {
        EXPECT_TRUE(run.pixelBecomes(kMovieX, kMovieY, kOther, 8)) << what << ": the new version, with no key pressed";
        took = duration_cast<milliseconds>(Clock::now() - changed);
    } else {
        took = duration_cast<milliseconds>(Clock::now() - started);
        if (c.kind == Kind::cutToAQuarter) {
            EXPECT_TRUE(run.waitForOutput(cannotLoadLine("IMG_0139.MOV"), kPatience, before))
                << what << ": the file cut short was not tried once; said:\n"
                << run.out().substr(before);
        }
        EXPECT_TRUE(run.sync()) << what << ": no answer to x after the line; the program " << run.ending();
        // Its last good frame stays: nothing the broken file holds replaces it.
        const Colour kept = run.pixel(kMovieX, kMovieY);
        EXPECT_TRUE(near(kept, kPlace0, 8)) << what << ": once stopped the movie's place shows " << kept
                                            << ", not its last frame";
    }
    const std::string keys = c.playsAfter() ? "" : ProgramRun::kSyncLines;

    run.key("s");
    EXPECT_TRUE(run.pixelBecomes(kMovieX, kMovieY, kPlace1, 8)) << what << ": place 1's movie";
    fs::copy_file(folder.pristine, folder.movie, fs::copy_options::overwrite_existing);
    run.key("a");
    EXPECT_TRUE(run.pixelBecomes(kMovieX, kMovieY, kPlace0, 8)) << what << ": place 0's movie, put back";
    EXPECT_TRUE(run.sync()) << what << ": no answer to x after a; the program " << run.ending();
    const std::string said = run.out().substr(before);
    EXPECT_EQ(programLines(said), keys + "Loading movie IMG_0141.MOV\nLoading movie IMG_0139.MOV\n" +
                                      ProgramRun::kSyncLines)
        << what;
    EXPECT_EQ(kitLines(said), linesAfter(c, "IMG_0139.MOV")) << what << ": these lines, and only they";
    return took;
}

class WrittenOverInMapMode : public testing::TestWithParam<Change> {};
class WrittenOverInEffectMode : public testing::TestWithParam<Change> {};

}  // namespace

// Five rounds in one run: each change writes its lines, and the threads and descriptors of
// the first round are all the last one holds.
TEST_P(WrittenOverInMapMode, StopsWithOneLineKeepsItsFrameAndLoadsAfreshNextTime) {
    const Change& c = GetParam();
    MapFolder folder;
    ProgramRun run(installProgram(folder.root));
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    const pid_t pid = run.processId();

    std::ostringstream times;
    std::optional<Held> first;
    for (int round = 1; round <= 5; ++round) {
        const std::string what = std::string(c.name) + ", round " + std::to_string(round);
        times << (round > 1 ? ", " : "") << mapRound(run, folder, c, what).count();
        ASSERT_TRUE(run.running()) << what << ": the program " << run.ending() << "\n" << run.err();
        if (round == 1) {
            first = heldAtRest(pid);
            ASSERT_TRUE(first) << "the program's descriptors kept changing after the first round";
        }
    }
    const std::optional<Held> last = heldAtRest(pid);
    ASSERT_TRUE(last) << "the program's descriptors kept changing after the last round";
    std::printf("[ figure ] map mode, %s: end of the change to the new version on screen (to the line when none "
                "plays) %s ms; threads %d then %d, sockets %d then %d, other "
                "descriptors %d then %d\n",
                c.name, times.str().c_str(), first->threads, last->threads, first->sockets, last->sockets,
                first->others, last->others);
    EXPECT_LE(last->threads, first->threads + 2) << "threads were left behind";
    EXPECT_EQ(last->others, first->others) << "descriptors were left behind";
    // A playing movie's pipeline holds two or three buffer pools, as its negotiation goes,
    // each with a socket pair for its waiters: one pair either way is the movie playing now,
    // not one left behind (a stopped movie's pipeline alone holds several).
    EXPECT_LE(last->sockets, first->sockets + 2) << "sockets were left behind";
    expectCleanEscape(run);
}

// The effect's movie written over: its line and the dots of its last frame; then, with no key
// pressed, the new version's dots (none: it is pure red) or the line that it cannot be
// loaded; and Escape at once.
TEST_P(WrittenOverInEffectMode, KeepsItsDotsUntilTheNewVersionAndEscapeEndsTheProgramAtOnce) {
    const Change& c = GetParam();
    DataFolder folder("written-over-effect");
    const std::string movie = folder.data + "/dark.mov", other = folder.root + "/other.mov";
    // Black: dots of radius 10, one field of the pointer's colour. Pure red, copied over it,
    // leaves no dots at all once it plays.
    ASSERT_TRUE(makeSolidMovie(movie, {0, 0, 0}, 640, 480, 1.0, true));
    ASSERT_TRUE(makeSolidMovie(other, {255, 0, 0}, 640, 480, 1.5, true));
    const Colour field{0, 100, 20}, background{200, 200, 200};
    ProgramRun run(installProgram(folder.root));
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    run.key("space space");
    ASSERT_TRUE(run.waitForOutput("creating VideoEffector with dark.mov\n")) << run.out();
    ASSERT_TRUE(run.pixelBecomes(300, 200, field, 0)) << "the dark movie's dots";

    const size_t before = run.out().size();
    const auto changed = Clock::now();
    writeOver(movie, c, other);
    const milliseconds took = waitForStop(run, "dark.mov", before, changed, c.name);
    std::printf("[ figure ] effect mode, %s: change to line %lld ms\n", c.name, (long long)took.count());
    if (c.playsAfter()) {
        EXPECT_TRUE(run.pixelBecomes(300, 200, background, 0)) << "the new version's (no) dots, with no key pressed";
    } else {
        if (c.kind == Kind::cutToAQuarter) {
            EXPECT_TRUE(run.waitForOutput(cannotLoadLine("dark.mov"), kPatience, before)) << run.out().substr(before);
        }
        ASSERT_TRUE(run.sync()) << "no answer to x after the line; the program " << run.ending();
        for (auto [x, y] : {std::pair{20, 20}, {300, 200}, {620, 460}})
            EXPECT_TRUE(near(run.pixel(x, y), field, 0)) << "the last frame's dots at " << pixelName(x, y) << ": "
                                                         << run.pixel(x, y);
    }
    const std::string said = run.out().substr(before);
    EXPECT_EQ(programLines(said), c.playsAfter() ? "" : ProgramRun::kSyncLines);
    EXPECT_EQ(kitLines(said), linesAfter(c, "dark.mov")) << "these lines, and only they";
    expectCleanEscape(run);
}

INSTANTIATE_TEST_SUITE_P(EveryChange, WrittenOverInMapMode, testing::ValuesIn(kChanges), changeName);
INSTANTIATE_TEST_SUITE_P(EveryChange, WrittenOverInEffectMode, testing::ValuesIn(kChanges), changeName);
