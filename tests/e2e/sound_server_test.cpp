// The real program beside a sound server that accepts connections and never answers: the
// window draws and takes keys as if there were no sound at all.
#include "CapturedOutput.h"
#include "ProgramRun.h"
#include "PulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace corvane_test;

namespace {

// The bundled map picture's colour at (800, 700), outside the movie.
const Colour kMapColour = {178, 210, 140};
const Colour kPlaceColour[2] = {{200, 30, 30}, {30, 160, 30}};

double secondsSince(steady_clock::time_point start) {
    return duration<double>(steady_clock::now() - start).count();
}

}  // namespace

TEST(SoundServerEndToEnd, StalledFromTheStartNeverHoldsTheWindow) {
    DataFolder folder("sound");
    fs::copy_file(fs::path(CORVANE_E2E_SOURCE_DIR) / "../../data/map.png", fs::path(folder.data) / "map.png");
    ASSERT_TRUE(makeSolidMovie(folder.data + "/IMG_0139.MOV", kPlaceColour[0], 640, 480, 2.0, true));
    ASSERT_TRUE(makeSolidMovie(folder.data + "/IMG_0141.MOV", kPlaceColour[1], 640, 480, 2.0, true));
    PulseServer server;
    ASSERT_TRUE(server.start()) << server.log();
    server.stall();

    ProgramRun run(installProgram(folder.root), ".", server.clientEnvironment());
    ASSERT_TRUE(run.waitForWindow()) << "no first frame with the sound server stalled; the program " << run.ending();
    EXPECT_TRUE(run.pixelBecomes(800, 700, kMapColour, 2)) << "the map";
    EXPECT_TRUE(run.pixelBecomes(600, 100, kPlaceColour[0], 8)) << "the first place's movie";
    EXPECT_TRUE(run.pixelBecomes(140, 440, kWhite, 0)) << "the first place's disc";

    auto pressed = steady_clock::now();
    ASSERT_TRUE(run.key("s"));
    ASSERT_TRUE(run.sync()) << "no answer to x after s; the program " << run.ending();
    std::printf("[ figure ] s and the answer to x with the sound server stalled: %.3f s\n", secondsSince(pressed));
    EXPECT_NE(programLines(run.out()).find("Loading movie IMG_0141.MOV\n"), std::string::npos) << run.out();
    EXPECT_TRUE(run.pixelBecomes(600, 100, kPlaceColour[1], 8)) << "the second place's movie";
    EXPECT_TRUE(run.pixelBecomes(355, 240, kWhite, 0)) << "the second place's disc";

    // Three loads (the browser's, two places), one line for the server that never answers,
    // said once it has had time enough to answer.
    const std::string unanswered =
        "[ warning ] ofVideoPlayer: the sound server does not answer: movies play silently until it does\n";
    EXPECT_TRUE(run.waitForOutput(unanswered)) << run.out();
    ASSERT_TRUE(run.sync()) << "no answer to x; the program " << run.ending();
    EXPECT_EQ(kitLines(run.out()), unanswered);
    EXPECT_EQ(run.err(), "") << "standard error";

    pressed = steady_clock::now();
    ASSERT_TRUE(run.key("Escape"));
    EXPECT_EQ(run.waitForExit(), 0) << "after Escape the program " << run.ending();
    const double exited = secondsSince(pressed);
    std::printf("[ figure ] Escape to the end of the program with the sound server stalled: %.3f s\n", exited);
    EXPECT_LT(exited, 5.0) << "a couple of seconds at most, on a busy machine";
}
