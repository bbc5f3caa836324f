// Runs the real Corvane executable on a virtual X server of its own, types into its
// window as a user would (xdotool, through the XTEST extension) and reads its output
// and its window's pixels.
#pragma once

#include "Colour.h"
#include "Folders.h"
#include "Movies.h"
#include "Process.h"
#include "XDisplay.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace corvane_test {

class ProgramRun {
public:
    // Starts exe with its working directory at cwd (the program itself moves to its own folder).
    ProgramRun(const std::string& exe, const std::string& cwd = ".");

    // Waits until the program's window (the only one on its display) is mapped and has shown frames.
    bool waitForWindow(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Types keys by X keysym name ("a", "A", "space", "Left", "Escape").
    void key(const std::string& keysym);
    void mouseMove(int x, int y);   // window coordinates
    // Asks the window to close, as a window manager would.
    bool closeWindow();

    // Pixel of the window at (x, y), window coordinates.
    Colour pixel(int x, int y);
    // Waits until pixel (x, y) is within tolerance of want; returns the last value seen.
    Colour waitForPixel(int x, int y, Colour want, int tolerance, std::chrono::milliseconds timeout);

    // Everything written so far. Standard output holds the program's lines and the kit's
    // log lines in the order they were written (CapturedOutput.h tells them apart);
    // standard error, what the libraries underneath say.
    std::string out() { return program.out(); }
    std::string err() { return program.err(); }
    // Waits until standard output contains text (from position `from` on).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0) {
        return program.waitForOutput(text, timeout, from);
    }
    // Waits until the output has not changed for `quiet`.
    void waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

    // Waits for the process to end; returns its exit status, or -1 on timeout or a signal.
    int waitForExit(std::chrono::milliseconds timeout) { return program.waitForExit(timeout); }
    bool running() { return program.running(); }

    pid_t processId() const { return program.pid(); }
    const std::string& displayName() const { return display.name(); }

private:
    void runXdotool(const std::string& args);

    // Declared in this order so that the program ends before its display.
    VirtualDisplay display;
    ChildProcess program;
    unsigned long window = 0;
};

// Copies the built executable to root/a/b/c/Corvane, so that root/data/ is its data folder.
std::string installProgram(const std::string& root);

// The built executable, from the test's environment.
std::string builtProgram();

}  // namespace corvane_test
