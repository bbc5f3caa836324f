// Pictures from files, on FreeImage, drawn through the kit's drawing layer.
#pragma once

#include "graphics/ofTexture.h"

#include <cstdint>
#include <string>
#include <vector>

class ofImage {
public:
    ofImage() = default;
    ofImage(const ofImage&) = delete;
    ofImage& operator=(const ofImage&) = delete;

    // Any format FreeImage reads, by the data-folder rule. On failure logs one line
    // naming the file and the reason, leaves the picture empty and returns false.
    bool loadImage(const std::string& name);

    // Top-left at (x, y), own size, multiplied by the current colour, blended by its
    // alpha while blending is on. Nothing when empty.
    void draw(float x, float y) const;

    void clear();
    bool isAllocated() const { return width > 0; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    // RGBA bytes, top row first, width x 4 bytes a row.
    const std::vector<uint8_t>& getPixels() const { return pixels; }

private:
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    ofTexture texture;
};
