// Circles drawn the plain way, one fixed-function triangle fan per circle, into the kit's
// window: what the kit's batched circles must look like, pixel for pixel.
#pragma once

#include "Colour.h"
#include "KitWindow.h"

#include <vector>

namespace corvane_test {

struct Circle {
    float x, y, r;
};

// Pixel centres closer than this to a polygon edge may fall either way.
constexpr double kEdgeSlack = 1e-3;

// Signed distance from (px, py) to the boundary of the circle's regular polygon of `sides`
// corners at angles 2*pi*k/sides, positive inside; minus infinity for radius 0.
double insideDistance(const Circle& c, int sides, double px, double py);

// Fixed-function drawing in the window's pixels, y down, inside the kit's frame: the kit's
// program, vertex array and buffer are unbound for the scope's life and then put back.
class FixedFunctionScope {
public:
    FixedFunctionScope();
    ~FixedFunctionScope();
    FixedFunctionScope(const FixedFunctionScope&) = delete;
    FixedFunctionScope& operator=(const FixedFunctionScope&) = delete;

private:
    int program = 0, vao = 0, buffer = 0;
};

class FanReference {
public:
    // Draws each circle as a GL_TRIANGLE_FAN of its `sides` corners at angles
    // 2*pi*k/sides, in the given colour, with whatever blending is on. Flushes the
    // kit's batch first, so it lands in drawing order with the kit's own shapes.
    static void draw(const std::vector<Circle>& circles, int sides, Colour colour);

    // A whole frame: the kit's grey clear, then draw().
    static Pixels render(const std::vector<Circle>& circles, int sides, Colour colour);
};

}  // namespace corvane_test
