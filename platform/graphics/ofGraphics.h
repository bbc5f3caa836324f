// Drawing: colour, circles, blending. Window pixel coordinates, origin top-left, y down.
#pragma once

// The colour (r, g, b, 255) for everything drawn afterwards; pictures are multiplied by it.
void ofSetColor(int r, int g, int b);
void ofSetColor(int r, int g, int b, int a);

// Circles become regular n-gons.
void ofSetCircleResolution(int n);

// A filled regular polygon centred on (x, y), corners at angles 2*pi*k/n from the +x
// axis at distance r; covers exactly the pixels whose centres lie inside. r = 0 covers nothing.
void ofCircle(float x, float y, float radius);

// Source-alpha blending (source alpha, one minus source alpha); off until enabled.
void ofEnableAlphaBlending();
void ofDisableAlphaBlending();
