// The kit's drawing in a real window, read back: the grey clear, circles as exact
// regular polygons (checked geometrically and against plain triangle fans), colour
// and alpha blending, and frames that owe nothing to shapes dropped before them.
#include "Cases.h"
#include "FanReference.h"
#include "KitWindowTest.h"

#include "app/ofAppRunner.h"
#include "graphics/ofGraphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace corvane_test;

using Display = KitWindowTest;

// Every pixel is grey or white, white exactly where its centre is inside; returns how many are white.
int expectCoversExactlyTheInside(const Pixels& frame, const Circle& c, int sides) {
    int white = 0, wrong = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            Colour p = frame.rgb(x, y);
            bool isWhite = p == kWhite;
            if (!isWhite && p != kGrey) {
                if (++wrong <= 5) ADD_FAILURE() << pixelName(x, y) << " is neither grey nor white";
                continue;
            }
            white += isWhite;
            double d = insideDistance(c, sides, x + 0.5, y + 0.5);
            if (std::abs(d) < kEdgeSlack) continue;
            if (isWhite != (d > 0) && ++wrong <= 5) {
                ADD_FAILURE() << pixelName(x, y) << (isWhite ? " covered but outside" : " not covered but inside")
                              << " (distance to edge " << d << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels wrong in total";
    return white;
}

TEST_F(Display, ClearsEveryPixelToOpaqueGreyBeforeDraw) {
    Pixels frame = KitWindow::get().frame([] {});
    ASSERT_EQ(frame.width, 1024);
    ASSERT_EQ(frame.height, 768);
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (frame.at(x, y) != kGrey) ++wrong;   // alpha included: opaque
    EXPECT_EQ(wrong, 0);
}

// After a resize, window pixels still map one to one: a disc near the new corner lands exactly.
TEST_F(Display, ResizeChangesTheWidthAndTheViewport) {
    KitWindow::get().resize(800, 600);
    EXPECT_EQ(ofGetWidth(), 800);
    EXPECT_EQ(ofGetHeight(), 600);
    const Circle c{780.3f, 570.6f, 12.2f};
    Pixels frame = KitWindow::get().frame([&] {
        ofSetCircleResolution(40);
        ofCircle(c.x, c.y, c.r);
    });
    KitWindow::get().resize(1024, 768);
    ASSERT_EQ(frame.width, 800);
    ASSERT_EQ(frame.height, 600);
    EXPECT_GT(expectCoversExactlyTheInside(frame, c, 40), 0);
    EXPECT_EQ(ofGetWidth(), 1024);
}

struct CircleCase {
    const char* label;
    Circle circle;
    int sides;
};

void PrintTo(const CircleCase& c, std::ostream* os) { *os << c.label; }

class CircleShape : public Display, public testing::WithParamInterface<CircleCase> {};

TEST_P(CircleShape, CoversExactlyThePixelCentresInsideAndMatchesTheTriangleFan) {
    const CircleCase& c = GetParam();
    Pixels kit = KitWindow::get().frame([&] {
        ofSetCircleResolution(c.sides);
        ofSetColor(255, 255, 255);
        ofCircle(c.circle.x, c.circle.y, c.circle.r);
    });
    int covered = expectCoversExactlyTheInside(kit, c.circle, c.sides);
    if (c.circle.r == 0.f) {
        EXPECT_EQ(covered, 0);
    } else {
        EXPECT_GT(covered, 0);
    }

    Pixels fan = FanReference::render({c.circle}, c.sides, kWhite);
    for (auto [x, y] : corvane_test::differingPixels(kit, fan)) {
        EXPECT_LT(std::abs(insideDistance(c.circle, c.sides, x + 0.5, y + 0.5)), kEdgeSlack)
            << pixelName(x, y) << " differs from the triangle fan away from any edge";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CircleShape,
    testing::Values(CircleCase{"MapMarker40gon", {140, 440, 10}, 40},
                    CircleCase{"NonIntegerCentreAndRadius", {300.37f, 211.62f, 17.45f}, 40},
                    CircleCase{"Hexagon", {512, 384, 30}, 6},
                    CircleCase{"TriangleOffGrid", {700.5f, 500.25f, 12.3f}, 3},
                    CircleCase{"SquareOffGrid", {80.2f, 90.7f, 9.9f}, 4},
                    CircleCase{"Large", {600, 330, 250}, 40},
                    CircleCase{"SubPixel", {50.5f, 50.5f, 0.6f}, 40},
                    // A negative radius points the corners the other way.
                    CircleCase{"NegativeRadiusTriangle", {400.3f, 300.6f, -20.7f}, 3},
                    CircleCase{"NegativeRadius40gon", {240.6f, 620.2f, -9.6f}, 40},
                    CircleCase{"CutByTheWindowCorner", {1020.3f, 3.6f, 15.2f}, 40},
                    // Centred outside the window: only the part that reaches in is drawn.
                    CircleCase{"CentredLeftOfTheWindow", {-6.3f, 300.4f, 10.2f}, 40},
                    CircleCase{"CentredBelowTheWindow", {500.2f, 775.7f, 12.1f}, 40},
                    CircleCase{"ZeroRadiusCoversNothing", {140, 440, 0}, 40},
                    CircleCase{"ZeroRadiusOnPixelCentre", {140.5f, 440.5f, 0}, 3}),
    caseLabel);

// More circles than one batch holds, in several colours, against one fan per circle.
TEST_F(Display, ManyCirclesInOneFrameMatchTheTriangleFans) {
    constexpr int kCell = 6, kColumns = 1024 / kCell, kRows = 768 / kCell;
    const Colour colours[3] = {{255, 40, 0}, {0, 160, 90}, {30, 30, 255}};
    std::vector<Circle> byColour[3];
    std::vector<Circle> all;
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kColumns; ++col) {
            Circle c{col * kCell + 3.f + 0.13f * (col % 5), row * kCell + 3.f - 0.11f * (row % 4),
                     0.4f + 0.25f * ((row * 7 + col) % 11)};
            byColour[(row + col) % 3].push_back(c);
            all.push_back(c);
        }
    }
    ASSERT_GT(all.size(), 16384u) << "should exceed one batch";

    Pixels kit = KitWindow::get().frame([&] {
        ofSetCircleResolution(40);
        for (const Circle& c : all) {
            const Colour& colour = colours[(int(c.x) / kCell + int(c.y) / kCell) % 3];
            ofSetColor(colour.r, colour.g, colour.b);
            ofCircle(c.x, c.y, c.r);
        }
    });
    Pixels fan = KitWindow::get().frame([&] {
        for (int i = 0; i < 3; ++i) FanReference::draw(byColour[i], 40, colours[i]);
    });

    int awayFromEdges = 0;
    auto differing = corvane_test::differingPixels(kit, fan);
    for (auto [x, y] : differing) {
        const Circle& c = all[size_t(y / kCell) * kColumns + x / kCell];
        if (std::abs(insideDistance(c, 40, x + 0.5, y + 0.5)) >= kEdgeSlack && ++awayFromEdges <= 5) {
            ADD_FAILURE() << pixelName(x, y) << " differs from the fans away from any edge";
        }
    }
    EXPECT_EQ(awayFromEdges, 0);
    RecordProperty("differing_pixels", int(differing.size()));
}

struct BlendCase {
    const char* label;
    bool blending;
    Colour top;
    Colour overBlue;
    Colour overGrey;
};

void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.label; }

class ColourAndBlending : public Display, public testing::WithParamInterface<BlendCase> {};

// An opaque blue disc, then a second disc in the case's colour overlapping it.
TEST_P(ColourAndBlending, TopDiscComposesAsSourceAlphaWhenEnabled) {
    const BlendCase& c = GetParam();
    const Circle blue{300, 300, 60}, top{360, 300, 60};
    auto drawKit = [&] {
        ofSetCircleResolution(40);
        ofSetColor(0, 0, 255);
        ofCircle(blue.x, blue.y, blue.r);
        if (c.blending) ofEnableAlphaBlending();
        if (c.top.a == 255) {
            ofSetColor(c.top.r, c.top.g, c.top.b);
        } else {
            ofSetColor(c.top.r, c.top.g, c.top.b, c.top.a);
        }
        ofCircle(top.x, top.y, top.r);
    };
    Pixels kit = KitWindow::get().frame(drawKit);

    auto expectNear = [&](int x, int y, Colour want, const char* where) {
        Colour got = kit.rgb(x, y);
        EXPECT_TRUE(near(got, want, 1)) << where << ": " << got << " instead of " << want;
    };
    expectNear(330, 300, c.overBlue, "over the blue disc");
    expectNear(410, 300, c.overGrey, "over the grey background");
    expectNear(250, 300, {0, 0, 255}, "blue disc alone");
    expectNear(500, 300, {200, 200, 200}, "background alone");

    Pixels fan = KitWindow::get().frame([&] {
        FanReference::draw({blue}, 40, Colour{0, 0, 255});
        if (c.blending) ofEnableAlphaBlending();
        FanReference::draw({top}, 40, c.top);
    });
    auto differing = corvane_test::differingPixels(kit, fan, 1);
    for (auto [x, y] : differing) {
        double d = std::min(std::abs(insideDistance(blue, 40, x + 0.5, y + 0.5)),
                            std::abs(insideDistance(top, 40, x + 0.5, y + 0.5)));
        EXPECT_LT(d, kEdgeSlack) << pixelName(x, y) << " differs from the fans away from any edge";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourAndBlending,
    testing::Values(
        BlendCase{"HalfAlphaWithoutBlendingIsOpaque", false, {255, 0, 0, 128}, {255, 0, 0}, {255, 0, 0}},
        BlendCase{"HalfAlphaBlended", true, {255, 0, 0, 128}, {128, 0, 127}, {228, 100, 100}},
        BlendCase{"QuarterAlphaBlended", true, {0, 255, 0, 64}, {0, 64, 191}, {150, 214, 150}},
        BlendCase{"ThreeArgumentColourIsOpaqueEvenBlended", true, {10, 20, 30, 255}, {10, 20, 30}, {10, 20, 30}},
        BlendCase{"ThreeArgumentColourWithoutBlending", false, {250, 128, 3, 255}, {250, 128, 3}, {250, 128, 3}}),
    caseLabel);

// A screen of translucent dots like the effect's, blended, many overlapping their neighbours.
void drawTranslucentDots() {
    ofSetCircleResolution(40);
    ofEnableAlphaBlending();
    for (int row = 0; row < 96; ++row) {
        for (int col = 0; col < 128; ++col) {
            const int step = (row * 13 + col * 7) % 29;
            // Off the pixel grid by varying amounts, so that some edges pass within a
            // rounding error of a pixel centre.
            const float dx = float((row * 37 + col * 11) % 97) / 97.f;
            const float dy = float((row * 23 + col * 41) % 89) / 89.f;
            ofSetColor(40 + step * 7, 220 - step * 5, 90, 60 + step * 4);
            ofCircle(col * 8 + 4.f + dx, row * 8 + 4.f + dy, 0.5f + step * 0.18f + dx * dy);
        }
    }
}

// Shapes drawn between frames are dropped when the next frame starts, and nothing of them
// may decide how that frame is drawn: a dropped disc too large for a point sprite, taken
// for part of the next batch, would have small dots drawn the other way, which settles a
// pixel centre lying on an edge differently.
TEST_F(Display, ShapesDroppedBetweenFramesLeaveTheNextFrameUnchanged) {
    Pixels before = KitWindow::get().frame(drawTranslucentDots);
    ofSetColor(255, 255, 255);
    ofCircle(512, 384, 100000);
    Pixels after = KitWindow::get().frame(drawTranslucentDots);
    EXPECT_EQ(countDifferingPixels(before, after), 0u);
}

}  // namespace
