// X for the tests: a private virtual server, the shared display's state, windows found by
// title, input sent with xdotool (through the XTEST extension), pixels and close requests.
// An empty display name means the one in DISPLAY.
#pragma once

#include "Colour.h"
#include "Process.h"

#include <chrono>
#include <memory>
#include <string>

namespace corvane_test {

// Why the display in DISPLAY cannot be used ("DISPLAY is not set ..."), or empty when it can.
std::string displayProblem();

// A private X server (Xvfb), so that runs in parallel never cover each other's windows.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    const std::string& name() const { return display; }
    // Shuts the server down now: its clients lose their connections, as when it dies.
    void end();

private:
    std::unique_ptr<ChildProcess> server;
    std::string display;
};

// Runs xdotool with the given arguments on a display; true when it succeeded.
bool xdotool(const std::string& args, const std::string& display = "");

// The first window whose title matches the pattern exactly, waiting for it up to the
// timeout (only among windows on screen, if asked); 0 when none came.
unsigned long findWindow(const std::string& title, std::chrono::seconds timeout, bool onlyVisible,
                         const std::string& display = "");

// The colour of window pixel (x, y), read from the X server; all -1 when it cannot be read.
Colour windowPixel(unsigned long window, int x, int y, const std::string& display = "");

// Sends a window the close request a window manager sends (WM_DELETE_WINDOW).
bool sendCloseRequest(unsigned long window, const std::string& display = "");

}  // namespace corvane_test
