// Opens the kit's window once per test process and draws single frames into it, read back
// from the back buffer, so tests see exactly what the kit drew without entering the loop.
#pragma once

#include "Colour.h"
#include "XDisplay.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane_test {

constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 768;

// A readback: RGBA bytes, top row first.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    Colour at(int x, int y) const {
        const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // The pixel's colour with its alpha left out (taken as full).
    Colour rgb(int x, int y) const {
        const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
        return {p[0], p[1], p[2]};
    }
};

class KitWindow {
public:
    // Opens the 1024 x 768 window through ofSetupOpenGL on first use. The window is
    // unmapped afterwards so that pointer tests running beside these never land on it.
    static KitWindow& get();

    // One frame as the loop draws it (clear to grey, draw(), flush), then read back.
    // Colour and blending are put back to white and off afterwards.
    Pixels frame(const std::function<void()>& draw);

    // Handles pending window-system events a number of times.
    void pumpEvents(int times = 5);

    // Asks for a new size and waits until the kit reports it, bounded generously: a loaded
    // X server may take a while to answer.
    void resize(int w, int h);

private:
    KitWindow();
};

// Pixels whose RGB differ by more than tolerance in any channel, as (x, y) pairs.
std::vector<std::array<int, 2>> differingPixels(const Pixels& a, const Pixels& b, int tolerance = 0);
inline size_t countDifferingPixels(const Pixels& a, const Pixels& b, int tolerance = 0) {
    return differingPixels(a, b, tolerance).size();
}

}  // namespace corvane_test
