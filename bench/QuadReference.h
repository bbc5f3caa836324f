// Dots drawn the other plain way: one fixed-function quad per dot, textured with a disc and
// alpha-tested, from a client-side vertex array. Cheaper per dot than a fan of 40 corners, so
// the effect's ratio to it is the stricter figure.
#pragma once

#include "FanReference.h"
#include "graphics/ofRenderer.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

class QuadReference {
public:
    // Call with the kit's context current; the disc is made on first use.
    void draw(const std::vector<corvane_test::Circle>& circles, corvane_test::Colour colour) {
        ofRenderer::get().flush();
        if (texture == 0) makeDisc();
        corners.clear();
        for (const auto& c : circles) {
            const float x0 = c.x - c.r, x1 = c.x + c.r, y0 = c.y - c.r, y1 = c.y + c.r;
            for (float v : {x0, y0, 0.f, 0.f, x1, y0, 1.f, 0.f, x1, y1, 1.f, 1.f, x0, y1, 0.f, 1.f})
                corners.push_back(v);
        }
        corvane_test::FixedFunctionScope scope;
        glColor4ub(GLubyte(colour.r), GLubyte(colour.g), GLubyte(colour.b), GLubyte(colour.a));
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0.5f);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), corners.data());
        glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), corners.data() + 2);
        for (size_t i = 0; i < circles.size(); ++i) {
            if (circles[i].r == 0.f) continue;
            glDrawArrays(GL_QUADS, GLint(i * 4), 4);
        }
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisable(GL_ALPHA_TEST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }

private:
    static constexpr int kSide = 64;

    // White, with full alpha inside the inscribed circle and none outside.
    void makeDisc() {
        std::vector<uint8_t> rgba(kSide * kSide * 4, 255);
        const float centre = kSide / 2.f;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const float dx = x + 0.5f - centre, dy = y + 0.5f - centre;
                rgba[(y * kSide + x) * 4 + 3] = dx * dx + dy * dy <= centre * centre ? 255 : 0;
            }
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    GLuint texture = 0;
    std::vector<float> corners;
};
