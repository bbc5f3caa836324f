// Picture loading on FreeImage. The only file that includes the FreeImage header.
#include "ofImage.h"

#include "graphics/ofRenderer.h"
#include "utils/ofFileUtils.h"
#include "utils/ofLog.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

namespace {

void initialiseFreeImage() {
    static std::once_flag once;
    std::call_once(once, [] {
        FreeImage_Initialise(FALSE);
        // FreeImage reports decoder trouble through this hook; a failed load is
        // reported by loadImage itself, so the details are dropped.
        FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char*) {});
    });
}

// A file of a few hundred bytes may claim any size in its header, and FreeImage clears
// the whole bitmap it allocates for that size: 60000 x 60000 took 14 GB and most of a
// minute before failing. So the size is read from the header and checked first.
//
// The budget follows the GL (ofRenderer::pictureSquare): a picture may hold as many
// pixels as the largest square texture, and at most 16384 x 16384, 1 GiB as RGBA: while it
// loads it is held twice over (decoded and converted, then converted and in the texture),
// and a picture drawn at its own size into a 1024 x 768 window needs nothing larger. Each
// side may be at most four times that square's side; a longer strip would be squeezed
// more than fourfold to fit a texture, after its whole decoding, and show next to nothing
// of itself.
std::string sizeProblem(int64_t w, int64_t h) {
    const int64_t square = ofRenderer::get().pictureSquare();
    const int64_t longest = ofRenderer::get().longestPictureSide();
    if (w * h <= square * square && w <= longest && h <= longest) return "";
    return std::to_string(w) + " x " + std::to_string(h) + " pixels is more than a picture may have here (" +
           std::to_string(square) + " x " + std::to_string(square) + " pixels, " + std::to_string(longest) +
           " on a side)";
}

// A FreeImage bitmap, unloaded with its holder.
struct Unload {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Unload>;

// The format FreeImage reads the file as, or FIF_UNKNOWN with the reason.
FREE_IMAGE_FORMAT readableFormat(const std::string& path, std::string& problem) {
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        problem = "not a picture format FreeImage reads";
        return FIF_UNKNOWN;
    }
    // DDS, SGI, JPEG 2000, PICT, IFF, MNG, WBMP, XBM and Koala: FreeImage learns their
    // size only by decoding them, when the memory is already taken. Refused rather than
    // trusted; PNG, JPEG, TIFF, BMP and the rest are sized from their headers, GIF below.
    if (!FreeImage_FIFSupportsNoPixels(format) && format != FIF_GIF) {
        problem = std::string(FreeImage_GetFormatFromFIF(format)) +
                  " pictures are not loaded: their size cannot be checked before decoding";
        return FIF_UNKNOWN;
    }
    return format;
}

// FreeImage sizes a GIF only by decoding it, but the format is simple: the logical screen,
// then blocks up to the first image, whose descriptor gives the size FreeImage allocates.
// Both count, the image reaching as far as its offset takes it. False when the file
// does not get as far as an image.
bool gifSize(const std::string& path, int64_t& w, int64_t& h) {
    std::ifstream in(path, std::ios::binary);
    auto word = [](const unsigned char* b) { return int64_t(b[0] | b[1] << 8); };
    unsigned char screen[13];
    if (!in.read(reinterpret_cast<char*>(screen), sizeof screen) || std::memcmp(screen, "GIF", 3) != 0) return false;
    w = word(screen + 6);
    h = word(screen + 8);
    if (screen[10] & 0x80) in.ignore(3 << ((screen[10] & 7) + 1));  // the global colour table
    for (int block; (block = in.get()) != EOF;) {
        if (block == 0x2C) {
            unsigned char image[8];
            if (!in.read(reinterpret_cast<char*>(image), sizeof image)) return false;
            w = std::max(w, word(image) + word(image + 4));
            h = std::max(h, word(image + 2) + word(image + 6));
            return true;
        }
        if (block != 0x21) return false;  // only extensions come before the first image
        in.get();                          // the extension's label, then its sub-blocks
        for (int size; (size = in.get()) > 0;) in.ignore(size);
    }
    return false;
}

// The picture's size as its header gives it, without decoding it.
bool headerSize(FREE_IMAGE_FORMAT format, const std::string& path, int64_t& w, int64_t& h) {
    if (format == FIF_GIF) return gifSize(path, w, h);
    Bitmap header(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
    if (!header) return false;
    w = FreeImage_GetWidth(header.get());
    h = FreeImage_GetHeight(header.get());
    return true;
}

// The picture at path as 32-bit RGBA, its size checked from the header before anything is
// decoded; empty, with the reason, when it cannot be had.
Bitmap decode(const std::string& path, std::string& problem) {
    problem = ofFileProblem(path);
    if (!problem.empty()) return nullptr;
    const FREE_IMAGE_FORMAT format = readableFormat(path, problem);
    if (format == FIF_UNKNOWN) return nullptr;

    int64_t claimedW = 0, claimedH = 0;
    if (!headerSize(format, path, claimedW, claimedH)) {
        problem = "the picture cannot be decoded";
        return nullptr;
    }
    problem = sizeProblem(claimedW, claimedH);
    if (!problem.empty()) return nullptr;

    Bitmap bitmap(FreeImage_Load(format, path.c_str(), 0));
    if (!bitmap) {
        problem = "the picture cannot be decoded";
        return nullptr;
    }
    // At most two full-size bitmaps at once: each is freed as soon as the next is made,
    // and one already in 32-bit RGBA is used as it is.
    if (FreeImage_GetImageType(bitmap.get()) != FIT_BITMAP || FreeImage_GetBPP(bitmap.get()) != 32) {
        bitmap.reset(FreeImage_ConvertTo32Bits(bitmap.get()));
        if (!bitmap) {
            problem = "the picture cannot be converted to RGBA";
            return nullptr;
        }
    }
    const int w = int(FreeImage_GetWidth(bitmap.get()));
    const int h = int(FreeImage_GetHeight(bitmap.get()));
    problem = w <= 0 || h <= 0 ? "the picture is empty" : sizeProblem(w, h);
    if (!problem.empty()) return nullptr;
    return bitmap;
}

// Puts the w x h picture into texture, as a copy scaled to fit where it is larger than the
// GL's textures, which would draw it black; the copy is drawn stretched back to w x h.
// Returns the reason when it cannot.
std::string upload(Bitmap bitmap, int w, int h, ofTexture& texture, const std::string& name) {
    const int limit = ofRenderer::get().maxTextureSize();
    int texW = w, texH = h;
    if (limit > 0 && (w > limit || h > limit)) {
        double scale = std::min(double(limit) / w, double(limit) / h);
        texW = std::clamp(int(std::lround(w * scale)), 1, limit);
        texH = std::clamp(int(std::lround(h * scale)), 1, limit);
        bitmap.reset(FreeImage_Rescale(bitmap.get(), texW, texH, FILTER_BOX));
        if (!bitmap) return "the picture cannot be scaled down to the GL's largest texture";
    }
    // FreeImage keeps rows bottom first, the texture top first. Rows are padded to four
    // bytes, so 32-bit ones are tight, as the upload takes them.
    if (!FreeImage_FlipVertical(bitmap.get()) || !texture.allocate(texW, texH, 4)) {
        return "the GL has no room for a " + std::to_string(texW) + " x " + std::to_string(texH) + " texture";
    }
    texture.loadData(FreeImage_GetBits(bitmap.get()), FI_RGBA_RED == 0 ? ofPixelOrder::RGB : ofPixelOrder::BGR);
    if (texW != w || texH != h) {
        ofLogNotice("ofImage", "\"" + name + "\" is " + std::to_string(w) + " x " + std::to_string(h) +
                                   " pixels, more than the GL's largest texture (" + std::to_string(limit) +
                                   " on a side): drawn from a copy scaled to " + std::to_string(texW) + " x " +
                                   std::to_string(texH));
    }
    return "";
}

}  // namespace

bool ofImage::loadImage(const std::string& name) {
    clear();
    initialiseFreeImage();
    const std::string path = ofFindFileIgnoringCase(ofToDataPath(name));
    std::string problem;
    Bitmap bitmap = decode(path, problem);
    int w = 0, h = 0;
    if (bitmap) {
        w = int(FreeImage_GetWidth(bitmap.get()));
        h = int(FreeImage_GetHeight(bitmap.get()));
        // Without a window there is nothing to draw into; the picture is checked and sized only.
        if (ofRenderer::get().isReady()) problem = upload(std::move(bitmap), w, h, texture, name);
    }
    if (!problem.empty()) {
        ofLogError("ofImage", "cannot load \"" + name + "\": " + problem);
        return false;
    }
    width = w;
    height = h;
    return true;
}

void ofImage::draw(float x, float y) const { texture.draw(x, y, float(width), float(height)); }

void ofImage::clear() {
    width = height = 0;
    texture.clear();
}
