// Pictures through FreeImage drawn by the kit: transparency, orientation, colour order,
// tint and blending; pictures beyond the GL's largest texture drawn whole at their own
// size; bad files, huge claimed sizes included, log one line at once, take no memory to
// speak of and leave an empty picture that draws nothing.
#include "CapturedOutput.h"
#include "Cases.h"
#include "Folders.h"
#include "KitWindowTest.h"
#include "Process.h"

#include "graphics/ofGraphics.h"
#include "graphics/ofRenderer.h"
#include "image/ofImage.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace {

using namespace corvane_test;

// The test picture: three columns of alpha (0, 128, 255) across two rows of colour,
// red on top and blue below, so a flip, a mirror or swapped channels all show.
constexpr int kPicW = 30, kPicH = 20;
Colour pictureTexel(int x, int y) {
    int alpha = x < 10 ? 0 : x < 20 ? 128 : 255;
    return y < kPicH / 2 ? Colour{255, 0, 0, alpha} : Colour{0, 0, 255, alpha};
}

class Pictures : public KitWindowTest {
public:
    static std::string dir;   // holds bands.png for the whole suite

protected:
    static void SetUpTestSuite() {
        dir = makeTempFolder("pictures");
        FIBITMAP* bitmap = FreeImage_Allocate(kPicW, kPicH, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        ASSERT_NE(bitmap, nullptr);
        for (int y = 0; y < kPicH; ++y) {
            BYTE* line = FreeImage_GetScanLine(bitmap, kPicH - 1 - y);   // FreeImage keeps rows bottom first
            for (int x = 0; x < kPicW; ++x) {
                auto t = pictureTexel(x, y);
                line[x * 4 + FI_RGBA_RED] = BYTE(t.r);
                line[x * 4 + FI_RGBA_GREEN] = BYTE(t.g);
                line[x * 4 + FI_RGBA_BLUE] = BYTE(t.b);
                line[x * 4 + FI_RGBA_ALPHA] = BYTE(t.a);
            }
        }
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, (dir + "/bands.png").c_str(), 0));
        FreeImage_Unload(bitmap);
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + dir + "'").c_str()); }
};
std::string Pictures::dir;

struct DrawCase {
    const char* label;
    bool blending;
    Colour tint;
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
            Colour want = kWhite;
            if (x >= kX && x < kX + kPicW && y >= kY && y < kY + kPicH) {
                Colour t = pictureTexel(x - kX, y - kY);
                double a = c.blending ? t.a / 255.0 : 1.0;
                auto composed = [&](int i) { return int(std::lround(t[i] * c.tint[i] / 255.0 * a + 255 * (1 - a))); };
                want = {composed(0), composed(1), composed(2)};
            }
            Colour got = frame.rgb(x, y);
            if (!near(got, want, 2) && ++wrong <= 5) {
                ADD_FAILURE() << pixelName(x, y) << " is " << got << ", expected " << want;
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
    caseLabel);

// A PNG of a few dozen bytes whose header claims w x h pixels of 8-bit RGBA: the
// signature, a true IHDR, a little compressed data and the end.
// A GIF of one 1 x 1 pixel image whose descriptor claims w x h: a logical screen of 1 x 1,
// then the image descriptor, a minimal LZW stream and the trailer.
void writeClaimingGif(const std::string& path, int w, int h) {
    auto word = [](int v) { return std::string{char(v & 0xff), char(v >> 8 & 0xff)}; };
    std::string gif = "GIF89a" + word(1) + word(1) + std::string("\x80\0\0", 3) + std::string(6, '\0') +
                      "\x2c" + word(0) + word(0) + word(w) + word(h) + std::string("\0\x02\x02\x44\x01\0\x3b", 7);
    std::ofstream(path, std::ios::binary) << gif;
}

void writeClaimingPng(const std::string& path, uint32_t w, uint32_t h) {
    auto be32 = [](std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
    };
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, uint32_t(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    std::string header;
    be32(header, w);
    be32(header, h);
    header += std::string("\x08\x06\x00\x00\x00", 5);   // 8 bits, RGBA, deflate, no filter, no interlace
    const Bytef raw[64] = {};
    uLongf size = compressBound(sizeof raw);
    std::string data(size, '\0');
    compress(reinterpret_cast<Bytef*>(data.data()), &size, raw, sizeof raw);
    data.resize(size);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", data);
    chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

// GIF is sized from its header by hand, then decoded as any other picture.
TEST_F(Pictures, GifIsSizedFromItsHeaderAndDrawn) {
    const std::string path = dir + "/squares.gif";
    FIBITMAP* bitmap = FreeImage_Allocate(24, 16, 8);
    ASSERT_NE(bitmap, nullptr);
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    palette[1].rgbRed = 250;
    palette[1].rgbGreen = 20;
    palette[1].rgbBlue = 40;
    for (int y = 0; y < 16; ++y) std::fill_n(FreeImage_GetScanLine(bitmap, y), 24, BYTE(1));
    ASSERT_TRUE(FreeImage_Save(FIF_GIF, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);

    ofImage picture;
    ASSERT_TRUE(picture.loadImage(path));
    EXPECT_EQ(picture.getWidth(), 24);
    EXPECT_EQ(picture.getHeight(), 16);
    Pixels frame = KitWindow::get().frame([&] { picture.draw(10, 10); });
    EXPECT_EQ(frame.rgb(10, 10), (Colour{250, 20, 40}));
    EXPECT_EQ(frame.rgb(33, 25), (Colour{250, 20, 40}));
    EXPECT_EQ(frame.rgb(34, 26), kGrey);
}

// How far resident memory rose above its level before the action, at its highest.
long peakGrowthKiB(const std::function<void()>& action) {
    // Writing 5 to clear_refs starts the high-water mark afresh at the current size.
    bool reset = bool(std::ofstream("/proc/self/clear_refs") << "5");
    long before = reset ? residentKiB() : statusValue("VmHWM");
    action();
    return statusValue("VmHWM") - before;
}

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
    std::string log;
    auto start = std::chrono::steady_clock::now();
    long grewKiB = peakGrowthKiB([&] { log = outputOf([&] { loaded = picture.loadImage(path); }); });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: failed in %.3f s, resident memory rose by at most %ld KiB\n", c.label, seconds, grewKiB);
    // Before any of this was checked, the 60000 x 60000 claim took 47 s and 14 GB.
    EXPECT_LT(seconds, 2.0);
    EXPECT_LT(grewKiB, 64 * 1024);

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
    EXPECT_EQ(countDifferingPixels(frame, KitWindow::get().frame([] {})), 0u);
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
        BadFileCase{"Folder", "folder.png", "folder", [](const std::string& p) { mkdir(p.c_str(), 0755); }},
        // A few dozen bytes claiming 3.6 billion pixels: refused from the header alone.
        BadFileCase{"HeaderClaims60000Square", "claims-60000.png", "60000 x 60000 pixels is more than a picture may have",
                    [](const std::string& p) { writeClaimingPng(p, 60000, 60000); }},
        // Few pixels, but a strip far longer than any texture.
        BadFileCase{"HeaderClaimsALongStrip", "claims-strip.png", "200000 x 2 pixels is more than a picture may have",
                    [](const std::string& p) { writeClaimingPng(p, 200000, 2); }},
        // FreeImage sizes a GIF only by decoding it: its header is read by hand.
        BadFileCase{"GifClaims60000Square", "claims-60000.gif", "60000 x 60000 pixels is more than a picture may have",
                    [](const std::string& p) { writeClaimingGif(p, 60000, 60000); }}),
    caseLabel);

// Pictures wider or taller than the GL's largest texture, sized from that limit.
struct OversizeCase {
    const char* label;
    double widthInLimits;
    int widthPlus;
    double heightInLimits;
    int heightPlus;
};

void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.label; }

// Squares of 16 x 16 pixels in red, green and blue in turn, so a pixel tells where in
// the picture it came from.
Colour squareColour(int x, int y) {
    switch ((x / 16 + y / 16) % 3) {
        case 0: return {230, 30, 30};
        case 1: return {30, 230, 30};
        default: return {30, 30, 230};
    }
}

class OversizePicture : public Pictures, public testing::WithParamInterface<OversizeCase> {};

// Drawn at its own size from a scaled-down copy, after one notice naming the file: never
// the black of a texture the GL refused.
TEST_P(OversizePicture, DrawsItsOwnColoursAtItsOwnSizeAfterOneNotice) {
    const OversizeCase& c = GetParam();
    const int limit = ofRenderer::get().maxTextureSize();
    ASSERT_GT(limit, 0);
    const int w = int(c.widthInLimits * limit) + c.widthPlus, h = int(c.heightInLimits * limit) + c.heightPlus;
    const std::string path = dir + "/" + c.label + ".png";
    {
        FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
        ASSERT_NE(bitmap, nullptr);
        for (int y = 0; y < h; ++y) {
            BYTE* line = FreeImage_GetScanLine(bitmap, h - 1 - y);
            for (int x = 0; x < w; ++x, line += 3) {
                auto colour = squareColour(x, y);
                line[FI_RGBA_RED] = BYTE(colour.r);
                line[FI_RGBA_GREEN] = BYTE(colour.g);
                line[FI_RGBA_BLUE] = BYTE(colour.b);
            }
        }
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_Z_BEST_SPEED));
        FreeImage_Unload(bitmap);
    }

    ofImage picture;
    bool loaded = false;
    std::string log = outputOf([&] { loaded = picture.loadImage(path); });
    ASSERT_TRUE(loaded) << log;
    EXPECT_EQ(picture.getWidth(), w);
    EXPECT_EQ(picture.getHeight(), h);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.rfind("[ notice ] ofImage: \"" + path + "\" is " + std::to_string(w) + " x " + std::to_string(h) +
                            " pixels",
                        0),
              0u)
        << log;

    Pixels frame = KitWindow::get().frame([&] { picture.draw(0, 0); });
    // The middle of every square inside the window, across and down (or the middle row or
    // column of a picture thinner than a square).
    std::vector<int> xs, ys;
    for (int x = 8; x < std::min(w, kWindowWidth); x += 16) xs.push_back(x);
    for (int y = 8; y < std::min(h, kWindowHeight); y += 16) ys.push_back(y);
    if (w < 16) xs = {w / 2};
    if (h < 16) ys = {h / 2};
    int wrong = 0;
    for (int y : ys) {
        for (int x : xs) {
            Colour want = squareColour(x, y), got = frame.rgb(x, y);
            if (!near(got, want, 4) && ++wrong <= 5) {
                ADD_FAILURE() << pixelName(x, y) << " is " << got << ", expected " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // Just past the picture's own size the window's background shows.
    if (h < kWindowHeight) {
        EXPECT_EQ(frame.rgb(xs.front(), h + 1), kGrey);
    }
    if (w < kWindowWidth) {
        EXPECT_EQ(frame.rgb(w + 1, ys.front()), kGrey);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OversizePicture,
    testing::Values(OversizeCase{"OnePixelTooWide", 1, 1, 0, 8}, OversizeCase{"OnePixelTooTall", 0, 8, 1, 1},
                    OversizeCase{"HalfAgainTooWide", 1.5, 0, 0, 6}),
    caseLabel);

}  // namespace
