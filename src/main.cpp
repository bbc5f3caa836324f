// Corvane: an interactive movie viewer in three modes (map, browser, dot-screen effect).
#include "Corvane.h"

#include "ofMain.h"

int main() {
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    ofRunApp(new Corvane());
    return 0;
}
