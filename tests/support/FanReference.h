// Circles drawn the plain way, one fixed-function triangle fan per circle, into the kit's
// window: what the kit's batched circles must look like, pixel for pixel.
#pragma once

#include "KitWindow.h"

#include <cstdint>
#include <vector>

namespace corvane_test {

struct Circle {
    float x, y, r;
};

struct Rgba {
    uint8_t r, g, b, a;
};

class FanReference {
public:
    // Draws each circle as a GL_TRIANGLE_FAN of its `sides` corners at angles
    // 2*pi*k/sides, in the given colour, with whatever blending is on. Flushes the
    // kit's batch first, so it lands in drawing order with the kit's own shapes.
    static void draw(const std::vector<Circle>& circles, int sides, Rgba colour);

    // A whole frame: the kit's grey clear, then draw().
    static Pixels render(const std::vector<Circle>& circles, int sides, Rgba colour);
};

}  // namespace corvane_test
