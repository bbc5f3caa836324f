// The batch and every draw call of the kit, on OpenGL through GLEW.
//
// A circle is drawn as one screen-aligned quad per disc, instanced, whose fragment
// shader keeps exactly the pixels whose centres lie inside the regular n-gon: the
// same pixels a triangle fan of that polygon covers, at a fraction of the cost on
// software OpenGL, where 4,800 fans of 40 triangles each would take most of a frame.
#include "ofRenderer.h"

#include "utils/ofLog.h"

#include <GL/glew.h>

#include <algorithm>
#include <string>

namespace {

constexpr size_t kBatchCapacity = 16384;

const char* kDiscVertex = R"(#version 140
in vec4 aDisc;      // centre x, centre y, radius, sides
in vec4 aColor;
uniform vec2 uView;
flat out vec4 vDisc;
flat out vec4 vColor;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;
    // Half a pixel of margin so that no pixel centre on the polygon's box is lost.
    vec2 p = aDisc.xy + corner * (abs(aDisc.z) + 0.5);
    gl_Position = vec4(p.x / uView.x * 2.0 - 1.0, 1.0 - p.y / uView.y * 2.0, 0.0, 1.0);
    vDisc = aDisc;
    vColor = aColor;
}
)";

const char* kDiscFragment = R"(#version 140
flat in vec4 vDisc;
flat in vec4 vColor;
uniform vec2 uView;
out vec4 fragColor;
vec2 dir(float a) { return vec2(cos(a), sin(a)); }
void main() {
    // Pixel centre in window coordinates, y down.
    vec2 d = vec2(gl_FragCoord.x, uView.y - gl_FragCoord.y) - vDisc.xy;
    float r = vDisc.z;
    if (r < 0.0) { d = -d; r = -r; }     // a negative radius turns the polygon half a turn
    float sector = 6.28318530718 / vDisc.w;
    float apothem = r * cos(sector * 0.5);
    float dd = dot(d, d);
    if (dd > r * r) discard;             // outside the circumcircle
    if (dd > apothem * apothem) {        // between in- and circumcircle: test the edges
        float k = floor(atan(d.y, d.x) / sector);
        float m = max(dot(d, dir((k - 0.5) * sector)),
                  max(dot(d, dir((k + 0.5) * sector)), dot(d, dir((k + 1.5) * sector))));
        if (m > apothem) discard;
    }
    fragColor = vColor;
}
)";

const char* kTexVertex = R"(#version 140
uniform vec2 uView;
uniform vec4 uRect;   // x, y, w, h
out vec2 vUV;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vec2 p = uRect.xy + corner * uRect.zw;
    gl_Position = vec4(p.x / uView.x * 2.0 - 1.0, 1.0 - p.y / uView.y * 2.0, 0.0, 1.0);
    vUV = corner;
}
)";

const char* kTexFragment = R"(#version 140
in vec2 vUV;
uniform sampler2D uTex;
uniform vec4 uColor;
out vec4 fragColor;
void main() { fragColor = texture(uTex, vUV) * uColor; }
)";

GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ofLogError("ofRenderer", std::string("shader does not compile: ") + log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint link(const char* vertex, const char* fragment) {
    GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    if (vs == 0 || fs == 0) return 0;
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "aDisc");
    glBindAttribLocation(program, 1, "aColor");
    glBindFragDataLocation(program, 0, "fragColor");
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        ofLogError("ofRenderer", std::string("shaders do not link: ") + log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace

ofRenderer& ofRenderer::get() {
    static ofRenderer renderer;
    return renderer;
}

bool ofRenderer::setup() {
    if (ready) return true;
    glewExperimental = GL_TRUE;
    GLenum err = glewInit();
    // GLEW may fail to look up GLX extensions it does not need; what matters is GL 3.3.
    if (err != GLEW_OK && err != GLEW_ERROR_NO_GLX_DISPLAY) {
        ofLogError("ofRenderer", std::string("GLEW: ") + reinterpret_cast<const char*>(glewGetErrorString(err)));
        return false;
    }
    if (!GLEW_VERSION_3_3) {
        const GLubyte* version = glGetString(GL_VERSION);
        ofLogError("ofRenderer", std::string("OpenGL 3.3 is needed; this display offers ") +
                                     (version ? reinterpret_cast<const char*>(version) : "none"));
        return false;
    }

    discProgram = link(kDiscVertex, kDiscFragment);
    texProgram = link(kTexVertex, kTexFragment);
    if (discProgram == 0 || texProgram == 0) return false;
    discViewLoc = glGetUniformLocation(discProgram, "uView");
    texViewLoc = glGetUniformLocation(texProgram, "uView");
    texRectLoc = glGetUniformLocation(texProgram, "uRect");
    texColorLoc = glGetUniformLocation(texProgram, "uColor");
    texSamplerLoc = glGetUniformLocation(texProgram, "uTex");

    discs.reserve(kBatchCapacity);
    glGenVertexArrays(1, &discVao);
    glGenBuffers(1, &discVbo);
    glBindVertexArray(discVao);
    glBindBuffer(GL_ARRAY_BUFFER, discVbo);
    glBufferData(GL_ARRAY_BUFFER, kBatchCapacity * sizeof(Disc), nullptr, GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Disc), reinterpret_cast<void*>(offsetof(Disc, x)));
    glVertexAttribDivisor(0, 1);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Disc), reinterpret_cast<void*>(offsetof(Disc, rgba)));
    glVertexAttribDivisor(1, 1);
    glGenVertexArrays(1, &texVao);
    glBindVertexArray(0);

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    ready = true;
    return true;
}

void ofRenderer::setViewport(int w, int h) {
    flush();
    viewW = w > 0 ? w : 1;
    viewH = h > 0 ? h : 1;
    if (ready) glViewport(0, 0, viewW, viewH);
}

void ofRenderer::beginFrame() {
    discs.clear();
    glClearColor(200 / 255.f, 200 / 255.f, 200 / 255.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void ofRenderer::endFrame() { flush(); }

void ofRenderer::flush() {
    if (!ready || discs.empty()) return;
    glUseProgram(discProgram);
    glUniform2f(discViewLoc, float(viewW), float(viewH));
    glBindVertexArray(discVao);
    glBindBuffer(GL_ARRAY_BUFFER, discVbo);
    // Orphan the buffer so the driver need not wait for the previous batch.
    glBufferData(GL_ARRAY_BUFFER, kBatchCapacity * sizeof(Disc), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, discs.size() * sizeof(Disc), discs.data());
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(discs.size()));
    glBindVertexArray(0);
    discs.clear();
}

void ofRenderer::setColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Colour travels with each disc, so a change needs no flush.
    currentColor[0] = r;
    currentColor[1] = g;
    currentColor[2] = b;
    currentColor[3] = a;
}

void ofRenderer::setCircleResolution(int n) { circleSides = n; }

void ofRenderer::setBlending(bool on) {
    if (on == blendOn) return;
    flush();
    blendOn = on;
    if (!ready) return;
    if (on) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
}

void ofRenderer::addCircle(float x, float y, float r) {
    // Fewer than three corners or no radius enclose no pixel.
    if (!ready || r == 0.f || circleSides < 3) return;
    if (discs.size() == kBatchCapacity) flush();
    discs.push_back(Disc{x, y, r, float(circleSides),
                         {currentColor[0], currentColor[1], currentColor[2], currentColor[3]}});
}

void ofRenderer::drawTexture(unsigned id, float x, float y, float w, float h) {
    if (!ready || id == 0) return;
    flush();
    glUseProgram(texProgram);
    glUniform2f(texViewLoc, float(viewW), float(viewH));
    glUniform4f(texRectLoc, x, y, w, h);
    glUniform4f(texColorLoc, currentColor[0] / 255.f, currentColor[1] / 255.f, currentColor[2] / 255.f,
                currentColor[3] / 255.f);
    glUniform1i(texSamplerLoc, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, id);
    glBindVertexArray(texVao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void ofRenderer::readPixels(int x, int y, int w, int h, std::vector<uint8_t>& out) {
    flush();
    out.assign(size_t(w) * h * 4, 0);
    if (!ready || w <= 0 || h <= 0) return;
    glFinish();
    std::vector<uint8_t> rows(out.size());
    glReadBuffer(GL_BACK);
    glReadPixels(x, viewH - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    // OpenGL reads bottom row first; hand back top row first.
    for (int row = 0; row < h; ++row) {
        std::copy_n(rows.data() + size_t(h - 1 - row) * w * 4, size_t(w) * 4, out.data() + size_t(row) * w * 4);
    }
}
