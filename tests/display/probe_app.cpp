// A program on the kit that reports every callback it gets, one flushed line each, so
// tests can drive the real loop from outside with xdotool and read what arrived.
// The window is titled "corvane-probe-<pid>". With an argument N, setup waits N
// milliseconds, leaving time to move the pointer before the first frame is shown. With a
// second argument "bad-request", the key e makes an X request the server refuses, on the
// window's own connection.
#include "ofMain.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

class Probe : public ofBaseApp {
public:
    Probe(int setupDelayMs, bool badRequestOnE) : delayMs(setupDelayMs), badRequest(badRequestOnE) {}
    ~Probe() override { say("deleted"); }

    void setup() override {
        say("setup");
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    void update() override {
        if (updates++ == 0) say("update");
    }
    void draw() override {
        if (draws++ == 0) say("frame");
    }
    void exit() override { say("exit"); }
    void windowResized(int w, int h) override { say("windowResized %d %d width %d", w, h, ofGetWidth()); }
    void keyPressed(int key) override {
        say("keyPressed %d", key);
        // No pixmap has the id 1: the server answers BadPixmap.
        if (badRequest && key == 'e') XFreePixmap(glXGetCurrentDisplay(), 1);
    }
    void keyReleased(int key) override { say("keyReleased %d", key); }
    void mouseMoved(int x, int y) override { say("mouseMoved %d %d last %d %d", x, y, mouseX, mouseY); }
    void mouseDragged(int x, int y, int button) override { say("mouseDragged %d %d %d", x, y, button); }
    void mousePressed(int x, int y, int button) override { say("mousePressed %d %d %d", x, y, button); }
    void mouseReleased(int x, int y, int button) override { say("mouseReleased %d %d %d", x, y, button); }

private:
    int delayMs;
    bool badRequest;
    long updates = 0, draws = 0;
};

}  // namespace

int main(int argc, char** argv) {
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    // freeglut sets no _NET_WM_PID, so the tests find this window by a title of its own.
    std::string title = "corvane-probe-" + std::to_string(getpid());
    window.setTitle(title);
    ofRunApp(new Probe(argc > 1 ? std::atoi(argv[1]) : 0, argc > 2 && std::strcmp(argv[2], "bad-request") == 0));
    return 0;
}
