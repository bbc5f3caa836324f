// Window, input and frame loop on freeglut. The only file that includes the GLUT header.
#include "ofAppGlutWindow.h"

#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "graphics/ofRenderer.h"
#include "utils/ofHooks.h"
#include "utils/ofLog.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

namespace {

ofAppGlutWindow* theWindow = nullptr;
ofBaseApp* theApp = nullptr;
int windowWidth = 0;
int windowHeight = 0;
bool frameShown = false;    // pointer moves reach the app only after the first frame
int buttonsHeld = 0;

// Special keys arrive as the windowing library's code + 256, apart from plain characters.
constexpr int kSpecialKeyOffset = 256;

void onDisplay() {
    if (theApp != nullptr) theWindow->renderFrame(theApp, true);
}

void onIdle() { glutPostRedisplay(); }

void onReshape(int w, int h) {
    windowWidth = w;
    windowHeight = h;
    ofRenderer::get().setViewport(w, h);
    if (theApp != nullptr) theApp->windowResized(w, h);
}

void onKey(unsigned char key, int, int) {
    if (theApp == nullptr) return;
    theApp->keyPressed(key);
    if (key == 27) ofExit(0);
}

void onKeyUp(unsigned char key, int, int) {
    if (theApp != nullptr) theApp->keyReleased(key);
}

// freeglut also reports Shift, Ctrl, Alt and Super on their own; classic GLUT did not,
// and a capital letter must arrive as one key, not as Shift and then the letter.
bool isModifier(int key) { return key >= GLUT_KEY_SHIFT_L && key <= GLUT_KEY_SUPER_R; }

void onSpecial(int key, int, int) {
    if (theApp != nullptr && !isModifier(key)) theApp->keyPressed(key + kSpecialKeyOffset);
}

void onSpecialUp(int key, int, int) {
    if (theApp != nullptr && !isModifier(key)) theApp->keyReleased(key + kSpecialKeyOffset);
}

void onPassiveMotion(int x, int y) {
    if (theApp == nullptr || !frameShown) return;
    theApp->mouseMoved(x, y);
    theApp->mouseX = x;
    theApp->mouseY = y;
}

void onMotion(int x, int y) {
    if (theApp == nullptr || !frameShown) return;
    int button = 0;
    while (button < 3 && !(buttonsHeld & (1 << button))) ++button;
    theApp->mouseDragged(x, y, button < 3 ? button : 0);
}

void onMouse(int button, int state, int x, int y) {
    if (theApp == nullptr) return;
    if (state == GLUT_DOWN) {
        if (button < 3) buttonsHeld |= 1 << button;
        theApp->mousePressed(x, y, button);
    } else {
        if (button < 3) buttonsHeld &= ~(1 << button);
        theApp->mouseReleased(x, y, button);
        theApp->mouseReleased();
    }
}

// freeglut destroys the window from its own exit handler and reports that as a close;
// by then the process is already ending and the kit's statics may be destroyed.
bool processEnding = false;

void onClose() {
    if (!processEnding) ofExit(0);
}

// A lost X connection (server gone, window killed) ends the program as a closed window
// does, while the kit is still whole; Xlib's own handler would exit(1) mid-teardown.
int onConnectionLost(Display*) {
    if (!processEnding) ofExit(0);
    std::_Exit(0);   // lost again inside the exit handlers: nothing is left to tidy
}

}  // namespace

ofAppGlutWindow* ofGetWindow() { return theWindow; }

void ofAppGlutWindow::setupOpenGL(int w, int h, int screenMode) {
    int argc = 1;
    char name[] = "Corvane";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    // Registered after glutInit, so it runs before freeglut's own exit handler.
    std::atexit([] { processEnding = true; });
    XSetIOErrorHandler(onConnectionLost);
    // When the connection is lost, Xlib may first find out by writing to it, and SIGPIPE's
    // default action would kill the process before the handler above is called.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA);
    glutInitWindowSize(w, h);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    if (glutCreateWindow(name) <= 0) {
        ofLogError("ofAppGlutWindow", "cannot create the window");
        std::exit(1);
    }
    if (screenMode == OF_FULLSCREEN) glutFullScreen();
    theWindow = this;
    windowWidth = w;
    windowHeight = h;

    if (!ofRenderer::get().setup()) {
        ofLogError("ofAppGlutWindow", "cannot set up OpenGL drawing on this display");
        std::exit(1);
    }
    ofRenderer::get().setViewport(w, h);

    glutDisplayFunc(onDisplay);
    glutIdleFunc(onIdle);
    glutReshapeFunc(onReshape);
    glutKeyboardFunc(onKey);
    glutKeyboardUpFunc(onKeyUp);
    glutSpecialFunc(onSpecial);
    glutSpecialUpFunc(onSpecialUp);
    glutPassiveMotionFunc(onPassiveMotion);
    glutMotionFunc(onMotion);
    glutMouseFunc(onMouse);
    glutCloseFunc(onClose);
}

void ofAppGlutWindow::runAppViaInfiniteLoop(ofBaseApp* app) {
    theApp = app;
    app->mouseX = 0;
    app->mouseY = 0;
    app->setup();
    app->update();
    glutMainLoop();
    // freeglut only returns here if the loop was left by other means; end as on close.
    ofExit(0);
}

void ofAppGlutWindow::renderFrame(ofBaseApp* app, bool swap) {
    ofRunFrameHooks();
    app->update();
    ofRenderer& renderer = ofRenderer::get();
    renderer.beginFrame();
    app->draw();
    renderer.endFrame();
    if (swap) {
        glutSwapBuffers();
        frameShown = true;
    }
}

void ofAppGlutWindow::processEvents() { glutMainLoopEvent(); }

int ofAppGlutWindow::getWidth() const { return windowWidth; }
int ofAppGlutWindow::getHeight() const { return windowHeight; }

void ofAppGlutWindow::setWindowShape(int w, int h) { glutReshapeWindow(w, h); }

// The app the loop runs, for the runner's exit path.
ofBaseApp* ofAppGlutWindowTakeApp() {
    ofBaseApp* app = theApp;
    theApp = nullptr;
    return app;
}
