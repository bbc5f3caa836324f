// The test window: the kit's own window and frame path, driven one frame at a time.
#include "KitWindow.h"

#include "app/ofAppGlutWindow.h"
#include "app/ofAppRunner.h"
#include "app/ofBaseApp.h"
#include "graphics/ofGraphics.h"
#include "graphics/ofRenderer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace corvane_test {

namespace {

class LambdaApp : public ofBaseApp {
public:
    // Only a reference is kept, so the function must outlive the app; in frame() both last for the
    // call.
    explicit LambdaApp(const std::function<void()>& d) : drawFn(d) {}
    void draw() override { if (drawFn) drawFn(); }

private:
    const std::function<void()>& drawFn;
};

}  // namespace

KitWindow& KitWindow::get() {
    // Built on the first call and shared from then on, so size changes made by one test are still
    // there for the next.
    static KitWindow window;
    return window;
}

KitWindow::KitWindow() {
    std::string problem = displayProblem();
    if (!problem.empty()) {
        // With no display the whole process ends with status 2. DisplayTest makes the same check
        // first, so its tests fail with a message instead.
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::exit(2);
    }
    // Static because the kit is given its address and goes on using it after this constructor
    // returns.
    static ofAppGlutWindow window;
    ofSetupOpenGL(&window, kWindowWidth, kWindowHeight, 0);
    pumpEvents();
    // Drawing and readback use the back buffer, which needs no mapped window; hidden,
    // the window takes no pointer events from the input tests' probe.
    ofGetWindow()->hide();
    pumpEvents();
}

void KitWindow::pumpEvents(int times) {
    for (int i = 0; i < times; ++i) ofGetWindow()->processEvents();
}

void KitWindow::resize(int w, int h) {
    if (ofGetWidth() == w && ofGetHeight() == h) return;
    ofGetWindow()->setWindowShape(w, h);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The new size arrives as a window event, so each round has to pump before the sizes are
    // compared again. After ten seconds the loop gives up without an error, and the kit may still
    // report the old size.
    while ((ofGetWidth() != w || ofGetHeight() != h) && std::chrono::steady_clock::now() < deadline) {
        pumpEvents(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Pixels KitWindow::frame(const std::function<void()>& draw) {
    LambdaApp app(draw);
    ofGetWindow()->renderFrame(&app, false);
    Pixels out;
    // The size is asked for at each frame, so the picture follows an earlier resize() rather than
    // the opening constants.
    out.width = ofRenderer::get().viewportWidth();
    out.height = ofRenderer::get().viewportHeight();
    ofRenderer::get().readPixels(0, 0, out.width, out.height, out.rgba);
    ofSetColor(255, 255, 255);
    ofDisableAlphaBlending();
    return out;
}

std::vector<std::array<int, 2>> differingPixels(const Pixels& a, const Pixels& b, int tolerance) {
    std::vector<std::array<int, 2>> out;
    if (a.width != b.width || a.height != b.height) {
        // Pictures of different sizes give this one impossible position, so the result is not
        // empty and countDifferingPixels() returns 1.
        out.push_back({-1, -1});
        return out;
    }
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (!near(a.rgb(x, y), b.rgb(x, y), tolerance)) out.push_back({x, y});
        }
    }
    return out;
}

}  // namespace corvane_test
