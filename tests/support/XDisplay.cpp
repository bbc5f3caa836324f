// X helpers: Xlib for pixels and close requests, xdotool and Xvfb as programs.
#include "XDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace corvane_test {

namespace {

// The shell's prefix that points a command at the display.
std::string on(const std::string& display) { return display.empty() ? "" : "DISPLAY=" + display + " "; }

}  // namespace

std::string displayProblem() {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset. Only the variable is examined here; no connection is
    // tried.
    if (display == nullptr || *display == '\0') {
        return "DISPLAY is not set: these tests need an X server (for example Xvfb :81 and DISPLAY=:81)";
    }
    return "";
}

VirtualDisplay::VirtualDisplay() {
    // Xvfb writes its display number on standard output once it accepts connections.
    server = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    // Waiting for the line end, not just for some output, ensures the whole number has arrived
    // before it is read.
    if (server->pid() <= 0 || !server->waitForOutput("\n", std::chrono::seconds(20))) {
        throw std::runtime_error("Xvfb did not start");
    }
    std::string number = server->out();
    // Output "99\n" gives the name ":99".
    display = ":" + number.substr(0, number.find('\n'));
}

// Ended with SIGTERM, so that the server removes its socket and lock file.
VirtualDisplay::~VirtualDisplay() { end(); }

// Also run by the destructor, so after an explicit call stop() is called again on the same child.
void VirtualDisplay::end() { server->stop(SIGTERM); }

bool xdotool(const std::string& args, const std::string& display) {
    // The string passes through the shell, so arguments with spaces or special characters must
    // arrive already quoted.
    return std::system((on(display) + "xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

unsigned long findWindow(const std::string& title, std::chrono::seconds timeout, bool onlyVisible,
                         const std::string& display) {
    // With --sync xdotool waits until a window matches, so timeout is what bounds the wait. The
    // title is used as a regular expression inside single quotes.
    std::string found = commandOutput(on(display) + "timeout " + std::to_string(timeout.count()) +
                                      " xdotool search --sync " + (onlyVisible ? "--onlyvisible " : "") + "--name '^" +
                                      title + "$' 2>/dev/null");
    // Parsing stops at the first line end, so the first of several matches wins; empty output
    // gives 0.
    return std::strtoul(found.c_str(), nullptr, 10);
}

Colour windowPixel(unsigned long window, int x, int y, const std::string& display) {
    Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (dpy == nullptr) return {-1, -1, -1, -1};
    Colour result{-1, -1, -1, -1};
    // Xlib's default handler exits the process on an error such as a vanished window. With this
    // one XGetImage returns null and the result stays at -1.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (XImage* image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
        unsigned long value = XGetPixel(image, 0, 0);
        // Takes red from the high byte: 0x336699 becomes 51, 102, 153.
        result = {int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff)};
        XDestroyImage(image);
    }
    // Makes pending errors arrive while the silent handler is still installed; the handler is
    // shared by the whole process.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return result;
}

bool sendCloseRequest(unsigned long window, const std::string& display) {
    // findWindow returns 0 when it finds nothing, so its result can be passed straight in.
    if (window == 0) return false;
    Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (dpy == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    Status sent = XSendEvent(dpy, event.xclient.window, False, NoEventMask, &event);
    XFlush(dpy);
    XCloseDisplay(dpy);
    // Nonzero means the request was encoded for sending, not that the window closed.
    return sent != 0;
}

}  // namespace corvane_test
