// Map mode end to end: the real program, keys typed into its window, output and pixels read back.
#include "CapturedOutput.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace corvane_test;

namespace {

// A data folder with a solid-colour movie for each place, so pixels tell which one plays.
struct PlaceFolder : DataFolder {
    PlaceFolder(bool withPlace1 = true) : DataFolder("map") {
        EXPECT_TRUE(makeSolidMovie(data + "/IMG_0139.MOV", {200, 30, 30}, 640, 480, 2.0, true));
        if (withPlace1) {
            EXPECT_TRUE(makeSolidMovie(data + "/IMG_0141.MOV", {30, 160, 30}, 640, 480, 2.0, true));
        }
        EXPECT_TRUE(makeSolidMovie(data + "/IMG_0142.MOV", {30, 30, 200}, 640, 480, 2.0, true));
    }
};

const Colour kPlaceColour[3] = {{200, 30, 30}, {30, 160, 30}, {30, 30, 200}};
const int kDiscX[3] = {140, 355, 950};
const int kDiscY[3] = {440, 240, 520};

}  // namespace

// Start-up lines, the first frame, stepping both ways and keys without an action,
// on the bundled data folder.
TEST(MapModeEndToEnd, StartUpSteppingAndKeysOnBundledData) {
    std::string exe = builtProgram();
    ProgramRun run(exe);
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    ASSERT_TRUE(run.sync()) << "no answer to x after start-up; the program " << run.ending();

    // The data folder's path, ending no line, so the first scan line continues it; the
    // scan; then the browser's and the map's lines, and nothing until the answer to x. The
    // kit may add notices between them (no sound device, say), but the bundled data gives
    // it nothing worse to say, in set-up or in the first frames.
    std::string dataPath = fs::canonical(exe).parent_path().string() + "/../../../data/";
    std::string expected = dataPath + scanLines(dataPath) +
                           "VideoBrowser instantiated\nLoading movie IMG_0139.MOV\nVideoMap instantiated\n" +
                           ProgramRun::kSyncLines;
    EXPECT_EQ(programLines(run.out()), expected);
    for (const char* worse : {"[ warning ]", "[ error ]"})
        EXPECT_EQ(kitLines(run.out()).find(worse), std::string::npos) << run.out();

    EXPECT_TRUE(run.pixelBecomes(140, 440, kWhite, 0)) << "disc of place 0";

    // s three times, a three times: the last of each direction does nothing.
    const char* keys[] = {"s", "s", "s", "a", "a", "a"};
    const char* lines[] = {"Loading movie IMG_0141.MOV\n", "Loading movie IMG_0142.MOV\n", "",
                           "Loading movie IMG_0141.MOV\n", "Loading movie IMG_0139.MOV\n", ""};
    const int place[] = {1, 2, 2, 1, 0, 0};
    for (int i = 0; i < 6; ++i) {
        run.key(keys[i]);
        ASSERT_TRUE(run.sync()) << "no answer to x after key " << i + 1 << "; the program " << run.ending();
        expected += std::string(lines[i]) + ProgramRun::kSyncLines;
        EXPECT_EQ(programLines(run.out()), expected) << "after key " << i + 1;
        EXPECT_TRUE(run.pixelBecomes(kDiscX[place[i]], kDiscY[place[i]], kWhite, 0))
            << "disc of place " << place[i] << " after key " << i + 1;
    }

    size_t before = run.out().size();
    run.key("A");
    run.key("Left");
    run.key("Escape");
    EXPECT_EQ(run.waitForExit(), 0) << "after Escape the program " << run.ending();
    EXPECT_EQ(run.out().substr(before), "unknown key pressed 65\nunknown key pressed 356\nunknown key pressed 27\n");
}

// Without the map picture the movie and the disc are seen uncovered, and only the
// selected place's disc is drawn.
TEST(MapModeEndToEnd, MissingMapPictureShowsMovieAndDisc) {
    PlaceFolder folder;
    ProgramRun run(installProgram(folder.root));
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    EXPECT_NE(kitLines(run.out()).find("[ error ] ofImage: cannot load \"map.png\": no such file\n"), std::string::npos)
        << run.out();

    for (int p = 0; p < 3; ++p) {
        if (p > 0) {
            size_t before = run.out().size();
            run.key("s");
            ASSERT_TRUE(run.waitForOutput("Loading movie", kPatience, before)) << "no line for place " << p;
        }
        // Once the new movie shows, the frame that shows it was drawn after the key.
        EXPECT_TRUE(run.pixelBecomes(600, 100, kPlaceColour[p], 8)) << "movie of place " << p;
        EXPECT_TRUE(run.pixelBecomes(kDiscX[p], kDiscY[p], kWhite, 0)) << "disc of place " << p;
        for (int q = 0; q < 3; ++q) {
            if (q == p) continue;
            Colour other = run.pixel(kDiscX[q], kDiscY[q]);
            EXPECT_FALSE(near(other, kWhite, 0)) << "disc of place " << q << " still drawn at place " << p;
        }
        EXPECT_TRUE(near(run.pixel(800, 700), kGrey, 0)) << "background " << show(run.pixel(800, 700));
    }
    run.key("Escape");
    EXPECT_EQ(run.waitForExit(), 0) << "after Escape the program " << run.ending();
}

// A missing place movie: its line and the kit's error, the disc moves, no movie is
// drawn, and the other places still play.
TEST(MapModeEndToEnd, MissingPlaceMovieLeavesBackgroundAndKeysWork) {
    PlaceFolder folder(false);
    ProgramRun run(installProgram(folder.root));
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    EXPECT_TRUE(run.pixelBecomes(600, 100, kPlaceColour[0], 8)) << "movie of place 0";

    size_t before = run.out().size();
    run.key("s");
    ASSERT_TRUE(run.waitForOutput("Loading movie IMG_0141.MOV\n", kPatience, before)) << run.out();
    // The load, and its error line, happen in the key handler: answered, it has been said.
    ASSERT_TRUE(run.sync()) << "no answer to x after s; the program " << run.ending();
    EXPECT_NE(kitLines(run.out().substr(before)).find("IMG_0141.MOV"), std::string::npos) << run.out();
    EXPECT_TRUE(run.pixelBecomes(355, 240, kWhite, 0)) << "disc of place 1";
    EXPECT_TRUE(run.pixelBecomes(600, 100, kGrey, 0)) << "no movie at place 1";

    run.key("s");
    EXPECT_TRUE(run.pixelBecomes(600, 100, kPlaceColour[2], 8)) << "movie of place 2";
    run.key("a");
    run.key("a");
    EXPECT_TRUE(run.pixelBecomes(600, 100, kPlaceColour[0], 8)) << "movie of place 0 again";
    EXPECT_TRUE(run.pixelBecomes(140, 440, kWhite, 0)) << "disc of place 0 again";
    run.key("Escape");
    EXPECT_EQ(run.waitForExit(), 0) << "after Escape the program " << run.ending();
}
