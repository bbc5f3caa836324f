// A picture held by OpenGL, drawn at its own size.
#pragma once

#include <cstdint>

class ofTexture {
public:
    ofTexture() = default;
    ~ofTexture();
    ofTexture(const ofTexture&) = delete;
    ofTexture& operator=(const ofTexture&) = delete;

    // Makes room for w x h texels of 3 (RGB) or 4 (RGBA) bytes each.
    void allocate(int w, int h, int channels);
    // Tight rows, top row first, of the allocated size and channel count.
    void loadData(const uint8_t* pixels);
    // The allocated size taken from a larger picture: `first` is the region's top-left
    // pixel, and the picture's rows are rowLength pixels long.
    void loadRegion(const uint8_t* first, int rowLength);
    void clear();

    bool isAllocated() const { return id != 0; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

    // Top-left at (x, y), own size, multiplied by the current colour.
    void draw(float x, float y) const;

private:
    unsigned id = 0;
    int width = 0, height = 0, channels = 0;
};
