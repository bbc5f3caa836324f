// The application callback base: every callback the run loop makes, each empty by default.
#pragma once

#include <string>
#include <vector>

struct ofDragInfo {
    std::vector<std::string> files;
    float x = 0, y = 0;
};

struct ofMessage {
    std::string message;
};

class ofBaseApp {
public:
    ofBaseApp() = default;
    virtual ~ofBaseApp() = default;

    // Sound callbacks, part of the base as applications know it. The kit opens no sound
    // stream (movies play their sound through the movie player), so it never calls them.
    virtual void audioIn(float*, int, int) {}
    virtual void audioReceived(float*, int, int) {}
    virtual void audioOut(float*, int, int) {}
    virtual void audioRequested(float*, int, int) {}

    virtual void setup() {}
    virtual void update() {}
    virtual void draw() {}
    virtual void exit() {}

    virtual void windowResized(int, int) {}

    virtual void keyPressed(int) {}
    virtual void keyReleased(int) {}

    virtual void mouseMoved(int, int) {}
    virtual void mouseDragged(int, int, int) {}
    virtual void mousePressed(int, int, int) {}
    virtual void mouseReleased() {}
    virtual void mouseReleased(int, int, int) {}

    virtual void dragEvent(ofDragInfo) {}
    virtual void gotMessage(ofMessage) {}

    // The pointer's last position: 0 when the loop starts, then set after each mouseMoved.
    int mouseX = 0;
    int mouseY = 0;
};
