// Figures for the frame loop: frames per second in each mode on the bundled data, the
// effect's dots beside one triangle fan and one textured quad per dot in the same run,
// the time from start to the first frame, the longest stall when a key loads a movie, and
// resident memory after a minute in effect mode. Usage: loop_bench [seconds per figure, default 5] [--no-minute]
#include "Corvane.h"
#include "FanReference.h"
#include "Process.h"
#include "QuadReference.h"
#include "VideoBrowser.h"
#include "VideoEffector.h"
#include "VideoMap.h"

#include "ofMain.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Process start, as close as a static initialiser gets to it.
const Clock::time_point processStart = Clock::now();

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Draws the effect's dots the plain way, as one triangle fan or one textured quad each, from
// the same frame and with the same colour and radius arithmetic as VideoEffector::draw.
class PlainEffect : public ofBaseApp {
public:
    enum Shape { kFan, kQuad };
    // Room for a 640 x 480 movie's dots from the first frame on.
    PlainEffect(VideoEffector* effector, Shape shape) : effector(effector), shape(shape) { circles.reserve(80 * 60); }
    void update() override { effector->update(); }
    void draw() override {
        constexpr int kCell = VideoEffector::kCell, kCentre = VideoEffector::kCellCentre;
        int red = int(255.0f * effector->controller);
        const uint8_t* pixels = effector->player.getPixels();
        circles.clear();
        if (pixels != nullptr) {
            const int w = effector->player.width, h = effector->player.height;
            for (int x = kCentre; x < w; x += kCell)
                for (int y = kCentre; y < h; y += kCell)
                    circles.push_back({float(x), float(y),
                                       (float(pixels[(y * w + x) * 3]) / -255.0f + 1.0f) * VideoEffector::kLargestRadius});
        }
        const corvane_test::Colour colour{uint8_t(red), 100, 20, 255};
        if (shape == kFan)
            corvane_test::FanReference::draw(circles, 40, colour);
        else
            quads.draw(circles, colour);
    }

private:
    VideoEffector* effector;
    Shape shape;
    std::vector<corvane_test::Circle> circles;
    QuadReference quads;
};

// Frames per second of the loop drawing `app` for `seconds`.
double framesPerSecond(ofAppGlutWindow& window, ofBaseApp* app, double seconds) {
    for (int i = 0; i < 5; ++i) window.renderFrame(app);
    int frames = 0;
    auto start = Clock::now();
    while (msBetween(start, Clock::now()) < seconds * 1000) {
        window.processEvents();
        window.renderFrame(app);
        ++frames;
    }
    return frames / (msBetween(start, Clock::now()) / 1000);
}

// Frames per second of the loop drawing each of `apps` for `seconds` in all, in turns of
// half a second: a change in the machine's load falls on all alike, and their ratios hold.
std::vector<double> alternatingRates(ofAppGlutWindow& window, const std::vector<ofBaseApp*>& apps, double seconds) {
    constexpr double kTurnMs = 500;
    for (int i = 0; i < 5; ++i)
        for (ofBaseApp* app : apps) window.renderFrame(app);
    std::vector<int> frames(apps.size(), 0);
    std::vector<double> ms(apps.size(), 0);
    for (size_t turn = 0; ms.back() < seconds * 1000; turn = (turn + 1) % apps.size()) {
        auto start = Clock::now();
        while (msBetween(start, Clock::now()) < kTurnMs) {
            window.processEvents();
            window.renderFrame(apps[turn]);
            ++frames[turn];
        }
        ms[turn] += msBetween(start, Clock::now());
    }
    std::vector<double> rates;
    for (size_t i = 0; i < apps.size(); ++i) rates.push_back(frames[i] / (ms[i] / 1000));
    return rates;
}

// Longest time one key press holds the loop (the movie loads inside the handler).
double keyStall(Corvane* app, int key) {
    auto start = Clock::now();
    app->keyPressed(key);
    return msBetween(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    bool minute = !(argc > 2 && std::strcmp(argv[2], "--no-minute") == 0);
    if (seconds <= 0) seconds = 5.0;

    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    // As ofRunApp does: the data folder is found from the executable's folder.
    if (chdir(ofExecutableFolder().c_str()) != 0) return 1;

    // The program's and the kit's lines go to standard output; keep the figures apart on stderr.
    auto* app = new Corvane();
    app->setup();
    app->update();
    window.renderFrame(app);
    double firstFrameMs = msBetween(processStart, Clock::now());

    std::fprintf(stderr, "\n== Corvane loop figures (%.0f s each) ==\n", seconds);
    std::fprintf(stderr, "start to first frame shown: %.0f ms\n", firstFrameMs);
    std::fprintf(stderr, "map mode: %.1f frames/s\n", framesPerSecond(window, app, seconds));

    double stall = 0;
    for (int key : {'s', 's', 'a', 'a'}) stall = std::max(stall, keyStall(app, key));
    std::fprintf(stderr, "longest stall when a/s loads a place movie: %.0f ms\n", stall);

    app->keyPressed(' ');
    std::fprintf(stderr, "browser mode: %.1f frames/s\n", framesPerSecond(window, app, seconds));
    stall = 0;
    for (int i = 0; i < 3; ++i) stall = std::max(stall, keyStall(app, 's'));
    for (int i = 0; i < 3; ++i) stall = std::max(stall, keyStall(app, 'a'));
    std::fprintf(stderr, "longest stall when a/s loads a browser movie: %.0f ms\n", stall);

    std::string chosen = app->browser->selectedFile();
    app->keyPressed(' ');
    VideoEffector* effector = app->effector;
    // Dots per frame: the cells whose centre lies inside the movie, across and down.
    auto cells = [](int side) {
        return std::max(0, side - VideoEffector::kCellCentre + VideoEffector::kCell - 1) / VideoEffector::kCell;
    };
    const int w = effector->player.width, h = effector->player.height;
    std::fprintf(stderr, "effect mode on %s (%d x %d, %d dots):\n", chosen.c_str(), w, h, cells(w) * cells(h));
    effector->setController(0.5f);
    PlainEffect fan(effector, PlainEffect::kFan), quad(effector, PlainEffect::kQuad);
    std::vector<double> rates = alternatingRates(window, {app, &fan, &quad}, seconds);
    const double kit = rates[0];
    auto ratio = [kit](double plain) { return plain > 0 ? kit / plain : 0; };
    // The ratios, not the rates, are the figures to watch: they do not depend on the machine.
    std::fprintf(stderr, "  effect %.1f frames/s, %.1fx the fan reference (one triangle fan per dot: %.1f frames/s)\n",
                 kit, ratio(rates[1]), rates[1]);
    std::fprintf(stderr, "  effect %.1fx the quad reference (one textured quad per dot: %.1f frames/s)\n",
                 ratio(rates[2]), rates[2]);

    if (minute) {
        long before = corvane_test::residentKiB();
        auto start = Clock::now();
        int frames = 0;
        while (msBetween(start, Clock::now()) < 60000) {
            window.processEvents();
            window.renderFrame(app);
            ++frames;
        }
        std::fprintf(stderr, "effect mode for a minute: %d frames, resident %ld KiB -> %ld KiB, %d threads\n", frames,
                     before, corvane_test::residentKiB(), corvane_test::threadCount());
    }
    std::fflush(nullptr);
    ofExit(0);
}
