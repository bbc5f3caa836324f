// Drawing state and shapes, forwarded to the batch.
#include "ofGraphics.h"

#include "graphics/ofRenderer.h"

#include <algorithm>

namespace {
// Clamps before narrowing, because the cast alone would wrap: 300 gives 255, not 44.
uint8_t channel(int v) { return uint8_t(std::clamp(v, 0, 255)); }
}  // namespace

void ofSetColor(int r, int g, int b) { ofSetColor(r, g, b, 255); }

void ofSetColor(int r, int g, int b, int a) {
    ofRenderer::get().setColor(channel(r), channel(g), channel(b), channel(a));
}

// Below 3, later circles draw nothing.
void ofSetCircleResolution(int n) { ofRenderer::get().setCircleResolution(n); }

void ofCircle(float x, float y, float radius) { ofRenderer::get().addCircle(x, y, radius); }

// A real change first flushes the batched circles, so they keep the old blending; repeated calls
// cost nothing.
void ofEnableAlphaBlending() { ofRenderer::get().setBlending(true); }

void ofDisableAlphaBlending() { ofRenderer::get().setBlending(false); }
