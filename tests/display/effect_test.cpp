// Effect mode drawn through the kit's real drawing layer into a real window: dot screens of
// known movie frames against plain triangle fans, and the dot colour following the pointer.
#include "CapturedOutput.h"
#include "Cases.h"
#include "FanReference.h"
#include "Folders.h"
#include "KitWindowTest.h"
#include "Movies.h"

#include "Corvane.h"
#include "VideoEffector.h"

#include "app/ofAppRunner.h"
#include "graphics/ofGraphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace corvane_test;

constexpr int kSides = 40;
// Edge pixels allowed to differ from the fans: well under 0.1 % of the window.
constexpr size_t kMaxEdgeDifferences = 1024 * 768 / 1000;

// The dot colour while the pointer has not moved: red 0, green 100, blue 20.
constexpr Colour kDotColour{0, 100, 20};

// Steps the effect the way the loop does until its player has a picture. Bounded by a
// generous wall-clock limit: on a loaded machine the decoder may take a while.
bool waitForPicture(VideoEffector& effector) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        effector.update();
        if (effector.player.getPixels() != nullptr) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

constexpr int kCell = VideoEffector::kCell;
constexpr int kCellCentre = VideoEffector::kCellCentre;
constexpr float kLargestRadius = VideoEffector::kLargestRadius;

// The dots of the player's current frame, worked out here from the cell grid: cell (c, r)
// has its centre at (kCellCentre + kCell c, kCellCentre + kCell r) and its radius from
// that pixel's red byte.
std::vector<Circle> dotsOf(const ofVideoPlayer& player) {
    std::vector<Circle> dots;
    const int w = player.width, h = player.height;
    const uint8_t* pixels = player.getPixels();
    if (pixels == nullptr || w <= kCellCentre || h <= kCellCentre) return dots;
    const int columns = (w - kCellCentre + kCell - 1) / kCell, rows = (h - kCellCentre + kCell - 1) / kCell;
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            const int x = kCellCentre + kCell * c, y = kCellCentre + kCell * r;
            const uint8_t red = pixels[(size_t(y) * w + x) * 3];
            dots.push_back({float(x), float(y), (float(red) / -255.0f + 1.0f) * kLargestRadius});
        }
    }
    return dots;
}

bool onSomeEdge(const std::vector<Circle>& dots, int x, int y) {
    const double px = x + 0.5, py = y + 0.5;
    for (const Circle& c : dots) {
        if (std::abs(px - c.x) > c.r + 1 || std::abs(py - c.y) > c.r + 1) continue;
        if (std::abs(insideDistance(c, kSides, px, py)) < kEdgeSlack) return true;
    }
    return false;
}

// Counts pixels in [x0, x1) x [y0, y1) whose colour is not `want`, naming the first few.
int countNot(const Pixels& frame, int x0, int y0, int x1, int y1, Colour want, const char* what) {
    int wrong = 0;
    for (int y = std::max(0, y0); y < std::min(frame.height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(frame.width, x1); ++x) {
            if (frame.rgb(x, y) != want && ++wrong <= 3) ADD_FAILURE() << pixelName(x, y) << " should be " << what;
        }
    }
    return wrong;
}

// Four-connected regions of non-grey pixels: how many, and each one's size and the mean of
// its pixel centres.
struct Blob {
    int pixels = 0;
    double cx = 0, cy = 0;
};

std::vector<Blob> blobs(const Pixels& frame) {
    std::vector<Blob> found;
    std::vector<uint8_t> seen(size_t(frame.width) * frame.height, 0);
    std::vector<std::array<int, 2>> stack;
    for (int y0 = 0; y0 < frame.height; ++y0) {
        for (int x0 = 0; x0 < frame.width; ++x0) {
            if (seen[size_t(y0) * frame.width + x0] || frame.rgb(x0, y0) == kGrey) continue;
            Blob blob;
            stack.push_back({x0, y0});
            seen[size_t(y0) * frame.width + x0] = 1;
            while (!stack.empty()) {
                auto [x, y] = stack.back();
                stack.pop_back();
                ++blob.pixels;
                blob.cx += x + 0.5;
                blob.cy += y + 0.5;
                const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                for (auto [nx, ny] : next) {
                    if (nx < 0 || ny < 0 || nx >= frame.width || ny >= frame.height) continue;
                    uint8_t& s = seen[size_t(ny) * frame.width + nx];
                    if (s || frame.rgb(nx, ny) == kGrey) continue;
                    s = 1;
                    stack.push_back({nx, ny});
                }
            }
            blob.cx /= blob.pixels;
            blob.cy /= blob.pixels;
            found.push_back(blob);
        }
    }
    return found;
}

using Effect = KitWindowTest;

// ---------------------------------------------------------------------------------------
// Frames of known content, drawn by VideoEffector::draw() and by one fan per dot.

enum class Look {
    Field,     // dark everywhere: the movie's area is one field of the dot colour
    Nothing,   // no dot covers a pixel: the whole window is grey
    Separate,  // small dots that touch nothing: one region of pixels per dot
    Mixed,     // anything in between; the fan comparison is the whole check
};

struct FrameCase {
    const char* label;
    const char* file;
    int width, height;    // the movie's size
    int columns, rows;    // dots across and down
    int lastX, lastY;     // the last dot's centre
    float radius;         // every dot's radius, or NaN when they differ
    Look look;
    int pixelsPerDot;     // for Separate: the pixels each dot covers
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.label; }

constexpr float kVaries = std::numeric_limits<float>::quiet_NaN();

class EffectFrame : public Effect, public testing::WithParamInterface<FrameCase> {};

TEST_P(EffectFrame, DotsMatchTheTriangleFansOfTheSameFrame) {
    const FrameCase& c = GetParam();
    corvane_test::CapturedOutput captured;
    VideoEffector effector(fixtureMovie(c.file));
    std::string out = captured.take();
    EXPECT_NE(out.find("video dimensions " + std::to_string(c.width) + "x" + std::to_string(c.height) + "\n"),
              std::string::npos)
        << out;
    ASSERT_TRUE(waitForPicture(effector)) << c.file << " showed no picture";

    const std::vector<Circle> dots = dotsOf(effector.player);
    ASSERT_EQ(dots.size(), size_t(c.columns) * c.rows);
    if (!dots.empty()) {
        EXPECT_EQ(dots.front().x, float(kCellCentre));
        EXPECT_EQ(dots.front().y, float(kCellCentre));
        EXPECT_EQ(dots.back().x, float(c.lastX));
        EXPECT_EQ(dots.back().y, float(c.lastY));
    }
    if (!std::isnan(c.radius)) {
        for (const Circle& d : dots) ASSERT_EQ(d.r, c.radius) << "dot at (" << d.x << ", " << d.y << ")";
    }

    // As the program's set-up leaves it: 40 sides, alpha blending on.
    Pixels kit = KitWindow::get().frame([&] {
        ofSetCircleResolution(kSides);
        ofEnableAlphaBlending();
        effector.draw();
    });
    Pixels fan = KitWindow::get().frame([&] {
        ofEnableAlphaBlending();
        FanReference::draw(dots, kSides, kDotColour);
    });

    auto differing = corvane_test::differingPixels(kit, fan);
    int awayFromEdges = 0;
    for (auto [x, y] : differing) {
        if (!onSomeEdge(dots, x, y) && ++awayFromEdges <= 5) {
            ADD_FAILURE() << pixelName(x, y) << " differs from the fans away from any dot's edge";
        }
    }
    EXPECT_EQ(awayFromEdges, 0);
    EXPECT_LT(differing.size(), kMaxEdgeDifferences);
    RecordProperty("edge_differences", int(differing.size()));
    std::printf("%s: %zu dots, %zu pixels differ from the fans (all on polygon edges)\n", c.label, dots.size(),
                differing.size());

    // Every pixel is either the background or the dot colour, and nothing lies beyond the
    // reach of the last row and column of dots.
    int stray = 0;
    for (int y = 0; y < kit.height; ++y)
        for (int x = 0; x < kit.width; ++x)
            if (kit.rgb(x, y) != kGrey && kit.rgb(x, y) != kDotColour && ++stray <= 3)
                ADD_FAILURE() << pixelName(x, y) << " is neither background nor dot colour";
    EXPECT_EQ(stray, 0);
    // One pixel of margin past the largest radius.
    const int reach = int(kLargestRadius) + 1;
    const int reachX = dots.empty() ? 0 : c.lastX + reach, reachY = dots.empty() ? 0 : c.lastY + reach;
    EXPECT_EQ(countNot(kit, reachX, 0, kit.width, kit.height, kGrey, "background (right of the dots)"), 0);
    EXPECT_EQ(countNot(kit, 0, reachY, kit.width, kit.height, kGrey, "background (below the dots)"), 0);

    switch (c.look) {
        case Look::Field:
            EXPECT_EQ(countNot(kit, 0, 0, c.width, c.height, kDotColour, "dot colour (a dark field)"), 0);
            break;
        case Look::Nothing:
            EXPECT_EQ(countNot(kit, 0, 0, kit.width, kit.height, kGrey, "background (no dots)"), 0);
            break;
        case Look::Separate: {
            auto found = blobs(kit);
            ASSERT_EQ(found.size(), dots.size());
            // Blobs are found top to bottom, left to right; match each to the nearest dot.
            for (const Circle& d : dots) {
                auto it = std::find_if(found.begin(), found.end(), [&](const Blob& b) {
                    return std::abs(b.cx - d.x) < 1e-9 && std::abs(b.cy - d.y) < 1e-9;
                });
                ASSERT_NE(it, found.end()) << "no region centred on the dot at (" << d.x << ", " << d.y << ")";
                EXPECT_EQ(it->pixels, c.pixelsPerDot) << "dot at (" << d.x << ", " << d.y << ")";
            }
            break;
        }
        case Look::Mixed:
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    KnownFrames, EffectFrame,
    testing::Values(
        FrameCase{"Black", "solid-black.mov", 13, 13, 2, 2, 12, 12, 10.f, Look::Field, 0},
        FrameCase{"White", "solid-white.mov", 13, 13, 2, 2, 12, 12, 0.f, Look::Nothing, 0},
        // Only red is sampled: pure red reads as white, pure blue and green as black.
        FrameCase{"PureRed", "solid-red.mov", 13, 13, 2, 2, 12, 12, 0.f, Look::Nothing, 0},
        FrameCase{"PureBlue", "solid-blue.mov", 13, 13, 2, 2, 12, 12, 10.f, Look::Field, 0},
        FrameCase{"PureGreen", "solid-green.mov", 13, 13, 2, 2, 12, 12, 10.f, Look::Field, 0},
        // Red 204 (green 102, blue 51): 204 / -255 + 1 then times 10 in single precision is
        // 1.99999988, the float just below 2; each dot covers the 12 pixel centres within it.
        FrameCase{"Red204", "solid-204.mov", 13, 13, 2, 2, 12, 12, 1.99999988f, Look::Separate, 12},
        // Red = x: dots at (4,4), (4,12), (12,4), (12,12) of radii 9.84 and 9.53.
        FrameCase{"Pattern13x13", "pattern-13x13.mov", 13, 13, 2, 2, 12, 12, kVaries, Look::Mixed, 0},
        FrameCase{"OddWidth642x362", "pattern-642x362.mov", 642, 362, 80, 45, 636, 356, kVaries, Look::Mixed, 0},
        FrameCase{"Black640x480", "black-640x480.mov", 640, 480, 80, 60, 636, 476, 10.f, Look::Field, 0},
        // Cut off at the right and bottom; the dots centred just outside still reach in.
        FrameCase{"LargerThanWindow1100x800", "pattern-1100x800.mov", 1100, 800, 137, 100, 1092, 796, kVaries,
                  Look::Mixed, 0},
        FrameCase{"FourWide", "black-4x64.mov", 4, 64, 0, 8, 0, 0, kVaries, Look::Nothing, 0},
        FrameCase{"FourHigh", "black-64x4.mov", 64, 4, 8, 0, 0, 0, kVaries, Look::Nothing, 0}),
    caseLabel);

// ---------------------------------------------------------------------------------------
// A stream that changes size midway: every frame drawn indexes the picture with the
// movie's loaded size, so the player must never hand over a frame of another size.
// Under AddressSanitizer a wrong row length is a heap overflow, not just a wrong dot.

struct SizeChangeCase {
    const char* label;
    const char* file;
    int width, height;              // the size the load reads, kept throughout
    Colour after;                   // the window's top-left corner once the size changed
};

void PrintTo(const SizeChangeCase& c, std::ostream* os) { *os << c.label; }

class EffectSizeChange : public Effect, public testing::WithParamInterface<SizeChangeCase> {};

TEST_P(EffectSizeChange, EveryFrameIsDrawnAtTheLoadedSize) {
    const SizeChangeCase& c = GetParam();
    corvane_test::CapturedOutput captured;
    VideoEffector effector(fixtureMovie(c.file));
    std::string out = captured.take();
    ASSERT_NE(out.find("video dimensions " + std::to_string(c.width) + "x" + std::to_string(c.height) + "\n"),
              std::string::npos)
        << out;
    ASSERT_TRUE(waitForPicture(effector));
    // Red 255 before the change and blue after (or the reverse): no dots, then a dark field.
    bool changed = false;
    int frames = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!changed && std::chrono::steady_clock::now() < deadline) {
        Pixels frame = KitWindow::get().frame([&] {
            ofSetCircleResolution(kSides);
            effector.update();
            effector.draw();
        });
        ++frames;
        EXPECT_EQ(effector.player.width, c.width);
        // The far corner of the movie's area, or of the window where the movie is larger.
        const int farX = std::min(c.width, frame.width) - 5, farY = std::min(c.height, frame.height) - 5;
        changed = frame.rgb(4, 4) == c.after && frame.rgb(farX, farY) == c.after;
    }
    EXPECT_TRUE(changed) << "after " << frames << " frames the picture had not changed";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EffectSizeChange,
    testing::Values(SizeChangeCase{"Shrinking1920x1080To160x120", "shrinking.mov", 1920, 1080, kDotColour},
                    SizeChangeCase{"Growing160x120To1920x1080", "growing.mov", 160, 120, kGrey}),
    caseLabel);

// ---------------------------------------------------------------------------------------
// Colour: the real Corvane, set up in a data folder that holds one black movie, taken
// through the modes with its own keys and driven with its own mouse hook.

class EffectColour : public Effect {
protected:
    void SetUp() override {
        Effect::SetUp();
        if (HasFatalFailure()) return;
        folder = std::make_unique<DataFolder>("effect", true);
        fs::copy_file(fixtureMovie("solid-black.mov"), folder->data + "/solid-black.mov");
    }

    void TearDown() override {
        resize(1024, 768);
        folder.reset();
    }

    static void resize(int w, int h) { KitWindow::get().resize(w, h); }

    // The colour of the first dot's centre in the frame the application draws.
    static Colour dotColour(Corvane& app) {
        Pixels frame = KitWindow::get().frame([&] { app.draw(); });
        return frame.rgb(kCellCentre, kCellCentre);
    }

    std::unique_ptr<DataFolder> folder;
};

struct PointerCase {
    int windowWidth, x, red;
};

TEST_F(EffectColour, PointerXOverTheWindowWidthSetsTheRedOfTheDots) {
    Corvane app;
    corvane_test::CapturedOutput captured;
    app.setup();
    ASSERT_EQ(app.mode, 1);
    // Map and browser modes take no notice of the pointer, and must not need an effect.
    app.mouseMoved(1023, 300);
    app.keyPressed(' ');
    ASSERT_EQ(app.mode, 2);
    app.mouseMoved(700, 300);
    app.keyPressed(' ');
    std::string out = captured.take();
    ASSERT_EQ(app.mode, 3);
    ASSERT_NE(app.effector, nullptr);
    EXPECT_NE(out.find("creating VideoEffector with solid-black.mov\n"), std::string::npos) << out;
    ASSERT_TRUE(waitForPicture(*app.effector));

    EXPECT_EQ(dotColour(app), kDotColour) << "pointer moves before effect mode must change nothing";

    const PointerCase cases[] = {{1024, 0, 0}, {1024, 512, 127}, {1024, 1023, 254}, {512, 256, 127}};
    for (const PointerCase& p : cases) {
        SCOPED_TRACE("x = " + std::to_string(p.x) + " of " + std::to_string(p.windowWidth));
        resize(p.windowWidth, 768);
        ASSERT_EQ(ofGetWidth(), p.windowWidth) << "the window did not take its new width";
        app.mouseMoved(p.x, 100);
        EXPECT_EQ(dotColour(app), (Colour{p.red, 100, 20}));
    }

    // Outside the window the quotient is passed on as it is, not clamped to 0..1.
    resize(1024, 768);
    app.mouseMoved(2048, 100);
    EXPECT_EQ(app.effector->controller, 2.0f);
    app.mouseMoved(-256, 100);
    EXPECT_EQ(app.effector->controller, -0.25f);
}

}  // namespace
