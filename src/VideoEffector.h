// Effect mode: the chosen movie as a screen of dots, one per 8 x 8 cell, large where
// the frame's red is low; their colour's red follows the pointer.
#pragma once

#include "ofMain.h"

#include <string>

class VideoEffector {
public:
    // Loads the movie by name and starts it.
    explicit VideoEffector(const std::string& name);

    // The dot grid: one dot per kCell x kCell block of the frame, centred on the block's
    // pixel (kCellCentre, kCellCentre) and sized by that pixel's red, kLargestRadius at red 0
    // down to nothing at 255.
    static constexpr int kCell = 8;
    static constexpr int kCellCentre = 4;
    static constexpr float kLargestRadius = 10.0f;

    void setController(float value);
    void update();
    void draw();

    float controller = 0.f;   // the pointer's x over the window width; 0 until it moves
    ofVideoPlayer player;
};
