// Window, input and frame loop on freeglut. The only file that includes the GLUT header.
#include "ofAppGlutWindow.h"

#include "ofBaseApp.h"
#include "graphics/ofRenderer.h"
#include "utils/ofHooks.h"
#include "utils/ofLog.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

// XESetWireToEvent: freeglut reads and drops its window's DestroyNotify, so the window's
// end is seen as Xlib turns that event off the wire. Last, as it defines min and max.
#include <X11/Xlibint.h>

namespace {

// Special keys arrive as the windowing library's code + 256, apart from plain characters.
constexpr int kSpecialKeyOffset = 256;
constexpr int kEscapeKey = 27;
// Left, middle and right, as 0, 1 and 2; freeglut reports wheel steps as buttons 3 and
// 4, which are pressed and released at once and never held.
constexpr int kHeldButtons = 3;

// Everything the window system's callbacks reach, in one place: there is one window.
struct WindowState {
    ofAppGlutWindow* window = nullptr;
    ofBaseApp* app = nullptr;   // owned from runAppViaInfiniteLoop until the process ends
    int width = 0;
    int height = 0;
    bool frameShown = false;    // pointer moves reach the app only after the first frame
    int buttonsHeld = 0;        // bit b set while button b is down
    // freeglut destroys the window from its own exit handler and reports that as a close;
    // by then the process is already ending and the kit's statics may be destroyed.
    bool processEnding = false;
    int exitStatus = 0;         // what exitApp is ending with, for an end cut short

    // The X side, known once the window exists: the connection freeglut and GLX share.
    Display* display = nullptr;
    Window xWindow = 0;
    // Set from inside Xlib, where no Xlib call may be made; the loop's next turn acts on them.
    bool windowDestroyed = false;
    bool errorSeen = false;
    XErrorEvent firstError{};
};
WindowState state;

// A signal that asks the process to end (a supervisor's SIGTERM, Ctrl-C, a closed
// terminal), noted by its handler for the loop's next turn.
volatile sig_atomic_t endSignal = 0;

void onEndSignal(int signal) { endSignal = signal; }

XErrorHandler previousErrorHandler = nullptr;
Bool (*convertDestroyNotify)(Display*, XEvent*, xEvent*) = nullptr;

// Called by Xlib for each protocol error on the connection; Xlib's own handler would print
// and exit(1) from in here, in the middle of a GLX call. It only records, and returns.
int onXError(Display* display, XErrorEvent* error) {
    if (state.display != nullptr && display != state.display) {
        return previousErrorHandler != nullptr ? previousErrorHandler(display, error) : 0;
    }
    if (!state.errorSeen) {
        state.firstError = *error;
        state.errorSeen = true;
    }
    return 0;
}

// Xlib's conversion of each DestroyNotify read from the server, with a note when it names
// the window: freeglut ignores that event and would go on running with no window at all.
Bool onDestroyNotifyRead(Display* display, XEvent* event, xEvent* wire) {
    Bool converted = convertDestroyNotify(display, event, wire);
    if (event->type == DestroyNotify && !event->xany.send_event && state.xWindow != 0 &&
        event->xdestroywindow.window == state.xWindow) {
        state.windowDestroyed = true;
    }
    return converted;
}

// Ends the program, through its shutdown, once a signal asked it to, or Xlib has reported
// the window destroyed or a protocol error. Called between the loop's steps, where Xlib
// may be called.
void endIfWindowSystemFailed() {
    if (const int signal = endSignal) {
        ofLogNotice("ofAppGlutWindow", std::string("asked to end by ") + (signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP"));
        ofAppGlutWindow::exitApp(0);
    }
    if (!state.windowDestroyed && !state.errorSeen) return;
    const XErrorEvent& error = state.firstError;
    // Requests on a window another client destroyed fail; the server sent the destroy's
    // notice before those errors, and a round trip reads everything it sent so far.
    if (!state.windowDestroyed) XSync(error.display, False);
    if (state.windowDestroyed) {
        ofLogNotice("ofAppGlutWindow", "the window was destroyed by another X client");
        ofAppGlutWindow::exitApp(0);
    }
    char text[160] = "";
    XGetErrorText(error.display, error.error_code, text, sizeof text);
    char line[256];
    std::snprintf(line, sizeof line, "X protocol error: %s, request %d.%d, resource 0x%lx", text,
                  error.request_code, error.minor_code, error.resourceid);
    ofLogError("ofAppGlutWindow", line);
    ofAppGlutWindow::exitApp(1);
}

// freeglut's fatal errors (no display, no usable visual, ...): freeglut cannot go on
// after one, so the program ends here, with the kit's line instead of freeglut's own.
void onGlutError(const char* format, va_list args) {
    char message[256];
    std::vsnprintf(message, sizeof message, format, args);
    if (!state.processEnding) {
        ofLogError("ofAppGlutWindow", std::string("freeglut: ") + message);
        ofAppGlutWindow::exitApp(1);
    }
    std::_Exit(state.exitStatus);
}

void onDisplay() {
    if (state.app == nullptr) return;
    endIfWindowSystemFailed();
    state.window->renderFrame(state.app, true);
}

// Runs each turn of the loop, also while freeglut draws nothing (the window unmapped).
void onIdle() {
    if (state.app != nullptr) endIfWindowSystemFailed();
    glutPostRedisplay();
}

void onReshape(int w, int h) {
    state.width = w;
    state.height = h;
    ofRenderer::get().setViewport(w, h);
    if (state.app != nullptr) state.app->windowResized(w, h);
}

void onKey(unsigned char key, int, int) {
    if (state.app == nullptr) return;
    state.app->keyPressed(key);
    if (key == kEscapeKey) ofAppGlutWindow::exitApp(0);
}

void onKeyUp(unsigned char key, int, int) {
    if (state.app != nullptr) state.app->keyReleased(key);
}

// freeglut also reports Shift, Ctrl, Alt and Super on their own; classic GLUT did not,
// and a capital letter must arrive as one key, not as Shift and then the letter.
bool isModifier(int key) { return key >= GLUT_KEY_SHIFT_L && key <= GLUT_KEY_SUPER_R; }

void onSpecial(int key, int, int) {
    if (state.app != nullptr && !isModifier(key)) state.app->keyPressed(key + kSpecialKeyOffset);
}

void onSpecialUp(int key, int, int) {
    if (state.app != nullptr && !isModifier(key)) state.app->keyReleased(key + kSpecialKeyOffset);
}

void onPassiveMotion(int x, int y) {
    if (state.app == nullptr || !state.frameShown) return;
    state.app->mouseMoved(x, y);
    state.app->mouseX = x;
    state.app->mouseY = y;
}

void onMotion(int x, int y) {
    if (state.app == nullptr || !state.frameShown) return;
    int button = 0;
    while (button < kHeldButtons && !(state.buttonsHeld & (1 << button))) ++button;
    state.app->mouseDragged(x, y, button < kHeldButtons ? button : 0);
}

void onMouse(int button, int buttonState, int x, int y) {
    if (state.app == nullptr) return;
    if (buttonState == GLUT_DOWN) {
        if (button < kHeldButtons) state.buttonsHeld |= 1 << button;
        state.app->mousePressed(x, y, button);
    } else {
        if (button < kHeldButtons) state.buttonsHeld &= ~(1 << button);
        state.app->mouseReleased(x, y, button);
        state.app->mouseReleased();
    }
}

void onClose() {
    if (state.processEnding) return;
    ofLogNotice("ofAppGlutWindow", "the window was closed");
    ofAppGlutWindow::exitApp(0);
}

// A lost X connection (server gone, client killed) ends the program as a closed window
// does, while the kit is still whole; Xlib's own handler would exit(1) mid-teardown.
int onConnectionLost(Display*) {
    if (!state.processEnding) {
        ofLogNotice("ofAppGlutWindow", "the connection to the X server was lost");
        ofAppGlutWindow::exitApp(0);
    }
    std::_Exit(state.exitStatus);   // lost again inside the exit handlers: nothing is left to tidy
}

}  // namespace

ofAppGlutWindow* ofGetWindow() { return state.window; }

void ofAppGlutWindow::setupOpenGL(int w, int h, int screenMode) {
    int argc = 1;
    char name[] = "Corvane";
    char* argv[] = {name, nullptr};
    glutInitErrorFunc(onGlutError);
    glutInit(&argc, argv);
    // Registered after glutInit, so it runs before freeglut's own exit handler.
    std::atexit([] { state.processEnding = true; });
    XSetIOErrorHandler(onConnectionLost);
    previousErrorHandler = XSetErrorHandler(onXError);
    // When the connection is lost, Xlib may first find out by writing to it, and SIGPIPE's
    // default action would kill the process before the handler above is called.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    // The signals that ask a process to end go through the program's shutdown, so that its
    // movies stop; one that is ignored (nohup's SIGHUP) stays so.
    for (int ending : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(ending, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction asked {};
            asked.sa_handler = onEndSignal;
            sigemptyset(&asked.sa_mask);
            sigaction(ending, &asked, nullptr);
        }
    }
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA);
    glutInitWindowSize(w, h);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    if (glutCreateWindow(name) <= 0) {
        ofLogError("ofAppGlutWindow", "cannot create the window");
        exitApp(1);
    }
    // freeglut draws into its X window through GLX, current from here on.
    state.display = glXGetCurrentDisplay();
    state.xWindow = glXGetCurrentDrawable();
    if (state.display != nullptr) {
        convertDestroyNotify = XESetWireToEvent(state.display, DestroyNotify, onDestroyNotifyRead);
    }
    if (screenMode == OF_FULLSCREEN) glutFullScreen();
    state.window = this;
    state.width = w;
    state.height = h;

    if (!ofRenderer::get().setup()) {
        ofLogError("ofAppGlutWindow", "cannot set up OpenGL drawing on this display");
        exitApp(1);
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
    state.app = app;
    app->mouseX = 0;
    app->mouseY = 0;
    app->setup();
    app->update();
    glutMainLoop();
    // freeglut only returns here if the loop was left by other means; end as on close.
    exitApp(0);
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
        state.frameShown = true;
    }
}

void ofAppGlutWindow::processEvents() { glutMainLoopEvent(); }

int ofAppGlutWindow::getWidth() const { return state.width; }
int ofAppGlutWindow::getHeight() const { return state.height; }

void ofAppGlutWindow::setWindowShape(int w, int h) { glutReshapeWindow(w, h); }

void ofAppGlutWindow::setTitle(const std::string& title) { glutSetWindowTitle(title.c_str()); }

void ofAppGlutWindow::hide() { glutHideWindow(); }

void ofAppGlutWindow::exitApp(int status) {
    state.exitStatus = status;
    // Taken out of the state first: callbacks that run while the process ends find no app.
    if (ofBaseApp* app = std::exchange(state.app, nullptr)) {
        app->exit();
        delete app;
    }
    ofRunExitHooks();
    std::cout.flush();
    std::fflush(nullptr);
    std::exit(status);
}
