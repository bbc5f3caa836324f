// Paints the bundled map picture (data/map.png): a made-up coastal landscape with
// holes where the place movie and the place discs have to show through.
// Build and run through scripts/make-sample-data.sh; usage: make_map OUT.png
#include <FreeImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int W = 1024;
constexpr int H = 768;
// The place movie plays at the window's top-left corner at this size.
constexpr int MOVIE_W = 640;
constexpr int MOVIE_H = 480;
constexpr double HOLE_R = 20.0;   // fully transparent around a place
constexpr double SOFT_R = 24.0;   // fades to opaque up to here
constexpr double RING_R = 27.0;   // outer edge of the pin ring

struct Place { double x, y; };
constexpr std::array<Place, 3> PLACES{{{140, 440}, {355, 240}, {950, 520}}};

struct Rgb { double r, g, b; };

// Integer hash noise rather than rand(): the picture must come out the same
// on every run and every libc.
uint32_t hash2(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

double lattice(int x, int y, uint32_t seed) {
    return (hash2(x, y, seed) & 0xffffff) / double(0xffffff);
}

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

double valueNoise(double x, double y, uint32_t seed) {
    int xi = static_cast<int>(std::floor(x));
    int yi = static_cast<int>(std::floor(y));
    double tx = smooth(x - xi), ty = smooth(y - yi);
    double a = lattice(xi, yi, seed), b = lattice(xi + 1, yi, seed);
    double c = lattice(xi, yi + 1, seed), d = lattice(xi + 1, yi + 1, seed);
    double top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

double fbm(double x, double y, uint32_t seed) {
    double sum = 0.0, amp = 0.5, freq = 1.0;
    for (int i = 0; i < 5; ++i) {
        sum += amp * valueNoise(x * freq, y * freq, seed + i * 101u);
        amp *= 0.5;
        freq *= 2.0;
    }
    return sum;  // roughly 0..1
}

// Land rises towards the upper right, sea lies to the lower left, with noise
// giving the coast bays and headlands.
double elevation(double x, double y) {
    double trend = (x / W) * 0.75 - (y / H) * 0.5 + 0.05;
    return trend + (fbm(x / 170.0, y / 170.0, 7u) - 0.5) * 0.9;
}

constexpr double SEA_LEVEL = 0.0;

Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Flat colour bands per height step, like a printed relief map; flat areas
// also keep the PNG small.
Rgb terrainColour(double e) {
    if (e < SEA_LEVEL) {
        int band = std::min(3, static_cast<int>(-e / 0.08));
        static const Rgb sea[4] = {{150, 200, 230}, {120, 178, 220}, {95, 155, 208}, {75, 132, 192}};
        return sea[band];
    }
    if (e < SEA_LEVEL + 0.025) return {232, 218, 170};  // beach
    int band = std::min(5, static_cast<int>((e - SEA_LEVEL) / 0.12));
    static const Rgb land[6] = {{178, 210, 140}, {160, 198, 122}, {186, 196, 128},
                                {206, 190, 140}, {190, 165, 120}, {170, 145, 110}};
    return land[band];
}

double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    double cx = ax + t * dx - px, cy = ay + t * dy - py;
    return std::sqrt(cx * cx + cy * cy);
}

struct Polyline { std::vector<Place> pts; };

double polylineDistance(const Polyline& line, double x, double y) {
    double best = 1e9;
    for (size_t i = 0; i + 1 < line.pts.size(); ++i)
        best = std::min(best, segmentDistance(x, y, line.pts[i].x, line.pts[i].y, line.pts[i + 1].x,
                                              line.pts[i + 1].y));
    return best;
}

// A meandering line between two points: the straight line bent sideways by noise.
Polyline meander(Place a, Place b, double wobble, uint32_t seed) {
    Polyline line;
    const int steps = 48;
    double nx = -(b.y - a.y), ny = b.x - a.x;
    double len = std::sqrt(nx * nx + ny * ny);
    nx /= len;
    ny /= len;
    for (int i = 0; i <= steps; ++i) {
        double t = double(i) / steps;
        double side = (fbm(t * 3.0, 0.5, seed) - 0.5) * 2.0 * wobble * std::sin(t * M_PI);
        line.pts.push_back({a.x + (b.x - a.x) * t + nx * side, a.y + (b.y - a.y) * t + ny * side});
    }
    return line;
}

// 0 outside, 1 inside, a linear ramp over one pixel at the edge (cheap antialiasing).
double coverage(double distance, double halfWidth) {
    return std::clamp(halfWidth + 0.5 - distance, 0.0, 1.0);
}

// Compass rose: a four-pointed star, the north point dark red.
constexpr Place COMPASS{92, 676};
constexpr double COMPASS_R = 52.0;

bool inTriangle(double px, double py, Place a, Place b, Place c) {
    auto cross = [](Place p, Place q, double x, double y) {
        return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    };
    double d1 = cross(a, b, px, py), d2 = cross(b, c, px, py), d3 = cross(c, a, px, py);
    bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

// Returns true and sets the colour when (x, y) is on the compass rose.
bool compassColour(double x, double y, Rgb& out) {
    double dx = x - COMPASS.x, dy = y - COMPASS.y;
    double r = std::sqrt(dx * dx + dy * dy);
    if (std::fabs(r - COMPASS_R * 0.62) < 1.2) { out = {60, 60, 70}; return true; }
    const double arm = COMPASS_R, waist = COMPASS_R * 0.16;
    const Place c = COMPASS;
    const Place tips[4] = {{c.x, c.y - arm}, {c.x + arm, c.y}, {c.x, c.y + arm}, {c.x - arm, c.y}};
    for (int i = 0; i < 4; ++i) {
        // Each arm is split along its axis into a dark and a light half.
        double a1 = (i * 90.0 - 90.0 - 45.0) * M_PI / 180.0;
        double a2 = (i * 90.0 - 90.0 + 45.0) * M_PI / 180.0;
        Place w1{c.x + waist * std::cos(a1), c.y + waist * std::sin(a1)};
        Place w2{c.x + waist * std::cos(a2), c.y + waist * std::sin(a2)};
        bool north = (i == 0);
        if (inTriangle(x, y, c, w1, tips[i])) {
            out = north ? Rgb{150, 30, 30} : Rgb{70, 70, 80};
            return true;
        }
        if (inTriangle(x, y, c, tips[i], w2)) {
            out = north ? Rgb{215, 80, 70} : Rgb{235, 235, 235};
            return true;
        }
    }
    return false;
}

// The letter N above the compass, drawn as three strokes.
bool northLetter(double x, double y) {
    const double l = COMPASS.x - 6, r = COMPASS.x + 6, t = COMPASS.y - COMPASS_R - 22,
                 b = COMPASS.y - COMPASS_R - 6;
    return segmentDistance(x, y, l, b, l, t) < 1.6 || segmentDistance(x, y, l, t, r, b) < 1.6 ||
           segmentDistance(x, y, r, b, r, t) < 1.6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    FreeImage_Initialise(FALSE);
    FIBITMAP* bmp = FreeImage_Allocate(W, H, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!bmp) {
        std::fprintf(stderr, "make_map: cannot allocate the picture\n");
        return 1;
    }

    const std::vector<Polyline> rivers = {
        meander({1000, 70}, {545, 765}, 60, 31u),
        meander({700, 330}, {752, 480}, 20, 47u),
    };
    const std::vector<Polyline> roads = {
        {{{640, 620}, {760, 600}, {880, 560}, {1024, 545}}},
        {{{820, 0}, {800, 150}, {860, 330}, {880, 560}, {900, 768}}},
        {{{660, 240}, {760, 200}, {900, 230}, {1024, 180}}},
        {{{540, 668}, {640, 620}}},
    };

    for (int y = 0; y < H; ++y) {
        BYTE* row = FreeImage_GetScanLine(bmp, H - 1 - y);  // FreeImage rows run bottom-up
        for (int x = 0; x < W; ++x) {
            BYTE* px = row + 4 * x;
            if (x < MOVIE_W && y < MOVIE_H) {
                px[FI_RGBA_RED] = px[FI_RGBA_GREEN] = px[FI_RGBA_BLUE] = px[FI_RGBA_ALPHA] = 0;
                continue;
            }
            const double fx = x + 0.5, fy = y + 0.5;
            const double e = elevation(fx, fy);
            Rgb c = terrainColour(e);

            // Contour line at the coast.
            const double ex = elevation(fx + 1, fy), ey = elevation(fx, fy + 1);
            const double grad = std::sqrt((ex - e) * (ex - e) + (ey - e) * (ey - e)) + 1e-9;
            const double coastDist = std::fabs(e - SEA_LEVEL) / grad;
            c = mix(c, {70, 100, 130}, coverage(coastDist, 0.7));

            const bool land = e >= SEA_LEVEL;
            for (const Polyline& river : rivers)
                if (land) c = mix(c, {95, 150, 205}, coverage(polylineDistance(river, fx, fy), 1.8));
            for (const Polyline& road : roads) {
                if (!land) continue;
                const double d = polylineDistance(road, fx, fy);
                c = mix(c, {150, 110, 80}, coverage(d, 3.2));   // casing
                c = mix(c, {250, 236, 200}, coverage(d, 2.0));
            }

            // Survey grid every 128 pixels, blended so the land shows through it.
            if (x % 128 == 0 || y % 128 == 0) c = mix(c, {40, 60, 80}, 0.35);

            Rgb compass;
            if (compassColour(fx, fy, compass)) c = compass;
            if (northLetter(fx, fy)) c = {40, 40, 50};

            // Thin frame along the outside of the movie's rectangle.
            if (x < MOVIE_W + 3 && y < MOVIE_H + 3) c = {45, 45, 55};

            double alpha = 1.0;
            for (const Place& p : PLACES) {
                const double d = std::hypot(fx - p.x, fy - p.y);
                if (d < SOFT_R) alpha = std::min(alpha, std::clamp((d - HOLE_R) / (SOFT_R - HOLE_R), 0.0, 1.0));
                else if (d < RING_R) c = {180, 30, 40};  // pin ring around the hole
            }

            px[FI_RGBA_RED] = static_cast<BYTE>(std::lround(c.r));
            px[FI_RGBA_GREEN] = static_cast<BYTE>(std::lround(c.g));
            px[FI_RGBA_BLUE] = static_cast<BYTE>(std::lround(c.b));
            px[FI_RGBA_ALPHA] = static_cast<BYTE>(std::lround(alpha * 255.0));
            if (px[FI_RGBA_ALPHA] == 0) px[FI_RGBA_RED] = px[FI_RGBA_GREEN] = px[FI_RGBA_BLUE] = 0;
        }
    }

    const bool ok = FreeImage_Save(FIF_PNG, bmp, argv[1], PNG_Z_BEST_COMPRESSION) != 0;
    FreeImage_Unload(bmp);
    FreeImage_DeInitialise();
    if (!ok) {
        std::fprintf(stderr, "make_map: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
