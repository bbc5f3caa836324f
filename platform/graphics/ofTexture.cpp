// Textures: the size and channels the kit keeps beside the GL's id; the GL calls are the renderer's.
#include "ofTexture.h"

#include "graphics/ofRenderer.h"

ofTexture::~ofTexture() { clear(); }

bool ofTexture::allocate(int w, int h, int ch) {
    if (!ofRenderer::get().isReady() || w <= 0 || h <= 0) return false;
    // A repeat call with the same shape keeps the id, and the old texels stay until the next load.
    if (id != 0 && w == width && h == height && ch == channels) return true;
    // Emptied before creating, so a failed create leaves the id and sizes at zero.
    clear();
    id = ofRenderer::get().createTexture(w, h, ch);
    if (id == 0) return false;
    width = w;
    height = h;
    channels = ch;
    return true;
}

void ofTexture::loadData(const uint8_t* pixels, ofPixelOrder order) {
    if (id == 0) return;
    ofRenderer::get().uploadTexture(id, width, height, channels, pixels, width, order == ofPixelOrder::BGR);
}

void ofTexture::loadRegion(const uint8_t* first, int rowLength) {
    if (id == 0) return;
    // For a region at (10, 2) of a 640-wide picture, first lies 2 * 640 + 10 = 1290 pixels in.
    ofRenderer::get().uploadTexture(id, width, height, channels, first, rowLength, false);
}

void ofTexture::clear() {
    // Reached with id 0 too, from a first allocate.
    ofRenderer::get().deleteTexture(id);
    id = 0;
    width = height = channels = 0;
}

void ofTexture::draw(float x, float y) const { draw(x, y, float(width), float(height)); }

void ofTexture::draw(float x, float y, float w, float h) const {
    if (id == 0) return;
    // Four channels count as not opaque, even if every alpha is 255.
    ofRenderer::get().drawTexture(id, x, y, w, h, channels != 4);
}
