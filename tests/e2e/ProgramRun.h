// Runs the real Corvane executable on a virtual X server of its own, types into its
// window as a user would (xdotool, through the XTEST extension) and reads its output
// and its window's pixels.
#pragma once

#include "Colour.h"
#include "Folders.h"
#include "Movies.h"
#include "Process.h"
#include "XDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace corvane_test {

// How long one step (a start, a load, a frame shown) may take before a test gives up on it.
// A step takes about a second at most; a slow, busy machine may take many times that. The
// waits end as soon as their condition holds, so only a failing test waits this long.
inline constexpr std::chrono::seconds kPatience{20};

class ProgramRun {
public:
    // What sync() makes the program write: its answer to x, twice.
    static constexpr const char* kSyncLines = "unknown key pressed 120\nunknown key pressed 120\n";

    // Starts exe with its working directory at cwd (the program itself moves to its own
    // folder). It finds no sound server, unless `environment` (set on top of this process's)
    // points it at one, such as a PulseServer's. A `launcher` runs it in its place with exe
    // as its last argument, and must exec it (prlimit, say: the process is the program's).
    ProgramRun(const std::string& exe, const std::string& cwd = ".",
               const std::vector<std::pair<std::string, std::string>>& environment = {},
               const std::vector<std::string>& launcher = {});

    // Waits until the program's window (the only one on its display) is mapped and shows its
    // first frame, and everything set-up wrote before that has been read.
    bool waitForWindow(std::chrono::milliseconds timeout = kPatience);

    // Types keys by X keysym name ("a", "A", "space", "Left", "Escape"), several separated by
    // spaces. A key that cannot be typed fails the test, as it would make a check that
    // nothing happened pass for the wrong reason.
    bool key(const std::string& keysym);
    bool mouseMove(int x, int y);   // window coordinates; fails the test likewise
    // Asks the window to close, as a window manager would.
    bool closeWindow();
    // Destroys the window from another X client (XDestroyWindow), without asking.
    bool destroyWindow();
    // Unmaps the window from another X client, as a window manager does when it iconifies it.
    bool unmapWindow();
    // Shuts the program's X server down, which takes its connection away.
    void endDisplay() { display.end(); }

    // Types x and waits for the program's answer, "unknown key pressed 120", twice. The first
    // answer shows that every key and pointer move before it has been handled (loads happen
    // in the key handler); the second x is typed only once the first is answered, so it is
    // handled in a later turn of the loop, after the frame that followed them was drawn.
    // Writes kSyncLines. False when an answer did not come within the timeout.
    bool sync(std::chrono::milliseconds timeout = kPatience);

    // Pixel of the window at (x, y), window coordinates.
    Colour pixel(int x, int y);
    // Waits until pixel (x, y) is within tolerance of want; returns the last value seen, and
    // says on standard error what it waited for when it gave up.
    Colour waitForPixel(int x, int y, Colour want, int tolerance, std::chrono::milliseconds timeout = kPatience);
    // The same as an assertion whose failure says what was waited for and what was seen.
    testing::AssertionResult pixelBecomes(int x, int y, Colour want, int tolerance,
                                          std::chrono::milliseconds timeout = kPatience);
    // Reads pixel (x, y) again and again for `period`; fails at the first value not within
    // tolerance of want. For what must not change while time passes, such as a paused movie.
    testing::AssertionResult pixelHolds(int x, int y, Colour want, int tolerance, std::chrono::milliseconds period);

    // Everything written so far. Standard output holds the program's lines and the kit's
    // log lines in the order they were written (CapturedOutput.h tells them apart);
    // standard error, what the libraries underneath say.
    std::string out() { return program.out(); }
    std::string err() { return program.err(); }
    // Waits until standard output contains text (from position `from` on).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = kPatience, size_t from = 0) {
        return program.waitForOutput(text, timeout, from);
    }

    // Waits for the process to end; returns its exit status, or -1 on timeout or a signal.
    int waitForExit(std::chrono::milliseconds timeout = kPatience) { return program.waitForExit(timeout); }
    bool running() { return program.running(); }
    // "still running", "exited with status N" or "killed by signal N", for failure messages.
    std::string ending() { return program.ending(); }

    pid_t processId() const { return program.pid(); }
    const std::string& displayName() const { return display.name(); }

private:
    bool runXdotool(const std::string& args);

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
