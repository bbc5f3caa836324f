// The kit's entry points, on top of the one window: open it, run the application in it, ask
// its size, end.
#include "ofAppRunner.h"

#include "ofAppGlutWindow.h"
#include "ofBaseApp.h"
#include "utils/ofFileUtils.h"
#include "utils/ofLog.h"

#include <cstdlib>
#include <unistd.h>

void ofSetupOpenGL(ofAppGlutWindow* window, int w, int h, int screenMode) {
    window->setupOpenGL(w, h, screenMode);
}

void ofRunApp(ofBaseApp* app) {
    ofAppGlutWindow* window = ofGetWindow();
    if (window == nullptr) {
        ofLogError("ofAppRunner", "ofRunApp called before ofSetupOpenGL");
        delete app;
        std::exit(1);
    }
    // The data folder is found relative to the executable, wherever it was started from.
    std::string folder = ofExecutableFolder();
    if (chdir(folder.c_str()) != 0) {
        ofLogWarning("ofAppRunner", "cannot change to the executable's folder \"" + folder + "\"");
    }
    window->runAppViaInfiniteLoop(app);
}

int ofGetWidth() {
    ofAppGlutWindow* window = ofGetWindow();
    return window != nullptr ? window->getWidth() : 0;
}

int ofGetHeight() {
    ofAppGlutWindow* window = ofGetWindow();
    return window != nullptr ? window->getHeight() : 0;
}

void ofExit(int status) { ofAppGlutWindow::exitApp(status); }
