// Pictures from files, on FreeImage, drawn through the kit's drawing layer.
#pragma once

#include "graphics/ofTexture.h"

#include <string>

class ofImage {
public:
    ofImage() = default;
    ofImage(const ofImage&) = delete;
    ofImage& operator=(const ofImage&) = delete;

    // Any format FreeImage can size from its header alone, by the data-folder rule. On
    // failure logs one line naming the file and the reason, leaves the picture empty and
    // returns false. Pictures with too many pixels, or too long a side, are refused before
    // they are decoded; one wider or taller than the GL's textures is kept as a copy scaled
    // down to fit, with a notice. The pixels live in the texture only.
    bool loadImage(const std::string& name);

    // Top-left at (x, y), own size (a scaled-down copy stretched back to it), multiplied by
    // the current colour, blended by its alpha while blending is on. Nothing when empty.
    void draw(float x, float y) const;

    void clear();
    bool isAllocated() const { return width > 0; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

private:
    int width = 0, height = 0;
    ofTexture texture;
};
