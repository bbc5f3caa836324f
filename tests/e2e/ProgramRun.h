// Runs the real Corvane executable on a virtual X server of its own, types into its
// window as a user would (xdotool, through the XTEST extension) and reads its output
// and its window's pixels.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct Rgb {
    int r, g, b;
};

inline constexpr Rgb kGrey{200, 200, 200};    // the window's background
inline constexpr Rgb kWhite{255, 255, 255};

// Each channel within tolerance.
bool near(Rgb a, Rgb b, int tolerance = 8);
std::string show(Rgb c);
// ASCII A to Z lower-cased, as the browser stores names.
std::string lower(std::string name);
// The browser's scan lines for a folder, in the order the listing delivers its entries:
// every entry once, lower-cased, and every name containing ".mov" a second time.
std::string scanLines(const std::string& folder);

// A private X server (Xvfb), so that runs in parallel never cover each other's windows.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    const std::string& name() const { return display; }

private:
    pid_t pid = -1;
    std::string display;
};

class ProgramRun {
public:
    // Starts exe with its working directory at cwd (the program itself moves to its own folder).
    ProgramRun(const std::string& exe, const std::string& cwd = ".");
    ~ProgramRun();

    // Waits until the program's window (the only one on its display) is mapped and has shown frames.
    bool waitForWindow(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Types keys by X keysym name ("a", "A", "space", "Left", "Escape").
    void key(const std::string& keysym);
    void mouseMove(int x, int y);   // window coordinates
    // Asks the window to close, as a window manager would.
    bool closeWindow();

    // Pixel of the window at (x, y), window coordinates.
    Rgb pixel(int x, int y);
    // Waits until pixel (x, y) is within tolerance of want; returns the last value seen.
    Rgb waitForPixel(int x, int y, Rgb want, int tolerance, std::chrono::milliseconds timeout);

    // Everything written so far. Standard output holds the program's lines and the kit's
    // log lines in the order they were written (CapturedOutput.h tells them apart);
    // standard error, what the libraries underneath say.
    std::string out();
    std::string err();
    // Waits until standard output contains text (from position `from` on).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
    // Waits until the output has not changed for `quiet`.
    void waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

    // Waits for the process to end; returns its exit status, or -1 on timeout or a signal.
    int waitForExit(std::chrono::milliseconds timeout);
    bool running();

    pid_t processId() const { return pid; }
    const std::string& displayName() const { return display.name(); }

private:
    void runXdotool(const std::string& args);

    VirtualDisplay display;
    pid_t pid = -1;
    int status = -1;
    bool exited = false;
    unsigned long window = 0;
    std::mutex mutex;
    std::string stdoutText, stderrText;
    std::thread outReader, errReader;
};

// Sends a window the close request a window manager sends (WM_DELETE_WINDOW); an empty
// display name means the one in DISPLAY.
bool sendCloseRequest(const std::string& display, unsigned long window);

// Copies the built executable to root/a/b/c/Corvane, so that root/data/ is its data folder.
std::string installProgram(const std::string& root);

// A fresh empty folder under the test's temporary directory.
std::string makeTempFolder(const std::string& tag);

// The built executable, from the test's environment.
std::string builtProgram();

// Writes a QuickTime movie of one colour (H.264, lossless enough for colour checks),
// with a tone when withSound is set. Returns false if the encoder failed.
bool makeSolidMovie(const std::string& path, Rgb colour, int w, int h, double seconds, bool withSound = false);

// The same with a first frame of its own colour, so a paused movie can be told from a playing one.
bool makeFirstFrameMovie(const std::string& path, Rgb first, Rgb rest, int w, int h, double seconds);
