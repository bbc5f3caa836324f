// Movie pictures drawn by the kit into a real window: only the part inside the window is
// uploaded, so a movie of any width, even wider than the GL's largest texture, shows its
// own pixels wherever it is placed, and never a black band.
#include "Cases.h"
#include "KitWindowTest.h"
#include "Movies.h"

#include "graphics/ofGraphics.h"
#include "video/ofVideoPlayer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace corvane_test;

struct Spot {
    int x, y;  // window pixel
    Colour colour;
};

struct DrawCase {
    const char* label;
    const char* file;
    float x, y;  // where the movie's top-left corner goes
    std::array<Spot, 4> spots;
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.label; }

// pattern-*.mov's first frame: red = x mod 256, green = y mod 256, blue 0.
Colour pattern(int x, int y) { return {x % 256, y % 256, 0}; }
// wide-16400x8.mov: the left half (200, 90, 30), the right half (40, 90, 220).
constexpr Colour kLeft{200, 90, 30}, kRight{40, 90, 220};

class MovieDrawing : public KitWindowTest, public testing::WithParamInterface<DrawCase> {};

TEST_P(MovieDrawing, ShowsItsOwnPixelsWhereverItIsPlaced) {
    const DrawCase& c = GetParam();
    ofVideoPlayer player;
    ASSERT_TRUE(player.loadMovie(fixtureMovie(c.file)));
    player.play();
    player.setPaused(true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.getPixels() == nullptr && std::chrono::steady_clock::now() < deadline) {
        player.idleMovie();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(player.getPixels(), nullptr);
    Pixels frame = KitWindow::get().frame([&] {
        ofSetColor(255, 255, 255);
        player.draw(c.x, c.y);
    });
    for (const Spot& s : c.spots) EXPECT_EQ(frame.rgb(s.x, s.y), s.colour) << pixelName(s.x, s.y);
}

INSTANTIATE_TEST_SUITE_P(
    Movies, MovieDrawing,
    testing::Values(
        // Larger than the window: cut off at the right and bottom, rows read at the movie's width.
        DrawCase{"LargerThanTheWindow", "pattern-1100x800.mov", 0, 0,
                 {{{0, 0, pattern(0, 0)}, {1023, 767, pattern(1023, 767)}, {700, 13, pattern(700, 13)},
                   {5, 766, pattern(5, 766)}}}},
        DrawCase{"OddWidthPlacedInside", "pattern-642x362.mov", 100, 50,
                 {{{100, 50, pattern(0, 0)}, {741, 411, pattern(641, 361)}, {742, 411, kGrey}, {99, 50, kGrey}}}},
        // Starting left of and above the window: its bottom-right part shows.
        DrawCase{"PartlyOutsideTopLeft", "pattern-642x362.mov", -300, -100,
                 {{{0, 0, pattern(300, 100)}, {341, 261, pattern(641, 361)}, {342, 100, kGrey}, {100, 262, kGrey}}}},
        // Wider than the GL's largest texture (16384 here).
        DrawCase{"WiderThanTheTextureLimit", "wide-16400x8.mov", 0, 0,
                 {{{0, 0, kLeft}, {1023, 7, kLeft}, {512, 8, kGrey}, {1023, 8, kGrey}}}},
        DrawCase{"WiderThanTheTextureLimitFarRight", "wide-16400x8.mov", -16000, 20,
                 {{{0, 20, kRight}, {399, 27, kRight}, {400, 20, kGrey}, {10, 19, kGrey}}}}),
    caseLabel);

}  // namespace
