// The application object: holds the current mode, creates the mode objects and hands
// them the frame, key and mouse callbacks.
#pragma once

#include "ofMain.h"

class VideoBrowser;
class VideoEffector;
class VideoMap;

class Corvane : public ofBaseApp {
public:
    ~Corvane() override;

    void setup() override;
    void update() override;
    void draw() override;

    void windowResized(int w, int h) override;
    void keyPressed(int key) override;
    void keyReleased(int key) override;
    void mouseMoved(int x, int y) override;
    void mouseDragged(int x, int y, int button) override;
    void mousePressed(int x, int y, int button) override;
    using ofBaseApp::mouseReleased;
    void mouseReleased(int x, int y, int button) override;
    void dragEvent(ofDragInfo dragInfo) override;
    void gotMessage(ofMessage msg) override;

    int mode = 0;                      // 1 map, 2 browser, 3 effect; 0 until setup
    VideoBrowser* browser = nullptr;
    VideoMap* map = nullptr;
    VideoEffector* effector = nullptr;
};
