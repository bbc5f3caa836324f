// A place marker on the map.
#include "VideoContainer.h"

#include "ofMain.h"

VideoContainer::VideoContainer(float x, float y) : active(false), x(x), y(y) {}

void VideoContainer::draw() {
    if (!active) return;
    ofSetColor(255, 255, 255);
    ofCircle(x, y, 10);
}
