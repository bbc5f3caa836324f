// A picture held by OpenGL, drawn at its own size or stretched over a given one.
#pragma once

#include <cstdint>

// The byte order of each pixel handed to ofTexture::loadData. FreeImage keeps blue
// first on little-endian machines; taking that order as it is saves a pass over the picture.
enum class ofPixelOrder { RGB, BGR };

class ofTexture {
public:
    ofTexture() = default;
    ~ofTexture();
    ofTexture(const ofTexture&) = delete;
    ofTexture& operator=(const ofTexture&) = delete;

    // Makes room for w x h texels of 3 (RGB) or 4 (RGBA) bytes each. False, and no
    // texture, when there is no GL yet or the GL has no room for it.
    bool allocate(int w, int h, int channels);
    // Tight rows, top row first, of the allocated size and channel count.
    void loadData(const uint8_t* pixels, ofPixelOrder order = ofPixelOrder::RGB);
    // The allocated size taken from a larger picture: `first` is the region's top-left
    // pixel, and the picture's rows are rowLength pixels long.
    void loadRegion(const uint8_t* first, int rowLength);
    void clear();

    bool isAllocated() const { return id != 0; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

    // Top-left at (x, y), own size, multiplied by the current colour.
    void draw(float x, float y) const;
    // The whole texture stretched over w x h pixels, top-left at (x, y).
    void draw(float x, float y, float w, float h) const;

private:
    unsigned id = 0;
    int width = 0, height = 0, channels = 0;
};
