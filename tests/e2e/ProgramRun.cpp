// Harness for end-to-end runs of the real executable.
#include "ProgramRun.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace corvane_test {

ProgramRun::ProgramRun(const std::string& exe, const std::string& cwd)
    : program({exe}, ChildOptions{cwd, {{"DISPLAY", display.name()}}}) {}

bool ProgramRun::waitForWindow(milliseconds timeout) {
    window = findWindow("Corvane", duration_cast<seconds>(timeout), true, display.name());
    if (window == 0) return false;
    // The first frames have been shown once the grey background or a picture replaces black.
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
        Colour corner = pixel(1023, 767);
        if (corner.r + corner.g + corner.b > 0) {
            std::this_thread::sleep_for(milliseconds(200));
            return true;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

void ProgramRun::runXdotool(const std::string& args) {
    if (!xdotool(args, display.name())) std::fprintf(stderr, "xdotool %s failed\n", args.c_str());
}

void ProgramRun::key(const std::string& keysym) {
    runXdotool("windowfocus --sync " + std::to_string(window) + " key --delay 20 " + keysym);
}

void ProgramRun::mouseMove(int x, int y) {
    // Relative to the window: with no window manager it may not sit at the screen's origin.
    runXdotool("mousemove --window " + std::to_string(window) + " --sync " + std::to_string(x) + " " +
               std::to_string(y));
}

bool ProgramRun::closeWindow() { return sendCloseRequest(window, display.name()); }

Colour ProgramRun::pixel(int x, int y) { return windowPixel(window, x, y, display.name()); }

Colour ProgramRun::waitForPixel(int x, int y, Colour want, int tolerance, milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    Colour seen = pixel(x, y);
    while (steady_clock::now() < deadline) {
        if (near(seen, want, tolerance)) break;
        std::this_thread::sleep_for(milliseconds(30));
        seen = pixel(x, y);
    }
    return seen;
}

void ProgramRun::waitForQuiet(milliseconds quiet, milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    std::string last = out() + err();
    auto stableSince = steady_clock::now();
    while (steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        std::string now = out() + err();
        if (now != last) {
            last = now;
            stableSince = steady_clock::now();
        } else if (steady_clock::now() - stableSince >= quiet) {
            return;
        }
    }
}

std::string installProgram(const std::string& root) {
    fs::path folder = fs::path(root) / "a" / "b" / "c";
    fs::create_directories(folder);
    fs::path exe = folder / "Corvane";
    fs::copy_file(builtProgram(), exe, fs::copy_options::overwrite_existing);
    return exe.string();
}

std::string builtProgram() {
    const char* exe = std::getenv("CORVANE_EXE");
    return exe ? exe : "Corvane";
}

}  // namespace corvane_test
