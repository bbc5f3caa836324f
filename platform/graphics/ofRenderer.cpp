// The batch and every draw call of the kit, on OpenGL through GLEW.
//
// A circle is drawn as one screen-aligned quad per disc, instanced, whose fragment
// shader keeps exactly the pixels whose centres lie inside the regular n-gon: the
// same pixels a triangle fan of that polygon covers, at a fraction of the cost on
// software OpenGL, where thousands of fans of 40 triangles each take most of a frame.
#include "graphics/ofRenderer.h"

#include "utils/ofLog.h"

#include <GL/glew.h>
#include <GL/glxew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr size_t kBatchCapacity = 16384;
// The window's background, cleared to before every frame: opaque grey 200, 200, 200.
constexpr float kBackgroundGrey = 200 / 255.f;

// The start of every vertex shader: the window's size and the way from its pixels
// (origin top-left, y down) to clip space.
const char* kVertexPreamble = R"(#version 140
uniform vec2 uView;
vec4 toClip(vec2 p) { return vec4(p.x / uView.x * 2.0 - 1.0, 1.0 - p.y / uView.y * 2.0, 0.0, 1.0); }
)";

// Discs small enough for a point sprite are drawn as points: one vertex each, which
// software OpenGL sets up several times faster than the two triangles of a quad.
const char* kDiscPointVertex = R"(
in vec3 aDisc;      // centre x, centre y, radius
in vec4 aColor;
flat out vec2 vCentre;   // in the window's own coordinates, as gl_FragCoord gives them
flat out float vRadius;
flat out vec4 vColor;
void main() {
    // The polygon's box with half a pixel to spare on each side: every pixel centre
    // inside the polygon is inside the sprite, and few outside it are shaded.
    gl_PointSize = 2.0 * abs(aDisc.z) + 1.0;
    gl_Position = toClip(aDisc.xy);
    vCentre = vec2(aDisc.x, uView.y - aDisc.y);
    vRadius = aDisc.z;
    vColor = aColor;
}
)";

// Larger discs: one screen-aligned quad each.
const char* kDiscQuadVertex = R"(
in vec3 aDisc;
in vec4 aColor;
out vec2 vOffset;   // the pixel centre's offset from the disc's centre
flat out float vRadius;
flat out vec4 vColor;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;
    vec2 offset = corner * (abs(aDisc.z) + 1.0);
    gl_Position = toClip(aDisc.xy + offset);
    vOffset = offset;
    vRadius = aDisc.z;
    vColor = aColor;
}
)";

// One line of generated GLSL; every line it is used for fits the buffer.
template <typename... Numbers>
std::string glslLine(const char* pattern, Numbers... numbers) {
    char line[160];
    std::snprintf(line, sizeof line, pattern, numbers...);
    return line;
}

// The fragment test for an n-gon: a point is inside when its distance along every
// edge normal is at most the apothem. The normals are baked in as constants, and the
// polygon's mirror symmetries fold the point into a small wedge first, so a 40-gon
// needs three dot products and no trigonometry per pixel: on software OpenGL the
// trigonometric form costs about as much again as the rest of the frame.
std::string discFragmentSource(int sides, bool point) {
    const double pi = 3.14159265358979323846;
    const double sector = 2.0 * pi / sides;
    // A sprite's pixel centres come as the window's, y up: the fold below drops the sign of y.
    std::string fold = point ? "    vec2 d = gl_FragCoord.xy - vCentre;\n" : "    vec2 d = vOffset;\n";
    double hi = pi;                       // every n-gon is mirrored across the x axis
    if (sides % 2 == 0) {
        fold += "    d = abs(d);\n";  // even: across the y axis too, which also makes a half turn no turn
        hi = pi / 2;
    } else {
        // A negative radius puts the corners half a turn round.
        fold += "    if (vRadius < 0.0) d = -d;\n    d.y = abs(d.y);\n";
    }
    if (sides % 4 == 0) {
        fold += "    d = vec2(max(d.x, d.y), min(d.x, d.y));\n";   // and across the diagonal
        hi = pi / 4;
    }
    if (sides % 8 == 0) {
        // and across the line half way up that wedge, a mirror too when 8 divides n
        const double nx = -std::sin(pi / 8), ny = std::cos(pi / 8);
        fold += glslLine("    d -= 2.0 * max(dot(d, vec2(%.9g, %.9g)), 0.0) * vec2(%.9g, %.9g);\n", nx, ny, nx, ny);
        hi = pi / 8;
    }
    // The edge that bounds a point at angle a has its normal within half a sector of a.
    // A normal just half a sector beyond the wedge is the mirror image of one inside it,
    // and the two agree on the wedge's edge, so the open range is enough.
    std::string tests;
    for (int k = -1; k <= sides; ++k) {
        double angle = (k + 0.5) * sector;
        if (angle <= -sector / 2 + 1e-9 || angle >= hi + sector / 2 - 1e-9) continue;
        tests += glslLine("    m = max(m, dot(d, vec2(%.9g, %.9g)));\n", std::cos(angle), std::sin(angle));
    }
    const std::string discardOutside =
        glslLine("    if (m > abs(vRadius) * %.9g) discard;\n", std::cos(sector / 2));
    return std::string("#version 140\n") + (point ? "flat in vec2 vCentre;\n" : "in vec2 vOffset;\n") +
           "flat in float vRadius;\n"
           "flat in vec4 vColor;\n"
           "out vec4 fragColor;\n"
           "void main() {\n" +
           fold + "    float m = -1.0e30;\n" + tests + discardOutside + "    fragColor = vColor;\n}\n";
}

const char* kTexVertex = R"(
uniform vec4 uRect;   // x, y, w, h
out vec2 vUV;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = toClip(uRect.xy + corner * uRect.zw);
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

// The shader or program itself when `status` says it was built; otherwise 0, after logging
// the GL's own account of what went wrong and deleting it.
template <typename GetStatus, typename GetLog, typename Delete>
GLuint built(GLuint id, GLenum status, GetStatus getStatus, GetLog getLog, Delete destroy, const char* failure) {
    GLint ok = GL_FALSE;
    getStatus(id, status, &ok);
    if (ok) return id;
    char log[1024] = {0};
    getLog(id, sizeof log, nullptr, log);
    ofLogError("ofRenderer", std::string(failure) + log);
    destroy(id);
    return 0;
}

GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return built(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, glDeleteShader,
                 "shader does not compile: ");
}

// A program of the vertex shader (after the preamble) and the fragment shader.
GLuint link(const char* vertex, const char* fragment) {
    GLuint vs = compile(GL_VERTEX_SHADER, (std::string(kVertexPreamble) + vertex).c_str());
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
    return built(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, glDeleteProgram,
                 "shaders do not link: ");
}

// Needs a current context. False, with a log line, when the GL is older than 3.3.
bool loadEntryPoints() {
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
    return true;
}

// The loop runs as fast as it can: drivers that wait for the display's refresh at each
// swap by default are told not to.
void stopWaitingForRefresh() {
    if (GLXEW_EXT_swap_control) {
        glXSwapIntervalEXT(glXGetCurrentDisplay(), glXGetCurrentDrawable(), 0);
    } else if (GLXEW_MESA_swap_control) {
        glXSwapIntervalMESA(0);
    }
}

}  // namespace

ofRenderer& ofRenderer::get() {
    static ofRenderer renderer;
    return renderer;
}

bool ofRenderer::setup() {
    if (ready) return true;
    if (!loadEntryPoints()) return false;

    texProgram = link(kTexVertex, kTexFragment);
    if (texProgram == 0) return false;
    texViewLoc = glGetUniformLocation(texProgram, "uView");
    texRectLoc = glGetUniformLocation(texProgram, "uRect");
    texColorLoc = glGetUniformLocation(texProgram, "uColor");
    texSamplerLoc = glGetUniformLocation(texProgram, "uTex");

    makeDiscBuffers();
    glEnable(GL_PROGRAM_POINT_SIZE);
    glEnable(GL_POINT_SPRITE);   // gl_PointCoord needs it in a compatibility context
    GLfloat pointSizes[2] = {1.f, 1.f};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, pointSizes);
    maxPointRadius = std::floor(pointSizes[1] / 2.f) - 1.f;
    GLint textureSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSide);
    maxTexture = textureSide;
    glGenVertexArrays(1, &texVao);
    glBindVertexArray(0);

    stopWaitingForRefresh();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    ready = true;
    setCircleResolution(circleSides);
    return true;
}

void ofRenderer::makeDiscBuffers() {
    discs.reserve(kBatchCapacity);
    // A few buffers used in turn: each flush writes into one the driver has finished
    // with, so it neither waits nor allocates fresh storage every frame.
    glGenBuffers(kDiscBuffers, discVbos);
    for (int slot = 0; slot < kDiscBuffers; ++slot) {
        glBindBuffer(GL_ARRAY_BUFFER, discVbos[slot]);
        glBufferData(GL_ARRAY_BUFFER, kBatchCapacity * sizeof(Disc), nullptr, GL_STREAM_DRAW);
        // Each buffer read once per instance (quads) or once per vertex (points).
        glGenVertexArrays(1, &discQuadVaos[slot]);
        glGenVertexArrays(1, &discPointVaos[slot]);
        for (GLuint vao : {discQuadVaos[slot], discPointVaos[slot]}) {
            GLuint divisor = vao == discQuadVaos[slot] ? 1 : 0;
            glBindVertexArray(vao);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Disc),
                                  reinterpret_cast<void*>(offsetof(Disc, x)));
            glVertexAttribDivisor(0, divisor);
            glEnableVertexAttribArray(1);
            glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Disc),
                                  reinterpret_cast<void*>(offsetof(Disc, rgba)));
            glVertexAttribDivisor(1, divisor);
        }
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

ofRenderer::DiscProgram* ofRenderer::discProgramFor(int sides) {
    for (DiscProgram& program : discPrograms)
        if (program.sides == sides) return &program;
    if (!ready) return nullptr;
    GLuint point = link(kDiscPointVertex, discFragmentSource(sides, true).c_str());
    GLuint quad = link(kDiscQuadVertex, discFragmentSource(sides, false).c_str());
    if (point == 0 || quad == 0) {
        if (point != 0) glDeleteProgram(point);
        if (quad != 0) glDeleteProgram(quad);
        return nullptr;
    }
    discPrograms.push_back(DiscProgram{sides, point, glGetUniformLocation(point, "uView"), quad,
                                       glGetUniformLocation(quad, "uView")});
    return &discPrograms.back();
}

void ofRenderer::setViewport(int w, int h) {
    flush();
    viewW = w > 0 ? w : 1;
    viewH = h > 0 ? h : 1;
    if (ready) glViewport(0, 0, viewW, viewH);
}

void ofRenderer::resetBatch() {
    discs.clear();
    batchSides = 0;
    batchOpaque = true;
    batchMaxRadius = 0.f;
}

void ofRenderer::beginFrame() {
    resetBatch();
    glClearColor(kBackgroundGrey, kBackgroundGrey, kBackgroundGrey, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void ofRenderer::endFrame() { flush(); }

void ofRenderer::flush() {
    if (!ready || discs.empty()) return;
    DiscProgram* program = discProgramFor(batchSides);
    if (program == nullptr) {
        resetBatch();
        return;
    }
    bool points = batchMaxRadius <= maxPointRadius;
    glUseProgram(points ? program->pointId : program->quadId);
    glUniform2f(points ? program->pointViewLoc : program->quadViewLoc, float(viewW), float(viewH));
    // Blending a fully opaque colour gives the colour itself; skipping it saves a
    // read of every covered pixel.
    bool skipBlend = blendOn && batchOpaque;
    if (skipBlend) glDisable(GL_BLEND);
    const int slot = nextDiscBuffer;
    nextDiscBuffer = (nextDiscBuffer + 1) % kDiscBuffers;
    glBindBuffer(GL_ARRAY_BUFFER, discVbos[slot]);
    glBufferSubData(GL_ARRAY_BUFFER, 0, discs.size() * sizeof(Disc), discs.data());
    if (points) {
        glBindVertexArray(discPointVaos[slot]);
        glDrawArrays(GL_POINTS, 0, GLsizei(discs.size()));
    } else {
        glBindVertexArray(discQuadVaos[slot]);
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(discs.size()));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (skipBlend) glEnable(GL_BLEND);
    resetBatch();
}

void ofRenderer::setColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Colour travels with each disc, so a change needs no flush.
    currentColor[0] = r;
    currentColor[1] = g;
    currentColor[2] = b;
    currentColor[3] = a;
}

void ofRenderer::setCircleResolution(int n) {
    circleSides = n;
    // Build the polygon test now, in set-up, rather than in the first frame that uses it.
    if (ready && n >= 3) discProgramFor(n);
}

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
    // Nor does a disc wholly outside the window: a 4K movie's dot screen is mostly that.
    const float reach = std::fabs(r);
    if (x + reach < 0.f || y + reach < 0.f || x - reach > float(viewW) || y - reach > float(viewH)) return;
    if (discs.size() == kBatchCapacity || (!discs.empty() && batchSides != circleSides)) flush();
    batchSides = circleSides;
    batchOpaque = batchOpaque && currentColor[3] == 255;
    batchMaxRadius = std::max(batchMaxRadius, std::fabs(r));
    discs.push_back(Disc{x, y, r, {currentColor[0], currentColor[1], currentColor[2], currentColor[3]}});
}

unsigned ofRenderer::createTexture(int w, int h, int channels) {
    if (!ready || w <= 0 || h <= 0) return 0;
    // Errors left from earlier calls would be taken for this one's (a GL keeps a few at most).
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // One texel per pixel: nearest sampling keeps pictures drawn at their own size exact.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    glTexImage2D(GL_TEXTURE_2D, 0, channels == 4 ? GL_RGBA8 : GL_RGB8, w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
    // Too large for the GL, or no memory left for it: no texture rather than a black one.
    bool made = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!made) deleteTexture(id);
    return made ? id : 0;
}

void ofRenderer::uploadTexture(unsigned id, int w, int h, int channels, const uint8_t* first, int rowLength,
                               bool bgr) {
    if (!ready || id == 0 || first == nullptr) return;
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Tight rows need no row length; the default of 0 means "as wide as the texture".
    const bool region = rowLength != w;
    if (region) glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    GLenum format = bgr ? (channels == 4 ? GL_BGRA : GL_BGR) : (channels == 4 ? GL_RGBA : GL_RGB);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, first);
    if (region) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void ofRenderer::deleteTexture(unsigned id) {
    if (!ready || id == 0) return;
    GLuint texture = id;
    glDeleteTextures(1, &texture);
}

void ofRenderer::drawTexture(unsigned id, float x, float y, float w, float h, bool opaque) {
    if (!ready || id == 0) return;
    flush();
    // As with opaque discs: blending an opaque picture gives the picture itself, and a
    // movie covering the window would otherwise read every pixel beneath it.
    const bool skipBlend = blendOn && opaque && currentColor[3] == 255;
    if (skipBlend) glDisable(GL_BLEND);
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
    if (skipBlend) glEnable(GL_BLEND);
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
