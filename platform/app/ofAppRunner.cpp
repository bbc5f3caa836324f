// The kit's entry points, on top of the one window: open it, run the application in it, ask
// its size, end.
#include "ofAppRunner.h"

#include "ofAppGlutWindow.h"
#include "ofBaseApp.h"
#include "utils/ofFileUtils.h"
#include "utils/ofLog.h"

#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The C library gives each thread that allocates a heap of its own, up to eight per core,
// and each heap reserves 64 MB of address space however little it holds. Reserved space
// costs nothing while the address space is unlimited; under a limit (ulimit -v, prlimit
// --as) sixteen heaps would take a gigabyte of it, much of it before the first movie plays,
// and the movies' frames would find no room. Under a limit, the threads share two heaps.
// Set before the window's threads start: heaps once made stay.
void shareHeapsUnderAnAddressSpaceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 2);
}

}  // namespace

void ofSetupOpenGL(ofAppGlutWindow* window, int w, int h, int screenMode) {
    shareHeapsUnderAnAddressSpaceLimit();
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
