// The real program stopped for seconds (SIGSTOP, as a suspend or a paused virtual machine
// stops it), then continued: its place movie goes on from the frame it stood at, at its
// own pace, instead of racing through what the clock says it missed.
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;
using Clock = steady_clock;
using namespace corvane_test;

namespace {

// Eight colours, half a second each: colour k has red for bit 0 of k, green for bit 1,
// blue for bit 2 (black, red, green, yellow, blue, magenta, cyan, white), over 4 s.
bool makeEightColourMovie(const std::string& path) {
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=black:s=640x480:r=30:d=4 -f lavfi "
        "-i sine=frequency=440:duration=4 -vf \"format=rgb24,geq=r='255*mod(floor(N/15),2)':"
        "g='255*mod(floor(N/30),2)':b='255*mod(floor(N/60),2)'\" -c:v libx264 -qp 0 -pix_fmt yuv444p -c:a aac "
        "-shortest -f mov '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// The colour's number, or -1 for anything that is none of the eight.
int colourNumber(Colour c) {
    auto bit = [](int v) { return v > 200 ? 1 : v < 55 ? 0 : -1; };
    const int r = bit(c.r), g = bit(c.g), b = bit(c.b);
    return r < 0 || g < 0 || b < 0 ? -1 : r | g << 1 | b << 2;
}

}  // namespace

TEST(StoppedEndToEnd, GoesOnFromWhereItWasWithoutRacing) {
    DataFolder folder("stopped");   // no map picture: the movie shows uncovered
    ASSERT_TRUE(makeEightColourMovie(folder.data + "/IMG_0139.MOV"));
    ProgramRun run(installProgram(folder.root));
    ASSERT_TRUE(run.waitForWindow()) << run.err();
    const int x = 600, y = 100;   // inside the movie, away from the discs
    int before = -1;
    for (auto start = Clock::now(); before < 0 && Clock::now() - start < kPatience;)
        before = colourNumber(run.pixel(x, y));
    ASSERT_GE(before, 0) << "the movie's colours never showed; last " << run.pixel(x, y);

    ASSERT_EQ(kill(run.processId(), SIGSTOP), 0);
    before = colourNumber(run.pixel(x, y));   // what stays on screen while it is stopped
    std::this_thread::sleep_for(seconds(5));   // the stop itself is what is tested
    ASSERT_EQ(kill(run.processId(), SIGCONT), 0);
    // Its colours over the next two seconds, as fast as they can be read.
    std::vector<int> seen;
    for (auto resumed = Clock::now(); Clock::now() - resumed < seconds(2);) {
        const int now = colourNumber(run.pixel(x, y));
        if (now >= 0 && (seen.empty() || seen.back() != now)) seen.push_back(now);
    }
    std::string shown;
    for (int k : seen) shown += std::to_string(k) + " ";
    std::printf("[ figure ] colour %d when stopped for 5 s; colours in the 2 s after: %s\n", before, shown.c_str());
    ASSERT_FALSE(seen.empty()) << "nothing readable after the stop";
    EXPECT_TRUE(seen.front() == before || seen.front() == (before + 1) % 8)
        << "stood at colour " << before << ", went on at colour " << seen.front();
    // Four changes are due in 2 s; racing through the 5 s missed makes ten more.
    EXPECT_LE(seen.size(), 6u) << "the movie raced through the time it was stopped: " << shown;
    EXPECT_TRUE(run.running()) << run.ending();
}
