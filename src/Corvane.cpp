// The application object: set-up, the mode number and the keys and pointer handed on to
// the mode objects.
#include "Corvane.h"

#include "VideoBrowser.h"
#include "VideoEffector.h"
#include "VideoMap.h"

#include <iostream>
#include <string>

// The mode objects live until the process ends; nothing is released here.
Corvane::~Corvane() {}

void Corvane::setup() {
    std::string dataPath = ofToDataPath("", true);
    // The path ends no line: the browser's first scan line continues it.
    std::cout << ofToDataPath("", true);

    // The browser copies the string during construction, so passing the address of a local is
    // enough. Its folder scan and first preview also run in this call.
    browser = new VideoBrowser(&dataPath);
    std::cout << "VideoBrowser instantiated" << std::endl;

    map = new VideoMap();
    std::cout << "VideoMap instantiated" << std::endl;

    // Set once both objects exist, because update() and draw() use the mode's pointer without a
    // null check. Until then mode 0 falls through to their default branches.
    mode = 1;
    ofSetCircleResolution(40);
    ofEnableAlphaBlending();
}

void Corvane::update() {
    switch (mode) {
        case 1: map->update(); break;
        case 2: browser->update(); break;
        case 3: effector->update(); break;
        default: break;
    }
}

void Corvane::draw() {
    switch (mode) {
        case 1: map->draw(); break;
        case 2: browser->draw(); break;
        case 3: effector->draw(); break;
        default: break;
    }
}

void Corvane::windowResized(int, int) {}

// Modes only advance here, 1 to 2 to 3. In mode 3 these three keys do nothing and are not reported
// as unknown.
void Corvane::keyPressed(int key) {
    switch (key) {
        case 'a':
            if (mode == 1) map->selectPrevious();
            else if (mode == 2) browser->selectPrevious();
            break;
        case 's':
            if (mode == 1) map->selectNext();
            else if (mode == 2) browser->selectNext();
            break;
        case ' ':
            if (mode == 1) {
                // The else keeps one press to one step; a separate if would see the new 2 and go
                // straight on to 3.
                mode = 2;
            } else if (mode == 2) {
                std::string name = browser->selectedFile();
                effector = new VideoEffector(name);
                std::cout << "creating VideoEffector with " << name << std::endl;
                // Comes last, so mode 3 implies a non-null effector.
                mode = 3;
            }
            break;
        default:
            std::cout << "unknown key pressed " << key << std::endl;
            break;
    }
}

void Corvane::keyReleased(int) {}

void Corvane::mouseMoved(int x, int) {
    // Dividing as floats keeps the fraction: x = 320 in a 1280-wide window gives 0.25, where
    // integers would give 0.
    if (mode == 3) effector->setController(float(x) / float(ofGetWidth()));
}

void Corvane::mouseDragged(int, int, int) {}
void Corvane::mousePressed(int, int, int) {}
void Corvane::mouseReleased(int, int, int) {}
void Corvane::dragEvent(ofDragInfo) {}
void Corvane::gotMessage(ofMessage) {}
