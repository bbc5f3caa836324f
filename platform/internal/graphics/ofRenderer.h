// The drawing layer behind ofGraphics, ofTexture, ofImage and ofVideoPlayer. Shapes are
// appended to a batch and drawn in one call when the batch is flushed: on a change of
// blending, before a picture is drawn, when the batch is full and at the end of the frame.
// All OpenGL calls of the kit are made in ofRenderer.cpp, the only file that includes
// GLEW's headers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

class ofRenderer {
public:
    static ofRenderer& get();

    // Needs a current OpenGL context: loads the entry points and builds the shaders.
    bool setup();
    bool isReady() const { return ready; }
    // The longest side a texture may have on this GL, read once in setup; 0 before.
    int maxTextureSize() const { return maxTexture; }
    // The square that a picture's pixels are counted against: the GL's largest texture,
    // never below 8192 x 8192 (before the window exists the GL is unknown and that floor
    // applies) nor above 16384 x 16384. Pictures and movie frames may be at most four
    // times its side long on either side.
    int pictureSquare() const { return std::clamp(maxTexture, 8192, 16384); }
    int longestPictureSide() const { return 4 * pictureSquare(); }

    void setViewport(int w, int h);
    int viewportWidth() const { return viewW; }
    int viewportHeight() const { return viewH; }

    // Clears to the background and starts a frame; endFrame flushes what is batched.
    void beginFrame();
    void endFrame();
    void flush();

    void setColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    void setCircleResolution(int n);
    void setBlending(bool on);

    // A filled regular polygon with as many corners as the circle resolution, n, at angles
    // 2*pi*k/n.
    void addCircle(float x, float y, float r);

    // Textures, by the GL's own ids. A texture of w x h texels of 3 (RGB) or 4 (RGBA)
    // bytes, sampled nearest; 0 when there is no GL yet or it has no room for one that size.
    unsigned createTexture(int w, int h, int channels);
    // Fills the whole w x h texture from rows top first, each rowLength pixels long (the
    // texture's region of a larger picture starting at `first`), in RGB(A) or BGR(A) order.
    void uploadTexture(unsigned id, int w, int h, int channels, const uint8_t* first, int rowLength, bool bgr);
    void deleteTexture(unsigned id);
    // Draws texture `id` over the rectangle of w x h pixels at (x, y), multiplied by the colour;
    // an opaque texture (no alpha) drawn in an opaque colour skips blending.
    void drawTexture(unsigned id, float x, float y, float w, float h, bool opaque);

    // Reads the frame being drawn (flushed first) as RGBA rows, top row first.
    void readPixels(int x, int y, int w, int h, std::vector<uint8_t>& out);

private:
    ofRenderer() = default;

    struct Disc {
        float x, y, r;
        uint8_t rgba[4];
    };
    // The fragment program that tests pixels against an n-gon, one per resolution used.
    struct DiscProgram {
        int sides;
        unsigned pointId;
        int pointViewLoc;
        unsigned quadId;
        int quadViewLoc;
    };
    DiscProgram* discProgramFor(int sides);
    // The batch's storage: the disc list and the ring of buffers it is flushed into.
    void makeDiscBuffers();
    // Empties the batch and forgets what its discs had in common, so that nothing of a
    // batch drawn, dropped or abandoned decides how the next one is drawn.
    void resetBatch();

    bool ready = false;
    int maxTexture = 0;
    int viewW = 0, viewH = 0;
    uint8_t currentColor[4] = {255, 255, 255, 255};
    static constexpr int kDefaultCircleSides = 20;   // until the program sets its own
    int circleSides = kDefaultCircleSides;
    bool blendOn = false;

    // One batch, emptied only by resetBatch.
    std::vector<Disc> discs;   // capacity reserved once; never grows in a frame
    int batchSides = 0;        // the resolution of every disc in the batch
    bool batchOpaque = true;   // every disc in the batch has full alpha
    float batchMaxRadius = 0.f;
    float maxPointRadius = 0.f;  // the largest radius a point sprite can hold
    std::vector<DiscProgram> discPrograms;
    static constexpr int kDiscBuffers = 3;
    unsigned discVbos[kDiscBuffers] = {};
    unsigned discQuadVaos[kDiscBuffers] = {};
    unsigned discPointVaos[kDiscBuffers] = {};
    int nextDiscBuffer = 0;
    unsigned texProgram = 0, texVao = 0;
    int texViewLoc = -1, texRectLoc = -1, texColorLoc = -1, texSamplerLoc = -1;
};
