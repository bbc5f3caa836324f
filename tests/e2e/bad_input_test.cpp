// Whatever lies in a user's data folder must not crash, hang or slowly eat the program:
// every entry of a folder of good, odd and broken movies stepped through in the real
// program, keys pressed faster than movies load, and the ways out of every mode.
#include "CapturedOutput.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = steady_clock;
using namespace corvane_test;

namespace {

// No entry here may hold the loop for the player's whole 5 s bound: broken files fail at
// once (decodebin loses some demuxers' errors, which the player notices by its streaming
// having stopped). The margin is the harness's own latency on a loaded two-core machine.
const milliseconds kStepBound = milliseconds(4000);

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// What the kit says about one failed load, among the output `text`: its lines, leaving out
// its warning that the program then played the empty player (at most one per load).
std::vector<std::string> loadLines(const std::string& text) {
    std::vector<std::string> errors;
    int warnings = 0;
    for (const std::string& line : lines(kitLines(text))) {
        if (line.find("play on a player without a movie") != std::string::npos) ++warnings;
        else errors.push_back(line);
    }
    EXPECT_LE(warnings, 1) << text;
    return errors;
}

long long ms(Clock::duration d) { return duration_cast<milliseconds>(d).count(); }

// The folders made by make-bad-input.sh: by the CTest fixture, or here when run by hand.
std::string fixtureFolder() {
    static const std::string folder = [] {
        if (fs::exists(std::string(CORVANE_BAD_INPUT_DIR) + "/expected.txt")) return std::string(CORVANE_BAD_INPUT_DIR);
        std::string dir = makeTempFolder("bad-input-fixtures");
        std::string command = "bash '" CORVANE_E2E_SOURCE_DIR "/make-bad-input.sh' '" + dir + "' >/dev/null";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "make-bad-input.sh failed";
        return dir;
    }();
    return folder;
}

struct Expected {
    bool broken = false;
    Colour colour{0, 0, 0};
};

std::map<std::string, Expected> readExpected() {
    std::map<std::string, Expected> result;
    std::ifstream in(fixtureFolder() + "/expected.txt");
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Expected e;
        std::string what = line.substr(tab + 1);
        if (what == "broken") {
            e.broken = true;
        } else {
            std::istringstream(what) >> e.colour.r >> e.colour.g >> e.colour.b;
        }
        result[lower(line.substr(0, tab))] = e;
    }
    return result;
}

// A private install whose data folder links to a shared fixture folder, so runs in
// parallel share the movies but not the executable.
struct Install {
    std::string root;
    std::string exe;
    explicit Install(const std::string& fixture) {
        root = makeTempFolder("bad-input");
        fs::create_directory_symlink(fixtureFolder() + "/" + fixture + "/data", root + "/data");
        exe = installProgram(root);
    }
    ~Install() { fs::remove_all(root); }   // removes the link, not the fixture
};

// With no window manager freeglut leaves the window at (-1, -1), its first row and column
// off the screen; a one-pixel movie needs them readable.
void moveWindowToOrigin(ProgramRun& run) {
    EXPECT_TRUE(xdotool("search --onlyvisible --name '^Corvane$' windowmove --sync %1 0 0", run.displayName()));
}

// Nothing on the way may look like a crash or a library complaining about misuse, and
// the kit's own lines all went to standard output.
void expectNoAlarm(ProgramRun& run) {
    std::string err = run.err();
    for (const char* alarm : {"Sanitizer", "runtime error", "CRITICAL", "Segmentation", "terminate called"})
        EXPECT_EQ(err.find(alarm), std::string::npos) << "standard error holds \"" << alarm << "\":\n" << err;
    EXPECT_EQ(kitLines(err), "") << "kit lines on standard error";
}

void expectEscapeEndsWithZero(ProgramRun& run) {
    ASSERT_TRUE(run.running()) << run.err();
    auto start = Clock::now();
    run.key("Escape");
    int status = run.waitForExit();
    EXPECT_EQ(status, 0) << "after Escape the program " << run.ending() << "\n" << run.err();
    EXPECT_LT(ms(Clock::now() - start), 1000 + 500) << "Escape took too long to end the program";
    expectNoAlarm(run);
}

// Presses a key n times, one every 100 ms: faster than most movies load. The pace is the
// point of these runs; run.sync() then shows when the program has worked through them.
void quickKeys(ProgramRun& run, const std::string& key, int n) {
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::this_thread::sleep_until(start + milliseconds(100) * i);
        run.key(key);
    }
}

// What the browser shows at the corner for an entry: its first frame, or the background.
std::pair<Colour, int> cornerOf(const Expected& e) { return e.broken ? std::pair{kGrey, 0} : std::pair{e.colour, 12}; }

// The browser settled on entry `name`: its first frame at the corner, or the background
// and exactly one log line naming it; and once the program has answered the keys before,
// still so, with no line of the program's own. Returns how long it took from `start` to
// the corner (and, for a broken entry, the line) showing.
milliseconds settleOn(ProgramRun& run, const std::string& name, const Expected& e, Clock::time_point start,
                      size_t outBefore) {
    auto [want, tolerance] = cornerOf(e);
    if (e.broken) {
        EXPECT_TRUE(run.waitForOutput(name, kPatience, outBefore)) << "no line naming " << name;
    }
    EXPECT_TRUE(run.pixelBecomes(0, 0, want, tolerance)) << name;
    auto took = duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_TRUE(run.sync()) << name << ": no answer to x; the program " << run.ending();
    EXPECT_TRUE(near(run.pixel(0, 0), want, tolerance)) << name << ": after the answer to x the corner shows "
                                                        << show(run.pixel(0, 0));
    std::string said = run.out().substr(outBefore);
    EXPECT_EQ(programLines(said), ProgramRun::kSyncLines) << name << ": the step wrote lines of its own";
    if (e.broken) {
        auto errors = loadLines(said);
        EXPECT_EQ(errors.size(), 1u) << name << ": wants one log line, got:\n" << said;
        if (!errors.empty()) {
            EXPECT_NE(errors[0].find(name), std::string::npos) << errors[0];
        }
    } else {
        EXPECT_EQ(kitLines(said), "") << name << " logged while loading";
    }
    return took;
}

}  // namespace

// Every entry of a folder of the usual codecs, odd sizes, broken files and awkward names,
// after map mode without its picture and with one place movie missing; then keys faster
// than movies load, and the effect on a broken entry.
TEST(BadInputEndToEnd, EveryEntryShowsItsFirstFrameOrTheBackgroundWithOneLine) {
    const auto expected = readExpected();
    Install install("matrix");
    const auto listed = listedMovies(install.root + "/data");
    ASSERT_EQ(listed.size(), expected.size());
    ProgramRun run(install.exe);
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    moveWindowToOrigin(run);
    ASSERT_TRUE(run.sync()) << "no answer to x after start-up; the program " << run.ending();

    // Start-up: every program line exactly and in order; the missing map picture said
    // once, while the map is made, before its first movie, and not again in the first
    // frames; that movie plays uncovered.
    std::string dataPath = fs::canonical(install.exe).parent_path().string() + "/../../../data/";
    EXPECT_EQ(programLines(run.out()),
              dataPath + scanLines(dataPath) +
                  "VideoBrowser instantiated\nLoading movie IMG_0139.MOV\nVideoMap instantiated\n" +
                  ProgramRun::kSyncLines);
    EXPECT_NE(run.out().find("\nVideoBrowser instantiated\n[ error ] ofImage: cannot load \"map.png\": no such file\n"
                             "Loading movie IMG_0139.MOV\nVideoMap instantiated\n"),
              std::string::npos)
        << run.out();
    int mapLines = 0;
    for (const std::string& line : lines(run.out())) mapLines += line.find("map.png") != std::string::npos;
    EXPECT_EQ(mapLines, 1) << run.out();
    EXPECT_TRUE(run.pixelBecomes(10, 10, {240, 240, 240}, 12)) << "movie of place 0";
    EXPECT_TRUE(run.pixelBecomes(140, 440, kWhite, 0)) << "disc of place 0";

    // Place 1 has no movie: its line, straight after it the kit's one error line naming
    // it, the disc moves, the corner is empty. The next step's line follows with nothing
    // between but the kit's warning that the empty player was played.
    size_t outBefore = run.out().size();
    run.key("s");
    ASSERT_TRUE(run.waitForOutput("Loading movie IMG_0141.MOV\n", kPatience, outBefore)) << run.out();
    EXPECT_TRUE(run.pixelBecomes(355, 240, kWhite, 0)) << "disc of place 1";
    EXPECT_TRUE(run.pixelBecomes(10, 10, kGrey, 0)) << "no movie at place 1";
    run.key("s");
    EXPECT_TRUE(run.pixelBecomes(10, 10, {30, 30, 30}, 12)) << "place 2 plays";
    ASSERT_TRUE(run.sync()) << "no answer to x after place 2; the program " << run.ending();
    std::string stepping = run.out().substr(outBefore);
    EXPECT_EQ(programLines(stepping),
              std::string("Loading movie IMG_0141.MOV\nLoading movie IMG_0142.MOV\n") + ProgramRun::kSyncLines)
        << stepping;
    auto said = loadLines(stepping);
    ASSERT_EQ(said.size(), 1u) << stepping;
    EXPECT_EQ(said[0].rfind("[ error ] ofVideoPlayer: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("IMG_0141.MOV"), std::string::npos) << said[0];
    EXPECT_EQ(lines(stepping).at(1), said[0]) << stepping;

    // Browser: each entry in turn, timed from the key to the window settling.
    outBefore = run.out().size();
    run.key("space");
    settleOn(run, listed[0], expected.at(listed[0]), Clock::now(), outBefore);
    std::ostringstream report;
    milliseconds slowest{0};
    for (size_t i = 1; i < listed.size(); ++i) {
        const Expected& e = expected.at(listed[i]);
        size_t stepBefore = run.out().size();
        auto start = Clock::now();
        run.key("s");
        milliseconds took = settleOn(run, listed[i], e, start, stepBefore);
        report << "  " << listed[i] << ": " << took.count() << " ms\n";
        EXPECT_LT(took.count(), kStepBound.count()) << listed[i];
        slowest = std::max(slowest, took);
        ASSERT_TRUE(run.running()) << "ended at " << listed[i] << "\n" << run.err();
    }
    std::printf("each step from key to settled window:\n%sslowest %lld ms\n", report.str().c_str(),
                (long long)slowest.count());
    std::string syncs;   // one answer to x per entry, and nothing else of the program's own
    for (size_t i = 0; i < listed.size(); ++i) syncs += ProgramRun::kSyncLines;
    EXPECT_EQ(programLines(run.out().substr(outBefore)), syncs) << "stepping wrote lines of its own";

    // Twenty steps back in two seconds, twice: the program keeps up and lands on the first.
    auto start = Clock::now();
    quickKeys(run, "a", 20);
    quickKeys(run, "a", 20);
    // The broken entries passed on the way log their lines; only the end point is checked,
    // once the program has worked through every key (each load happens in its key handler).
    ASSERT_TRUE(run.sync(seconds(90))) << "no answer to x after forty quick steps; the program " << run.ending();
    auto [first, firstTolerance] = cornerOf(expected.at(listed[0]));
    EXPECT_TRUE(run.pixelBecomes(0, 0, first, firstTolerance)) << "forty quick steps back land on " << listed[0];
    std::printf("forty quick steps back settled after %lld ms\n", ms(Clock::now() - start));
    // At the first entry a does nothing: no line, no load, the same picture.
    outBefore = run.out().size();
    run.key("a");
    ASSERT_TRUE(run.sync()) << "no answer to x after a at the first entry; the program " << run.ending();
    EXPECT_EQ(run.out().substr(outBefore), ProgramRun::kSyncLines) << "a at the first entry";
    EXPECT_TRUE(near(run.pixel(0, 0), first, firstTolerance))
        << "a at the first entry: the corner shows " << show(run.pixel(0, 0));
    ASSERT_TRUE(run.running());

    // The effect on the first broken entry: 0 x 0, its one line right after the line that
    // announced the load, an empty window.
    size_t broken = 0;
    while (broken < listed.size() && !expected.at(listed[broken]).broken) ++broken;
    ASSERT_LT(broken, listed.size());
    for (size_t i = 0; i < broken; ++i) run.key("s");
    ASSERT_TRUE(run.sync(seconds(60))) << "no answer to x after stepping to " << listed[broken];
    outBefore = run.out().size();
    run.key("space");
    const std::string name = listed[broken];
    ASSERT_TRUE(run.waitForOutput("creating VideoEffector with " + name + "\n", kPatience, outBefore)) << run.out();
    run.mouseMove(700, 300);
    ASSERT_TRUE(run.sync()) << "no answer to x in effect mode; the program " << run.ending();
    std::string effect = run.out().substr(outBefore);
    EXPECT_EQ(programLines(effect), "loading video from " + name + "\nvideo dimensions 0x0\ncreating VideoEffector with " +
                                        name + "\n" + ProgramRun::kSyncLines);
    said = loadLines(effect);
    EXPECT_EQ(said.size(), 1u) << effect;
    if (!said.empty()) {
        EXPECT_NE(said[0].find(name), std::string::npos) << said[0];
        EXPECT_EQ(lines(effect).at(1), said[0]) << effect;
    }
    for (auto [x, y] : {std::pair{4, 4}, {300, 200}, {1000, 700}})
        EXPECT_TRUE(near(run.pixel(x, y), kGrey, 0)) << x << "," << y << ": " << show(run.pixel(x, y));
    expectEscapeEndsWithZero(run);
}

// Four hundred entries, forty of them movies: the scan lists them all, twenty steps in two
// seconds land on the twentieth movie, and the effect plays it as dots.
TEST(BadInputEndToEnd, LargeFolderQuickStepsThenEffectOnAGoodMovie) {
    Install install("many");
    const auto listed = listedMovies(install.root + "/data");
    ASSERT_EQ(listed.size(), 40u);
    ProgramRun run(install.exe);
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    for (const std::string& name : listed)
        EXPECT_NE(run.out().find("\n" + name + "\n" + name + "\n"), std::string::npos) << name << " not listed twice";

    run.key("space");
    EXPECT_TRUE(run.pixelBecomes(10, 10, {0, 0, 0}, 12)) << "the browser's first movie";
    size_t stepsBefore = run.out().size();
    auto start = Clock::now();
    quickKeys(run, "s", 20);
    ASSERT_TRUE(run.sync(seconds(30))) << "no answer to x after twenty quick steps; the program " << run.ending();
    std::printf("twenty quick steps settled after %lld ms\n", ms(Clock::now() - start));
    EXPECT_EQ(run.out().substr(stepsBefore), ProgramRun::kSyncLines);
    EXPECT_TRUE(near(run.pixel(10, 10), {0, 0, 0}, 12)) << show(run.pixel(10, 10));

    size_t outBefore = run.out().size();
    run.key("space");
    ASSERT_TRUE(run.waitForOutput("creating VideoEffector with " + listed[20] + "\n", kPatience, outBefore))
        << run.out().substr(outBefore);
    ASSERT_TRUE(run.sync()) << "no answer to x in effect mode; the program " << run.ending();
    EXPECT_EQ(run.out().substr(outBefore), "loading video from " + listed[20] + "\nvideo dimensions 64x48\n" +
                                               "creating VideoEffector with " + listed[20] + "\n" +
                                               ProgramRun::kSyncLines);
    // A black movie: dots of radius 10 merge into one field of the pointer's colour.
    EXPECT_TRUE(run.pixelBecomes(20, 20, {0, 100, 20}, 0)) << "the field before the pointer moves";
    run.mouseMove(512, 700);
    EXPECT_TRUE(run.pixelBecomes(20, 20, {127, 100, 20}, 0)) << "the field with the pointer at 512";
    EXPECT_TRUE(near(run.pixel(500, 400), kGrey, 0));
    expectEscapeEndsWithZero(run);
}

namespace {

// What the program holds: its open descriptors and its resident memory.
struct Holdings {
    int descriptors = 0;
    long residentKiB = 0;
};

Holdings holdingsOf(pid_t pid) { return {openDescriptors(pid), residentKiB(pid)}; }

// What the program holds once it is at rest. The browser's last movie finishes its load
// on GStreamer's threads after the key handler (it drops its decoder once its first frame
// is there), and its descriptors go with it: wait until their number has not changed for
// a second, far longer than that takes. Nothing when it kept changing until the timeout.
std::optional<Holdings> holdingsAtRest(pid_t pid, milliseconds timeout = kPatience) {
    const milliseconds steadyFor(1000);
    auto deadline = Clock::now() + timeout;
    Holdings last = holdingsOf(pid);
    auto since = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(50));
        Holdings now = holdingsOf(pid);
        if (now.descriptors != last.descriptors) since = Clock::now();
        last = now;
        if (Clock::now() - since >= steadyFor) return last;
    }
    return std::nullopt;
}

}  // namespace

// A browser stepped to and fro for hours: every step loads one movie and releases the last.
// Three hundred loads later the program holds the descriptors it held after fifty, and
// its memory has settled.
TEST(BadInputEndToEnd, HundredsOfStepsKeepDescriptorsAndMemoryFlat) {
    Install install("many");
    ProgramRun run(install.exe);
    ASSERT_TRUE(run.waitForWindow()) << run.out();
    run.key("space");
    // 39 steps to the last movie and 39 back: 78 loads a sweep.
    std::string forth, back;
    for (int i = 0; i < 39; ++i) {
        forth += " s";
        back += " a";
    }
    int sweeps = 0;
    auto sweep = [&] {
        run.key(forth);
        run.key(back);
        EXPECT_TRUE(run.sync(seconds(90))) << "no answer to x after sweep " << sweeps << "; the program "
                                           << run.ending();
        ++sweeps;
    };
    sweep();
    const std::optional<Holdings> early = holdingsAtRest(run.processId());
    ASSERT_TRUE(early) << "the program's descriptors kept changing after 78 loads";
    for (int i = 0; i < 3; ++i) sweep();
    const std::optional<Holdings> late = holdingsAtRest(run.processId());
    ASSERT_TRUE(late) << "the program's descriptors kept changing after 312 loads";
    std::printf("after 78 loads: %d descriptors, %ld KiB; after 312: %d descriptors, %ld KiB\n", early->descriptors,
                early->residentKiB, late->descriptors, late->residentKiB);
    EXPECT_EQ(late->descriptors, early->descriptors) << "each load used to keep its sockets";
    EXPECT_LT(late->residentKiB - early->residentKiB, 16 * 1024) << "resident memory kept growing";
    EXPECT_TRUE(near(run.pixel(10, 10), {0, 0, 0}, 12)) << "the browser shows its first movie again";
    expectEscapeEndsWithZero(run);
}

namespace {

struct ExitCase {
    int mode;
    bool escape;   // else the window is closed
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << "mode " << c.mode << (c.escape ? " Escape" : " window close");
}

class ProgramExit : public testing::TestWithParam<ExitCase> {};

// The exit runs' movies: one colour for their first half second, another for the second.
constexpr Colour kLoopFirst{48, 80, 112};
constexpr Colour kLoopSecond{208, 160, 64};

// The movie under pixel (x, y) plays and has looped: its second colour shows, and after
// it the first again, which only a return to the start brings back.
testing::AssertionResult playsAndLoops(ProgramRun& run, int x, int y, Colour first, Colour second, int tolerance) {
    for (Colour want : {second, first}) {
        testing::AssertionResult shown = run.pixelBecomes(x, y, want, tolerance);
        if (!shown) return shown;
    }
    return testing::AssertionSuccess();
}

}  // namespace

// With the map's, the browser's and the effect's players all alive and playing sound,
// Escape and closing the window end the program with status 0 within a second.
TEST_P(ProgramExit, EndsWithStatusZeroWithinASecond) {
    const ExitCase& c = GetParam();
    Install install("exit");
    ProgramRun run(install.exe);
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    // Every player has run, and the ones that play have looped, before the way out is taken.
    // The map's movie lies uncovered at the corner (there is no map picture).
    EXPECT_TRUE(playsAndLoops(run, 10, 10, kLoopFirst, kLoopSecond, 12)) << "the map's movie";
    for (int m = 1; m < c.mode; ++m) run.key("space");
    run.mouseMove(300, 300);
    ASSERT_TRUE(run.sync()) << "no answer to x in mode " << c.mode << "; the program " << run.ending();
    if (c.mode == 2) {
        // The browser's movie, paused on its first frame; the map's plays on unseen.
        EXPECT_TRUE(near(run.pixel(10, 10), kLoopFirst, 12)) << "the browser's movie: " << show(run.pixel(10, 10));
    }
    if (c.mode == 3) {
        ASSERT_NE(run.out().find("creating VideoEffector with"), std::string::npos) << run.out();
        // Pixel (104, 100) lies 4 pixels from two dots' centres: covered by dots of the first
        // colour's low red (radius 8), bare grey under the second's small ones (radius 2).
        // The pointer at 300 of 1024 makes the dots' red 74.
        EXPECT_TRUE(playsAndLoops(run, 104, 100, {74, 100, 20}, kGrey, 0)) << "the effect's movie as dots";
    }
    ASSERT_TRUE(run.running()) << run.err();

    size_t outBefore = run.out().size();
    auto start = Clock::now();
    if (c.escape) {
        run.key("Escape");
    } else {
        ASSERT_TRUE(run.closeWindow());
    }
    int status = run.waitForExit();
    auto took = ms(Clock::now() - start);
    EXPECT_EQ(status, 0) << "the program " << run.ending() << "\n" << run.err();
    EXPECT_LT(took, 1000) << "took " << took << " ms to end";
    EXPECT_EQ(run.out().substr(outBefore),
              c.escape ? "unknown key pressed 27\n" : "[ notice ] ofAppGlutWindow: the window was closed\n");
    expectNoAlarm(run);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ProgramExit,
                         testing::Values(ExitCase{1, true}, ExitCase{1, false}, ExitCase{2, true},
                                         ExitCase{2, false}, ExitCase{3, true}, ExitCase{3, false}),
                         [](const testing::TestParamInfo<ExitCase>& info) {
                             return "Mode" + std::to_string(info.param.mode) +
                                    (info.param.escape ? "Escape" : "WindowClose");
                         });

// ---------------------------------------------------------------------------------------
// Movies beyond what the program may take: frames larger than a movie may have, and movies
// whose frames do not fit in the memory the process has left. Each costs one line, and the
// program goes on.

namespace {

// The lines a step wrote about movies it could not load or play: the kit's errors and
// warnings, leaving out its notices and its warning that the program then played the empty
// player.
std::vector<std::string> troubleLines(const std::string& text) {
    std::vector<std::string> said;
    for (const std::string& line : lines(kitLines(text)))
        if (line.rfind("[ notice ]", 0) != 0 && line.find("play on a player without a movie") == std::string::npos)
            said.push_back(line);
    return said;
}

// The part of `text` from the line `from` to the line `to` (both whole lines), or "".
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t start = text.find(from);
    const size_t end = start == std::string::npos ? start : text.find(to, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

// Whether one load, whose output is `text`, was refused for memory: then with exactly one
// line, and else with none.
bool refusedForMemory(const std::string& text, const std::string& what) {
    const auto said = troubleLines(text);
    EXPECT_LE(said.size(), 1u) << what << " wrote more than one line:\n" << text;
    if (said.empty()) return false;
    EXPECT_EQ(said[0].rfind("[ error ] ofVideoPlayer: cannot load \"", 0), 0u) << what << ": " << said[0];
    EXPECT_NE(said[0].find("\": not enough memory for a 3840 x 2160 movie"), std::string::npos) << what << ": "
                                                                                                << said[0];
    return true;
}

}  // namespace

// A place movie whose frames would be 16000 x 16000, 768 MB each as RGB, in a file of a
// few hundred bytes: one line where it is loaded, nothing shown for its place, the other
// places play.
TEST(BadInputEndToEnd, APlaceMovieOfFramesLargerThanAMovieMayHaveGetsOneLine) {
    Install install("huge");
    const auto listed = listedMovies(install.root + "/data");
    ProgramRun run(install.exe);
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    ASSERT_TRUE(run.sync()) << "no answer to x after start-up; the program " << run.ending();
    const std::string refusal = "IMG_0139.MOV\": 16000 x 16000 pixels is more than a movie frame may have here";
    const std::string out = run.out();
    // The browser's first movie may be the same file, loaded by its lower-cased name.
    const auto browser = troubleLines(out.substr(0, out.find("VideoBrowser instantiated\n")));
    EXPECT_EQ(browser.size(), listed.at(0) == "img_0139.mov" ? 1u : 0u) << out;
    const auto map = troubleLines(between(out, "Loading movie IMG_0139.MOV\n", "VideoMap instantiated\n"));
    ASSERT_EQ(map.size(), 1u) << out;
    EXPECT_EQ(map[0].rfind("[ error ] ofVideoPlayer: cannot load \"", 0), 0u) << map[0];
    EXPECT_NE(map[0].find(refusal), std::string::npos) << map[0];
    EXPECT_EQ(troubleLines(out.substr(out.find("VideoMap instantiated\n"))).size(), 0u) << out;
    EXPECT_TRUE(run.pixelBecomes(10, 10, kGrey, 0)) << "nothing shown for place 0";
    EXPECT_TRUE(run.pixelBecomes(140, 440, kWhite, 0)) << "disc of place 0";

    const size_t before = run.out().size();
    run.key("s");
    EXPECT_TRUE(run.pixelBecomes(10, 10, {200, 120, 40}, 12)) << "place 1 plays";
    ASSERT_TRUE(run.sync()) << "no answer to x at place 1; the program " << run.ending();
    EXPECT_EQ(kitLines(run.out().substr(before)), "") << run.out().substr(before);
    expectEscapeEndsWithZero(run);
}

namespace {

struct AddressSpaceCase {
    long long limit;   // bytes, as prlimit --as takes it
    bool noneFits;     // else what fits depends on the machine
};

void PrintTo(const AddressSpaceCase& c, std::ostream* os) { *os << "--as=" << c.limit; }

class UnderAnAddressSpaceLimit : public testing::TestWithParam<AddressSpaceCase> {};

constexpr Colour kFourK{40, 120, 200};   // make-bad-input.sh's 4k/ place movies

}  // namespace

// Under a limit on its address space (a supervisor's ulimit -v), the program with 4K place
// movies starts, shows its window, goes through every mode and ends on Escape. A movie that
// does not fit is refused with one line, before its frames are made; what fits plays. At
// 800 MB no 4K movie fits. At 1.5 GB one may, depending on the machine: a decoder takes a
// thread for each processor, each thread its stack, and the first movie's frames are
// promised until it plays steadily.
TEST_P(UnderAnAddressSpaceLimit, EveryModeWorksAndEachMovieThatDoesNotFitGetsOneLine) {
    const AddressSpaceCase& c = GetParam();
    Install install("4k");
    const auto listed = listedMovies(install.root + "/data");
    ProgramRun run(install.exe, ".", {}, {"prlimit", "--as=" + std::to_string(c.limit), "--"});
    ASSERT_TRUE(run.waitForWindow()) << "the program " << run.ending() << "\n" << run.err();
    ASSERT_TRUE(run.sync()) << "no answer to x after start-up; the program " << run.ending() << "\n" << run.err();
    const std::string out = run.out();
    const bool browserRefused = refusedForMemory(out.substr(0, out.find("VideoBrowser instantiated\n")), "the browser");
    const bool mapRefused =
        refusedForMemory(between(out, "Loading movie IMG_0139.MOV\n", "VideoMap instantiated\n"), "the map");
    EXPECT_EQ(troubleLines(out.substr(out.find("VideoMap instantiated\n"))).size(), 0u) << out;
    if (c.noneFits) {
        EXPECT_TRUE(browserRefused) << out;
        EXPECT_TRUE(mapRefused) << out;
    }

    EXPECT_TRUE(run.pixelBecomes(10, 10, mapRefused ? kGrey : kFourK, mapRefused ? 0 : 12)) << "map mode";
    EXPECT_TRUE(run.pixelBecomes(140, 440, kWhite, 0)) << "disc of place 0";
    run.key("space");
    ASSERT_TRUE(run.sync()) << "no answer to x in browser mode; the program " << run.ending();
    EXPECT_TRUE(run.pixelBecomes(10, 10, browserRefused ? kGrey : kFourK, browserRefused ? 0 : 12)) << "browser mode";

    // The effect loads the browser's movie once more, beside the other two.
    const size_t before = run.out().size();
    run.key("space");
    ASSERT_TRUE(run.sync()) << "no answer to x in effect mode; the program " << run.ending() << "\n" << run.err();
    const std::string effect = run.out().substr(before);
    const bool effectRefused = refusedForMemory(effect, "the effect");
    if (c.noneFits) {
        EXPECT_TRUE(effectRefused) << effect;
    }
    std::printf("[ figure ] under --as=%lld: the browser's movie %s, the map's %s, the effect's %s\n", c.limit,
                browserRefused ? "refused" : "plays", mapRefused ? "refused" : "plays",
                effectRefused ? "refused" : "plays");
    EXPECT_EQ(programLines(effect), "loading video from " + listed[0] + "\nvideo dimensions " +
                                        (effectRefused ? "0x0" : "3840x2160") + "\ncreating VideoEffector with " +
                                        listed[0] + "\n" + ProgramRun::kSyncLines);
    // Dots of the movie's low red merge into one field of the colour; none without a movie.
    EXPECT_TRUE(run.pixelBecomes(4, 4, effectRefused ? kGrey : Colour{0, 100, 20}, 0)) << "effect mode";
    // How soon is the exit runs' to tell: three 4K movies stop here, on a busy machine.
    ASSERT_TRUE(run.running()) << run.err();
    run.key("Escape");
    EXPECT_EQ(run.waitForExit(), 0) << "after Escape the program " << run.ending() << "\n" << run.err();
    expectNoAlarm(run);
}

INSTANTIATE_TEST_SUITE_P(FourKPlaceMovies, UnderAnAddressSpaceLimit,
                         testing::Values(AddressSpaceCase{1500000000, false}, AddressSpaceCase{800000000, true}),
                         [](const testing::TestParamInfo<AddressSpaceCase>& info) {
                             return "As" + std::to_string(info.param.limit / 1000000) + "MB";
                         });
