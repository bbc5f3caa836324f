// Picture loading on FreeImage. The only file that includes the FreeImage header.
#include "ofImage.h"

#include "utils/ofFileUtils.h"
#include "utils/ofLog.h"

#include <FreeImage.h>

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

    FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(), 0);
    if (bitmap == nullptr) return fail("the picture cannot be decoded");
    FIBITMAP* rgba = FreeImage_ConvertTo32Bits(bitmap);
    FreeImage_Unload(bitmap);
    if (rgba == nullptr) return fail("the picture cannot be converted to RGBA");

    int w = int(FreeImage_GetWidth(rgba));
    int h = int(FreeImage_GetHeight(rgba));
    if (w <= 0 || h <= 0) {
        FreeImage_Unload(rgba);
        return fail("the picture is empty");
    }
    pixels.resize(size_t(w) * h * 4);
    // FreeImage stores rows bottom first, each pixel in its own byte order (BGRA on
    // little-endian machines); hand the drawing layer top row first, RGBA.
    for (int row = 0; row < h; ++row) {
        const BYTE* src = FreeImage_GetScanLine(rgba, h - 1 - row);
        uint8_t* dst = pixels.data() + size_t(row) * w * 4;
        for (int x = 0; x < w; ++x, src += 4, dst += 4) {
            dst[0] = src[FI_RGBA_RED];
            dst[1] = src[FI_RGBA_GREEN];
            dst[2] = src[FI_RGBA_BLUE];
            dst[3] = src[FI_RGBA_ALPHA];
        }
    }
    FreeImage_Unload(rgba);
    width = w;
    height = h;
    texture.allocate(w, h, 4);
    texture.loadData(pixels.data());
    return true;
}

void ofImage::draw(float x, float y) const { texture.draw(x, y); }

void ofImage::clear() {
    pixels.clear();
    width = height = 0;
    texture.clear();
}
