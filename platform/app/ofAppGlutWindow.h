// The window and the frame loop, on freeglut. Only one window exists per process.
#pragma once

#include <string>

class ofBaseApp;

enum ofWindowMode { OF_WINDOW = 0, OF_FULLSCREEN = 1 };

class ofAppGlutWindow {
public:
    ofAppGlutWindow() = default;

    // Opens a double-buffered OpenGL window of w x h pixels (screenMode 0: an ordinary
    // window) and prepares the drawing layer. Exits with a message when that fails.
    void setupOpenGL(int w, int h, int screenMode);

    // Takes app over and runs the loop: setup, update, then per frame update, clear,
    // draw, swap, with no frame-rate cap. Never returns; the process ends through exitApp,
    // with status 0 on Escape and whenever the window system ends it (the window closed,
    // the window destroyed by another X client, the X connection lost), each of the latter
    // with one notice line, and with status 1 and an error line on an X protocol error.
    [[noreturn]] void runAppViaInfiniteLoop(ofBaseApp* app);

    // One frame as the loop makes it (update, clear, draw, flush), swapped if asked.
    // Tests call it to draw without handing control to the loop.
    void renderFrame(ofBaseApp* app, bool swap = true);

    // Handles pending window-system events (keys, pointer, resizes) once.
    void processEvents();

    int getWidth() const;
    int getHeight() const;
    void setWindowShape(int w, int h);
    // The title the window system shows; "Corvane" until set.
    void setTitle(const std::string& title);
    // Unmaps the window. Frames are still drawn and read back from the back buffer, and
    // no pointer or key event reaches it.
    void hide();

    // Ends the process: the running application's exit(), the application deleted, the
    // kit's modules shut down, status code. Every way out above and ofExit end here, and
    // so does a window or OpenGL context that cannot be set up (status 1); it needs no
    // window to have been opened.
    [[noreturn]] static void exitApp(int status);
};

// The window opened by ofSetupOpenGL, or nullptr before.
ofAppGlutWindow* ofGetWindow();
