// Browser and effect modes end to end: a data folder the test makes, keys typed into the
// real program's window, its output and pixels read back.
#include "CapturedOutput.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace std::chrono;
using namespace corvane_test;

namespace {

// A data folder with the three place movies, no map picture, and the browser's own
// movies, one of which cannot be loaded. Each good movie's first frame has its own
// colour; later frames are dark, so a movie that plays instead of pausing shows.
struct BrowserFolder : DataFolder {
    std::map<std::string, Colour> firstFrame;   // by lower-cased name; absent: cannot be loaded
    std::vector<std::string> listed;            // the .mov entries in listing order, lower-cased

    BrowserFolder() : DataFolder("browse") {
        const std::pair<const char*, Colour> movies[] = {
            {"IMG_0139.MOV", {220, 40, 40}}, {"IMG_0141.MOV", {40, 220, 40}}, {"IMG_0142.MOV", {40, 40, 220}},
            {"Beach.MOV", {230, 200, 40}},   {"forest.mov", {40, 160, 120}},
        };
        for (const auto& [name, colour] : movies) {
            EXPECT_TRUE(makeFirstFrameMovie(data + "/" + name, colour, {10, 10, 10}, 320, 240, 1.0));
            firstFrame[lower(name)] = colour;
        }
        touch("broken.mov", "not a movie");
        touch("notes.txt", "not listed");
        listed = listedMovies(data);
    }

    // The colour the browser shows at (100, 100) for entry i: the first frame, or the background.
    Colour shown(size_t i) const {
        auto it = firstFrame.find(listed[i]);
        return it == firstFrame.end() ? kGrey : it->second;
    }
};

// The browser's picture: want at (100, 100) once it has come, and the background beside it.
// Fatal when the picture is wrong: every later step would wait for a picture in vain.
void expectShown(ProgramRun& run, Colour want, const std::string& what) {
    ASSERT_TRUE(run.pixelBecomes(100, 100, want, 8)) << what;
    EXPECT_TRUE(near(run.pixel(800, 600), kGrey, 0)) << what << ": background " << show(run.pixel(800, 600));
}

// The same after a key that must change nothing: once the program has answered the keys
// before and drawn the frame after them, the picture is still want.
void expectStillShown(ProgramRun& run, Colour want, const std::string& what) {
    ASSERT_TRUE(run.sync()) << what << ": no answer to x; the program " << run.ending();
    ASSERT_TRUE(near(run.pixel(100, 100), want)) << what << ": " << show(run.pixel(100, 100)) << " instead of "
                                                 << show(want);
    EXPECT_TRUE(near(run.pixel(800, 600), kGrey, 0)) << what << ": background " << show(run.pixel(800, 600));
}

// From map mode through the browser into effect mode on the only entry `name`: the
// switch writes exactly its three program lines. Returns all it wrote up to the answer to
// x that follows, the kit's lines included.
std::string enterEffectMode(ProgramRun& run, const std::string& name, const std::string& size) {
    size_t before = run.out().size();
    run.key("space");
    run.key("space");
    EXPECT_TRUE(run.waitForOutput("creating VideoEffector with " + name + "\n", kPatience, before)) << run.out();
    EXPECT_TRUE(run.sync()) << "no answer to x in effect mode; the program " << run.ending();
    std::string said = run.out().substr(before);
    EXPECT_EQ(programLines(said), "loading video from " + name + "\nvideo dimensions " + size +
                                      "\ncreating VideoEffector with " + name + "\n" + ProgramRun::kSyncLines);
    return said;
}

}  // namespace

// Space shows the first listed movie's first frame, paused; s and a walk the list,
// stop at both ends, and an entry that cannot be loaded leaves the background.
TEST(BrowserModeEndToEnd, ShowsEachListedMoviePausedAndStopsAtTheEnds) {
    BrowserFolder folder;
    ASSERT_EQ(folder.listed.size(), 6u);
    ProgramRun run(installProgram(folder.root));
    ASSERT_TRUE(run.waitForWindow()) << run.err();

    size_t before = run.out().size();
    run.key("space");
    ASSERT_NO_FATAL_FAILURE(expectShown(run, folder.shown(0), "first entry " + folder.listed[0]));
    // A paused movie gives nothing to wait for: it is watched for longer than it lasts. A
    // movie that played would show its later, dark frames nearly all that time, looping
    // or not; the browser's stays on its first frame throughout.
    ASSERT_TRUE(run.pixelHolds(100, 100, folder.shown(0), 8, milliseconds(1200))) << "first entry after a while";

    for (size_t i = 1; i < folder.listed.size(); ++i) {
        run.key("s");
        ASSERT_NO_FATAL_FAILURE(expectShown(run, folder.shown(i), "entry " + std::to_string(i) + " " + folder.listed[i]));
    }
    run.key("s");
    ASSERT_NO_FATAL_FAILURE(expectStillShown(run, folder.shown(folder.listed.size() - 1), "s at the last entry"));
    for (size_t i = folder.listed.size() - 1; i-- > 0;) {
        run.key("a");
        ASSERT_NO_FATAL_FAILURE(expectShown(run, folder.shown(i), "back to entry " + std::to_string(i)));
    }
    run.key("a");
    ASSERT_NO_FATAL_FAILURE(expectStillShown(run, folder.shown(0), "a at the first entry"));
    // Space, a and s in browser mode write no line of the program's own.
    EXPECT_EQ(programLines(run.out().substr(before)), std::string(ProgramRun::kSyncLines) + ProgramRun::kSyncLines);
    // Each entry that could not be loaded was reported on standard output, by name.
    EXPECT_NE(kitLines(run.out()).find("broken.mov"), std::string::npos) << run.out();

    run.key("Escape");
    EXPECT_EQ(run.waitForExit(), 0) << "after Escape the program " << run.ending();
}

// Space in the browser creates the effect with the shown movie: exactly three lines;
// the dots then take the pointer's colour, and a, s and space do nothing.
TEST(EffectModeEndToEnd, SpaceCreatesTheEffectAndThePointerSetsTheColour) {
    DataFolder folder("effect");
    // A black movie: every dot has radius 10, so the dots merge into one field of colour.
    ASSERT_TRUE(makeSolidMovie(folder.data + "/Dark.MOV", {0, 0, 0}, 640, 480, 1.0, true));
    ProgramRun run(installProgram(folder.root));
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    EXPECT_EQ(kitLines(enterEffectMode(run, "dark.mov", "640x480")), "");

    // Before the pointer moves, red is 0.
    EXPECT_TRUE(run.pixelBecomes(300, 200, {0, 100, 20}, 0)) << "the field before the pointer moves";
    EXPECT_TRUE(near(run.pixel(800, 600), kGrey, 0)) << show(run.pixel(800, 600));
    const std::pair<int, int> pointer[] = {{512, 127}, {1023, 254}, {0, 0}};
    for (const auto& [x, red] : pointer) {
        run.mouseMove(x, 700);
        EXPECT_TRUE(run.pixelBecomes(300, 200, {red, 100, 20}, 0)) << "pointer at " << x;
    }

    size_t before = run.out().size();
    for (const char* key : {"a", "s", "space"}) run.key(key);
    ASSERT_TRUE(run.sync()) << "no answer to x after a, s and space; the program " << run.ending();
    EXPECT_EQ(run.out().substr(before), ProgramRun::kSyncLines);
    EXPECT_TRUE(near(run.pixel(300, 200), {0, 100, 20}, 0)) << "the field after a, s and space "
                                                            << show(run.pixel(300, 200));
    EXPECT_TRUE(run.running());
    run.key("Escape");
    EXPECT_EQ(run.waitForExit(), 0) << "after Escape the program " << run.ending();
    EXPECT_EQ(run.out().substr(before), std::string(ProgramRun::kSyncLines) + "unknown key pressed 27\n");
}

// An entry that cannot be loaded: 0 and 0, the creation line, an empty window, and a
// program that keeps running.
TEST(EffectModeEndToEnd, UnloadableMovieGivesAnEmptyWindowAndKeepsRunning) {
    DataFolder folder("effect");
    folder.touch("only.mov", "text, not a movie");
    ProgramRun run(installProgram(folder.root));
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    // The kit's one error about the load comes right after the line that announced it.
    std::string said = enterEffectMode(run, "only.mov", "0x0");
    EXPECT_EQ(said.rfind("loading video from only.mov\n[ error ] ofVideoPlayer: cannot load \"../../../data/only.mov\": ", 0),
              0u)
        << said;
    std::string kit = kitLines(said);
    size_t errors = 0;
    for (size_t at = kit.find("[ error ]"); at != std::string::npos; at = kit.find("[ error ]", at + 1)) ++errors;
    EXPECT_EQ(errors, 1u) << said;
    run.mouseMove(600, 300);
    ASSERT_TRUE(run.sync()) << "no answer to x after the pointer moved; the program " << run.ending();
    for (auto [x, y] : {std::pair{4, 4}, {300, 200}, {1000, 700}}) {
        EXPECT_TRUE(near(run.pixel(x, y), kGrey, 0)) << x << "," << y << ": " << show(run.pixel(x, y));
    }
    EXPECT_TRUE(run.running());
    run.key("Escape");
    EXPECT_EQ(run.waitForExit(), 0) << "after Escape the program " << run.ending();
}
