// Entry points of the kit: open the window, run the application, ask the window's size.
#pragma once

class ofAppGlutWindow;
class ofBaseApp;

// A double-buffered window of w x h pixels; screenMode 0 is an ordinary window.
void ofSetupOpenGL(ofAppGlutWindow* window, int w, int h, int screenMode);

// Owns app from here on (deleted when the process ends). Makes the executable's folder
// the working directory, so that the data folder is found by the data-folder rule,
// then runs the loop. Does not return.
void ofRunApp(ofBaseApp* app);

int ofGetWidth();
int ofGetHeight();

// Ends the process as Escape does: the application's exit(), the application deleted,
// the kit's modules shut down, status code.
[[noreturn]] void ofExit(int status = 0);
