// Textures on OpenGL.
#include "ofTexture.h"

#include "graphics/ofRenderer.h"

#include <GL/glew.h>

ofTexture::~ofTexture() { clear(); }

bool ofTexture::allocate(int w, int h, int ch) {
    if (!ofRenderer::get().isReady() || w <= 0 || h <= 0) return false;
    if (id != 0 && w == width && h == height && ch == channels) return true;
    clear();
    // Errors left from earlier calls would be taken for this one's (a GL keeps a few at most).
    for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
    }
    width = w;
    height = h;
    channels = ch;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    id = tex;
    glBindTexture(GL_TEXTURE_2D, tex);
    // One texel per pixel: nearest sampling keeps pictures drawn at their own size exact.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLenum format = ch == 4 ? GL_RGBA : GL_RGB;
    glTexImage2D(GL_TEXTURE_2D, 0, ch == 4 ? GL_RGBA8 : GL_RGB8, w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
    // Too large for the GL, or no memory left for it: no texture rather than a black one.
    bool made = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!made) clear();
    return made;
}

void ofTexture::loadData(const uint8_t* pixels, ofPixelOrder order) {
    if (id == 0 || pixels == nullptr) return;
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLenum format = order == ofPixelOrder::BGR ? (channels == 4 ? GL_BGRA : GL_BGR) : (channels == 4 ? GL_RGBA : GL_RGB);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void ofTexture::loadRegion(const uint8_t* first, int rowLength) {
    if (id == 0 || first == nullptr) return;
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, channels == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, first);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void ofTexture::clear() {
    if (id != 0 && ofRenderer::get().isReady()) {
        GLuint tex = id;
        glDeleteTextures(1, &tex);
    }
    id = 0;
    width = height = channels = 0;
}

void ofTexture::draw(float x, float y) const { draw(x, y, float(width), float(height)); }

void ofTexture::draw(float x, float y, float w, float h) const {
    if (id == 0) return;
    ofRenderer::get().drawTexture(id, x, y, w, h);
}
