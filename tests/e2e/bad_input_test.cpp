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
#include <sstream>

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
    int status = run.waitForExit(seconds(5));
    EXPECT_EQ(status, 0) << run.err();
    EXPECT_LT(ms(Clock::now() - start), 1000 + 500) << "Escape took too long to end the program";
    expectNoAlarm(run);
}

// Keys may arrive faster than movies load. A key the program only answers with a line
// ("unknown key pressed 120" for x) shows when it has worked through the keys before it.
bool caughtUp(ProgramRun& run, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    size_t from = run.out().size();
    run.key("x");
    return run.waitForOutput("unknown key pressed 120\n", timeout, from);
}

// Presses a key n times, one every 100 ms: faster than most movies load.
void quickKeys(ProgramRun& run, const std::string& key, int n) {
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        std::this_thread::sleep_until(start + milliseconds(100) * i);
        run.key(key);
    }
}

// The browser settled on entry `name`: its first frame at the corner, or the background
// and exactly one log line naming it. Returns how long that took from `start`.
milliseconds settleOn(ProgramRun& run, const std::string& name, const Expected& e, Clock::time_point start,
                      size_t outBefore) {
    if (e.broken) {
        auto deadline = start + seconds(15);
        while (Clock::now() < deadline && run.out().find(name, outBefore) == std::string::npos)
            std::this_thread::sleep_for(milliseconds(10));
        Colour corner = run.waitForPixel(0, 0, kGrey, 0, seconds(2));
        auto took = duration_cast<milliseconds>(Clock::now() - start);
        EXPECT_TRUE(near(corner, kGrey, 0)) << name << ": the corner shows " << show(corner);
        run.waitForQuiet(milliseconds(200), seconds(3));
        auto said = loadLines(run.out().substr(outBefore));
        EXPECT_EQ(said.size(), 1u) << name << ": wants one log line, got:\n" << run.out().substr(outBefore);
        if (!said.empty()) {
            EXPECT_NE(said[0].find(name), std::string::npos) << said[0];
        }
        return took;
    }
    Colour corner = run.waitForPixel(0, 0, e.colour, 12, seconds(15));
    auto took = duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_TRUE(near(corner, e.colour, 12)) << name << ": the corner shows " << show(corner) << " instead of "
                                        << show(e.colour);
    EXPECT_EQ(kitLines(run.out().substr(outBefore)), "") << name << " logged while loading";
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
    run.waitForQuiet(milliseconds(300), seconds(10));

    // Start-up: every program line exactly and in order; the missing map picture said
    // once, while the map is made, before its first movie; that movie plays uncovered.
    std::string dataPath = fs::canonical(install.exe).parent_path().string() + "/../../../data/";
    EXPECT_EQ(programLines(run.out()),
              dataPath + scanLines(dataPath) +
                  "VideoBrowser instantiated\nLoading movie IMG_0139.MOV\nVideoMap instantiated\n");
    EXPECT_NE(run.out().find("\nVideoBrowser instantiated\n[ error ] ofImage: cannot load \"map.png\": no such file\n"
                             "Loading movie IMG_0139.MOV\nVideoMap instantiated\n"),
              std::string::npos)
        << run.out();
    int mapLines = 0;
    for (const std::string& line : lines(run.out())) mapLines += line.find("map.png") != std::string::npos;
    EXPECT_EQ(mapLines, 1) << run.out();
    EXPECT_TRUE(near(run.waitForPixel(10, 10, {240, 240, 240}, 12, seconds(5)), {240, 240, 240}, 12));
    EXPECT_TRUE(near(run.waitForPixel(140, 440, {255, 255, 255}, 0, seconds(5)), {255, 255, 255}, 0));

    // Place 1 has no movie: its line, straight after it the kit's one error line naming
    // it, the disc moves, the corner is empty. The next step's line follows with nothing
    // between but the kit's warning that the empty player was played.
    size_t outBefore = run.out().size();
    run.key("s");
    ASSERT_TRUE(run.waitForOutput("Loading movie IMG_0141.MOV\n", seconds(10), outBefore)) << run.out();
    EXPECT_TRUE(near(run.waitForPixel(355, 240, {255, 255, 255}, 0, seconds(5)), {255, 255, 255}, 0));
    EXPECT_TRUE(near(run.waitForPixel(10, 10, kGrey, 0, seconds(5)), kGrey, 0));
    run.waitForQuiet(milliseconds(200), seconds(3));
    run.key("s");
    EXPECT_TRUE(near(run.waitForPixel(10, 10, {30, 30, 30}, 12, seconds(5)), {30, 30, 30}, 12)) << "place 2 plays";
    run.waitForQuiet(milliseconds(200), seconds(3));
    std::string stepping = run.out().substr(outBefore);
    EXPECT_EQ(programLines(stepping), "Loading movie IMG_0141.MOV\nLoading movie IMG_0142.MOV\n") << stepping;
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
    EXPECT_EQ(programLines(run.out().substr(outBefore)), "") << "stepping wrote lines of its own";

    // Twenty steps back in two seconds, twice: the program keeps up and lands on the first.
    auto start = Clock::now();
    quickKeys(run, "a", 20);
    quickKeys(run, "a", 20);
    // The broken entries passed on the way log their lines; only the end point is checked,
    // once the log has been quiet for longer than a load may take.
    run.waitForQuiet(milliseconds(6000), seconds(90));
    outBefore = run.out().size();
    run.key("a");   // at the first entry: nothing happens
    settleOn(run, listed[0], expected.at(listed[0]), start, outBefore);
    std::printf("forty quick steps back settled after %lld ms\n", ms(Clock::now() - start));
    ASSERT_TRUE(run.running());

    // The effect on the first broken entry: 0 x 0, its one line right after the line that
    // announced the load, an empty window.
    size_t broken = 0;
    while (broken < listed.size() && !expected.at(listed[broken]).broken) ++broken;
    ASSERT_LT(broken, listed.size());
    for (size_t i = 0; i < broken; ++i) run.key("s");
    ASSERT_TRUE(caughtUp(run));
    outBefore = run.out().size();
    run.key("space");
    const std::string name = listed[broken];
    ASSERT_TRUE(run.waitForOutput("creating VideoEffector with " + name + "\n", seconds(10), outBefore)) << run.out();
    run.mouseMove(700, 300);
    run.waitForQuiet(milliseconds(300), seconds(3));
    std::string effect = run.out().substr(outBefore);
    EXPECT_EQ(programLines(effect),
              "loading video from " + name + "\nvideo dimensions 0x0\ncreating VideoEffector with " + name + "\n");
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
    run.waitForQuiet(milliseconds(300), seconds(10));
    for (const std::string& name : listed)
        EXPECT_NE(run.out().find("\n" + name + "\n" + name + "\n"), std::string::npos) << name << " not listed twice";

    run.key("space");
    EXPECT_TRUE(near(run.waitForPixel(10, 10, {0, 0, 0}, 12, seconds(5)), {0, 0, 0}, 12));
    size_t stepsBefore = run.out().size();
    auto start = Clock::now();
    quickKeys(run, "s", 20);
    run.waitForQuiet(milliseconds(300), seconds(30));
    std::printf("twenty quick steps settled after %lld ms\n", ms(Clock::now() - start));
    EXPECT_EQ(run.out().substr(stepsBefore), "");
    EXPECT_TRUE(near(run.pixel(10, 10), {0, 0, 0}, 12)) << show(run.pixel(10, 10));

    size_t outBefore = run.out().size();
    run.key("space");
    ASSERT_TRUE(run.waitForOutput("creating VideoEffector with " + listed[20] + "\n", seconds(10), outBefore))
        << run.out().substr(outBefore);
    EXPECT_EQ(run.out().substr(outBefore), "loading video from " + listed[20] + "\nvideo dimensions 64x48\n" +
                                               "creating VideoEffector with " + listed[20] + "\n");
    // A black movie: dots of radius 10 merge into one field of the pointer's colour.
    EXPECT_TRUE(near(run.waitForPixel(20, 20, {0, 100, 20}, 0, seconds(5)), {0, 100, 20}, 0));
    run.mouseMove(512, 700);
    EXPECT_TRUE(near(run.waitForPixel(20, 20, {127, 100, 20}, 0, seconds(5)), {127, 100, 20}, 0));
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

}  // namespace

// A browser stepped to and fro for hours: every step loads one movie and releases the last.
// Three hundred loads later the program holds the descriptors it held after fifty, and
// its memory has settled.
TEST(BadInputEndToEnd, HundredsOfStepsKeepDescriptorsAndMemoryFlat) {
    Install install("many");
    ProgramRun run(install.exe);
    ASSERT_TRUE(run.waitForWindow()) << run.out();
    run.waitForQuiet(milliseconds(300), seconds(10));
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
        EXPECT_TRUE(caughtUp(run, seconds(90))) << "sweep " << sweeps;
        ++sweeps;
        std::this_thread::sleep_for(milliseconds(300));   // the last stop finishes on its own thread
    };
    sweep();
    const Holdings early = holdingsOf(run.processId());
    for (int i = 0; i < 3; ++i) sweep();
    const Holdings late = holdingsOf(run.processId());
    std::printf("after 78 loads: %d descriptors, %ld KiB; after 312: %d descriptors, %ld KiB\n", early.descriptors,
                early.residentKiB, late.descriptors, late.residentKiB);
    EXPECT_EQ(late.descriptors, early.descriptors) << "each load used to keep its sockets";
    EXPECT_LT(late.residentKiB - early.residentKiB, 16 * 1024) << "resident memory kept growing";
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

}  // namespace

// With the map's, the browser's and the effect's players all alive and playing sound,
// Escape and closing the window end the program with status 0 within a second.
TEST_P(ProgramExit, EndsWithStatusZeroWithinASecond) {
    const ExitCase& c = GetParam();
    Install install("exit");
    ProgramRun run(install.exe);
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    for (int m = 1; m < c.mode; ++m) run.key("space");
    if (c.mode == 3) {
        ASSERT_TRUE(run.waitForOutput("creating VideoEffector with", seconds(10))) << run.out();
    }
    run.mouseMove(300, 300);
    std::this_thread::sleep_for(milliseconds(700));   // let the movies run and loop a little
    ASSERT_TRUE(run.running()) << run.err();

    size_t outBefore = run.out().size();
    auto start = Clock::now();
    if (c.escape) {
        run.key("Escape");
    } else {
        ASSERT_TRUE(run.closeWindow());
    }
    int status = run.waitForExit(seconds(5));
    auto took = ms(Clock::now() - start);
    EXPECT_EQ(status, 0) << run.err();
    EXPECT_LT(took, 1000) << "took " << took << " ms to end";
    EXPECT_EQ(run.out().substr(outBefore), c.escape ? "unknown key pressed 27\n" : "");
    expectNoAlarm(run);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ProgramExit,
                         testing::Values(ExitCase{1, true}, ExitCase{1, false}, ExitCase{2, true},
                                         ExitCase{2, false}, ExitCase{3, true}, ExitCase{3, false}),
                         [](const testing::TestParamInfo<ExitCase>& info) {
                             return "Mode" + std::to_string(info.param.mode) +
                                    (info.param.escape ? "Escape" : "WindowClose");
                         });
