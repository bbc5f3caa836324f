// Picture loading on FreeImage. The only file that includes the FreeImage header.
#include "ofImage.h"

#include "graphics/ofRenderer.h"
#include "utils/ofFileUtils.h"
#include "utils/ofLog.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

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
// The budget follows the GL: a picture may hold as many pixels as the largest square
// texture, never fewer than 8192 x 8192 (before the window exists the GL is unknown and
// that floor applies) and never more than 16384 x 16384, 1 GiB as RGBA: while it loads
// it is held twice over (decoded and converted, then converted and in the texture), and a
// picture drawn at its own size into a 1024 x 768 window needs nothing larger. Each side may be at most four times that
// square's side; a longer strip would be squeezed more than fourfold to fit a texture,
// after its whole decoding, and show next to nothing of itself.
constexpr int64_t kSmallestSquare = 8192;
constexpr int64_t kLargestSquare = 16384;
constexpr int64_t kLongestSideInSquares = 4;

std::string sizeProblem(int64_t w, int64_t h) {
    const int64_t square = std::clamp<int64_t>(ofRenderer::get().maxTextureSize(), kSmallestSquare, kLargestSquare);
    const int64_t longest = square * kLongestSideInSquares;
    if (w * h <= square * square && w <= longest && h <= longest) return "";
    return std::to_string(w) + " x " + std::to_string(h) + " pixels is more than a picture may have here (" +
           std::to_string(square) + " x " + std::to_string(square) + " pixels, " + std::to_string(longest) +
           " on a side)";
}

}  // namespace

bool ofImage::loadImage(const std::string& name) {
    clear();
    initialiseFreeImage();
    std::string path = ofFindFileIgnoringCase(ofToDataPath(name));
    auto fail = [&](const std::string& reason) {
        ofLogError("ofImage", "cannot load \"" + name + "\": " + reason);
        return false;
    };

    std::string problem = ofFileProblem(path);
    if (!problem.empty()) return fail(problem);

    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) return fail("not a picture format FreeImage reads");
    // GIF, DDS, SGI, JPEG 2000, PICT, IFF, MNG, WBMP, XBM and Koala: FreeImage learns
    // their size only by decoding them, when the memory is already taken. Refused rather
    // than trusted; PNG, JPEG, TIFF, BMP and the rest are sized from their headers.
    if (!FreeImage_FIFSupportsNoPixels(format)) {
        return fail(std::string(FreeImage_GetFormatFromFIF(format)) +
                    " pictures are not loaded: their size cannot be checked before decoding");
    }

    FIBITMAP* header = FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS);
    if (header == nullptr) return fail("the picture cannot be decoded");
    int64_t claimedW = FreeImage_GetWidth(header), claimedH = FreeImage_GetHeight(header);
    FreeImage_Unload(header);
    problem = sizeProblem(claimedW, claimedH);
    if (!problem.empty()) return fail(problem);

    FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(), 0);
    if (bitmap == nullptr) return fail("the picture cannot be decoded");
    // At most two full-size bitmaps at once: each is freed as soon as the next is made,
    // and one already in 32-bit RGBA is used as it is.
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 32) {
        FIBITMAP* converted = FreeImage_ConvertTo32Bits(bitmap);
        FreeImage_Unload(bitmap);
        bitmap = converted;
        if (bitmap == nullptr) return fail("the picture cannot be converted to RGBA");
    }
    const int w = int(FreeImage_GetWidth(bitmap));
    const int h = int(FreeImage_GetHeight(bitmap));
    problem = w <= 0 || h <= 0 ? "the picture is empty" : sizeProblem(w, h);
    if (!problem.empty()) {
        FreeImage_Unload(bitmap);
        return fail(problem);
    }

    // Without a window there is nothing to draw into; the picture is checked and sized only.
    ofRenderer& renderer = ofRenderer::get();
    if (renderer.isReady()) {
        // Larger than the GL's textures it would draw black: a copy scaled to fit is drawn
        // stretched back to the picture's own size.
        const int limit = renderer.maxTextureSize();
        int texW = w, texH = h;
        if (limit > 0 && (w > limit || h > limit)) {
            double scale = std::min(double(limit) / w, double(limit) / h);
            texW = std::clamp(int(std::lround(w * scale)), 1, limit);
            texH = std::clamp(int(std::lround(h * scale)), 1, limit);
            FIBITMAP* scaled = FreeImage_Rescale(bitmap, texW, texH, FILTER_BOX);
            FreeImage_Unload(bitmap);
            bitmap = scaled;
            if (bitmap == nullptr) return fail("the picture cannot be scaled down to the GL's largest texture");
        }
        // FreeImage keeps rows bottom first, the texture top first. Rows are padded to four
        // bytes, so 32-bit ones are tight, as the upload takes them.
        if (!FreeImage_FlipVertical(bitmap) || !texture.allocate(texW, texH, 4)) {
            FreeImage_Unload(bitmap);
            return fail("the GL has no room for a " + std::to_string(texW) + " x " + std::to_string(texH) +
                        " texture");
        }
        texture.loadData(FreeImage_GetBits(bitmap), FI_RGBA_RED == 0 ? ofPixelOrder::RGB : ofPixelOrder::BGR);
        if (texW != w || texH != h) {
            ofLogNotice("ofImage", "\"" + name + "\" is " + std::to_string(w) + " x " + std::to_string(h) +
                                       " pixels, more than the GL's largest texture (" + std::to_string(limit) +
                                       " on a side): drawn from a copy scaled to " + std::to_string(texW) + " x " +
                                       std::to_string(texH));
        }
    }
    FreeImage_Unload(bitmap);
    width = w;
    height = h;
    return true;
}

void ofImage::draw(float x, float y) const { texture.draw(x, y, float(width), float(height)); }

void ofImage::clear() {
    width = height = 0;
    texture.clear();
}
