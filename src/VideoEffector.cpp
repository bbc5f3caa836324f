// Effect mode: the chosen movie drawn as a dot screen.
#include "VideoEffector.h"

#include <cmath>
#include <iostream>

VideoEffector::VideoEffector(const std::string& name) {
    std::cout << "loading video from " << name << std::endl;
    player.loadMovie(name);
    std::cout << "video dimensions " << player.width << "x" << player.height << std::endl;
    player.play();
}

void VideoEffector::setController(float value) { controller = value; }

void VideoEffector::update() { player.idleMovie(); }

void VideoEffector::draw() {
    float scaled = 255.0f * controller;
    // A value outside int's range (a pointer far outside the window) would make the
    // conversion undefined; the kit clamps colours to 0..255 anyway.
    int red = std::isfinite(scaled) && std::fabs(scaled) < 2.0e9f ? int(scaled) : (scaled > 0 ? 255 : 0);
    ofSetColor(red, 100, 20);

    const uint8_t* pixels = player.getPixels();
    if (pixels == nullptr) return;
    const int w = player.width;
    const int h = player.height;
    for (int x = kCellCentre; x < w; x += kCell) {
        for (int y = kCellCentre; y < h; y += kCell) {
            unsigned char v = pixels[(y * w + x) * 3];
            float radius = (float(v) / -255.0f + 1.0f) * kLargestRadius;
            ofCircle(float(x), float(y), radius);
        }
    }
}
