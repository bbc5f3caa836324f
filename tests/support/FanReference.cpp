// The reference rendering on the fixed-function pipeline: glOrtho with y down, glColor,
// and a client-side vertex array drawn as one fan per circle.
#include "FanReference.h"

#include "graphics/ofRenderer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane_test {

double insideDistance(const Circle& c, int sides, double px, double py) {
    if (c.r == 0.f) return -std::numeric_limits<double>::infinity();
    const double sector = 2.0 * M_PI / sides;
    // A negative radius turns the corners half a turn round.
    const double turn = c.r < 0.f ? -1.0 : 1.0;
    const double apothem = std::fabs(double(c.r)) * std::cos(sector / 2);
    double d = std::numeric_limits<double>::infinity();
    for (int k = 0; k < sides; ++k) {
        const double a = (k + 0.5) * sector;
        d = std::min(d, apothem - turn * ((px - c.x) * std::cos(a) + (py - c.y) * std::sin(a)));
    }
    return d;
}

// The kit leaves its own program, vertex array and buffer bound; none of that may reach the
// fixed-function draw, and the kit must find its state as it left it.
FixedFunctionScope::FixedFunctionScope() {
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    const ofRenderer& renderer = ofRenderer::get();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, renderer.viewportWidth(), renderer.viewportHeight(), 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

FixedFunctionScope::~FixedFunctionScope() {
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
    glBindVertexArray(GLuint(vao));
    glUseProgram(GLuint(program));
}

void FanReference::draw(const std::vector<Circle>& circles, int sides, Colour colour) {
    ofRenderer& renderer = ofRenderer::get();
    renderer.flush();
    if (circles.empty() || sides < 3) return;

    std::vector<float> corners;
    corners.reserve(circles.size() * size_t(sides) * 2);
    for (const Circle& c : circles) {
        for (int k = 0; k < sides; ++k) {
            double a = 2.0 * M_PI * k / sides;
            corners.push_back(float(c.x + c.r * std::cos(a)));
            corners.push_back(float(c.y + c.r * std::sin(a)));
        }
    }

    FixedFunctionScope scope;
    glColor4ub(GLubyte(colour.r), GLubyte(colour.g), GLubyte(colour.b), GLubyte(colour.a));
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, corners.data());
    for (size_t i = 0; i < circles.size(); ++i) {
        if (circles[i].r == 0.f) continue;
        glDrawArrays(GL_TRIANGLE_FAN, GLint(i * sides), sides);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
}

Pixels FanReference::render(const std::vector<Circle>& circles, int sides, Colour colour) {
    return KitWindow::get().frame([&] { draw(circles, sides, colour); });
}

}  // namespace corvane_test
