// Pictures through FreeImage drawn by the kit: transparency, orientation, colour order,
// tint and blending; bad files log one line and leave an empty picture that draws nothing.
#include "CapturedOutput.h"
#include "FanReference.h"
#include "KitWindow.h"

#include "graphics/ofGraphics.h"
#include "image/ofImage.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace {

using corvane_test::KitWindow;
using corvane_test::Pixels;

// The test picture: three columns of alpha (0, 128, 255) across two rows of colour,
// red on top and blue below, so a flip, a mirror or swapped channels all show.
constexpr int kPicW = 30, kPicH = 20;
std::array<int, 4> pictureTexel(int x, int y) {
    int alpha = x < 10 ? 0 : x < 20 ? 128 : 255;
    return y < kPicH / 2 ? std::array<int, 4>{255, 0, 0, alpha} : std::array<int, 4>{0, 0, 255, alpha};
}

class Pictures : public testing::Test {
public:
    static std::string dir;   // holds bands.png for the whole suite

protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/corvane-pictures-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        FIBITMAP* bitmap = FreeImage_Allocate(kPicW, kPicH, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        ASSERT_NE(bitmap, nullptr);
        for (int y = 0; y < kPicH; ++y) {
            BYTE* line = FreeImage_GetScanLine(bitmap, kPicH - 1 - y);   // FreeImage keeps rows bottom first
            for (int x = 0; x < kPicW; ++x) {
                auto t = pictureTexel(x, y);
                line[x * 4 + FI_RGBA_RED] = BYTE(t[0]);
                line[x * 4 + FI_RGBA_GREEN] = BYTE(t[1]);
                line[x * 4 + FI_RGBA_BLUE] = BYTE(t[2]);
                line[x * 4 + FI_RGBA_ALPHA] = BYTE(t[3]);
            }
        }
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, (dir + "/bands.png").c_str(), 0));
        FreeImage_Unload(bitmap);
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + dir + "'").c_str()); }

    void SetUp() override {
        std::string problem = corvane_test::displayProblem();
        ASSERT_TRUE(problem.empty()) << problem;
        // Pictures get their texture when loaded, which needs the window's GL context.
        KitWindow::get();
    }
};
std::string Pictures::dir;

struct DrawCase {
    const char* label;
    bool blending;
    std::array<int, 3> tint;
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.label; }

class PictureDrawing : public Pictures, public testing::WithParamInterface<DrawCase> {};

// The picture over a white disc: each window pixel must be the texel, tinted, composed
// over white as the case says; around the picture the disc stays white.
TEST_P(PictureDrawing, LandsAtItsPlaceRightSideUpComposedOverWhatIsBelow) {
    const DrawCase& c = GetParam();
    constexpr int kX = 200, kY = 100;
    ofImage picture;
    ASSERT_TRUE(picture.loadImage(dir + "/bands.png"));
    ASSERT_EQ(picture.getWidth(), kPicW);
    ASSERT_EQ(picture.getHeight(), kPicH);

    Pixels frame = KitWindow::get().frame([&] {
        ofSetCircleResolution(40);
        ofSetColor(255, 255, 255);
        ofCircle(kX + kPicW / 2.f, kY + kPicH / 2.f, 60);
        if (c.blending) ofEnableAlphaBlending();
        ofSetColor(c.tint[0], c.tint[1], c.tint[2]);
        picture.draw(kX, kY);
    });

    int wrong = 0;
    for (int y = kY - 2; y < kY + kPicH + 2; ++y) {
        for (int x = kX - 2; x < kX + kPicW + 2; ++x) {
            std::array<int, 3> want = {255, 255, 255};
            if (x >= kX && x < kX + kPicW && y >= kY && y < kY + kPicH) {
                auto t = pictureTexel(x - kX, y - kY);
                double a = c.blending ? t[3] / 255.0 : 1.0;
                for (int i = 0; i < 3; ++i) want[i] = int(std::lround(t[i] * c.tint[i] / 255.0 * a + 255 * (1 - a)));
            }
            auto got = frame.rgb(x, y);
            for (int i = 0; i < 3; ++i) {
                if (std::abs(got[i] - want[i]) > 2) {
                    if (++wrong <= 5) {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << i << " is " << int(got[i])
                                      << ", expected " << want[i];
                    }
                    break;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureDrawing,
    testing::Values(DrawCase{"BlendedKeepsTransparency", true, {255, 255, 255}},
                    DrawCase{"WithoutBlendingAlphaIsIgnored", false, {255, 255, 255}},
                    DrawCase{"TintMultipliesEachChannel", true, {128, 255, 64}}),
    [](const testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.label); });

struct BadFileCase {
    const char* label;
    const char* name;
    const char* reason;                       // expected in the log line
    void (*make)(const std::string& path);    // nullptr: leave it missing
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.label; }

class BadPictureFile : public Pictures, public testing::WithParamInterface<BadFileCase> {};

TEST_P(BadPictureFile, LogsOneLineNamingTheFileAndDrawsNothing) {
    const BadFileCase& c = GetParam();
    std::string path = dir + "/" + c.name;
    if (c.make != nullptr) c.make(path);

    ofImage picture;
    // An earlier good picture must not survive a failed load.
    ASSERT_TRUE(picture.loadImage(dir + "/bands.png"));
    bool loaded = true;
    std::string log = corvane_test::outputOf([&] { loaded = picture.loadImage(path); });

    EXPECT_FALSE(loaded);
    EXPECT_FALSE(picture.isAllocated());
    EXPECT_EQ(picture.getWidth(), 0);
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("ofImage"), std::string::npos) << log;
    EXPECT_NE(log.find("\"" + path + "\""), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;

    Pixels frame = KitWindow::get().frame([&] {
        ofEnableAlphaBlending();
        picture.draw(100, 100);
    });
    EXPECT_EQ(corvane_test::countDifferingPixels(frame, KitWindow::get().frame([] {})), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadPictureFile,
    testing::Values(
        BadFileCase{"Missing", "map.png", "no such file", nullptr},
        BadFileCase{"Empty", "empty.png", "empty", [](const std::string& p) { std::ofstream{p}; }},
        BadFileCase{"NotAPicture", "notes.png", "picture",
                    [](const std::string& p) { std::ofstream(p) << "these are words, not pixels\n"; }},
        BadFileCase{"TruncatedPng", "cut.png", "picture",
                    [](const std::string& p) {
                        std::ifstream in(Pictures::dir + "/bands.png", std::ios::binary);
                        std::string head(40, '\0');
                        in.read(head.data(), head.size());
                        std::ofstream(p, std::ios::binary) << head;
                    }},
        BadFileCase{"Folder", "folder.png", "folder", [](const std::string& p) { mkdir(p.c_str(), 0755); }}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.label); });

}  // namespace
