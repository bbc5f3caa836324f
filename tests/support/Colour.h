// The colour of a pixel, however it was read (the kit's window, the X server, a movie's
// frame), and the colours the tests look for. Header only.
#pragma once

#include <cstdlib>
#include <ostream>
#include <string>

namespace corvane_test {

// Channels from 0 to 255; -1 in each for a pixel that could not be read.
struct Colour {
    int r = 0, g = 0, b = 0, a = 255;

    // Channel i: red, green, blue, alpha.
    int operator[](int i) const { return i == 0 ? r : i == 1 ? g : i == 2 ? b : a; }
};

inline bool operator==(Colour x, Colour y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
inline bool operator!=(Colour x, Colour y) { return !(x == y); }

// Red, green and blue each within tolerance; alpha is not compared.
inline bool near(Colour x, Colour y, int tolerance = 8) {
    return std::abs(x.r - y.r) <= tolerance && std::abs(x.g - y.g) <= tolerance && std::abs(x.b - y.b) <= tolerance;
}

// "(r, g, b)", and the alpha as a fourth number when it is not full.
inline std::string show(Colour c) {
    std::string text = "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b);
    if (c.a != 255) text += ", " + std::to_string(c.a);
    return text + ")";
}

// How test failures print a colour.
inline std::ostream& operator<<(std::ostream& os, Colour c) { return os << show(c); }

inline constexpr Colour kGrey{200, 200, 200};   // the window's background
inline constexpr Colour kWhite{255, 255, 255};

// "pixel (x, y)", for failure messages.
inline std::string pixelName(int x, int y) { return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

}  // namespace corvane_test
