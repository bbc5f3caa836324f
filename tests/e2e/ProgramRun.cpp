// Harness for end-to-end runs of the real executable.
#include "ProgramRun.h"

#include "PulseServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace corvane_test {

namespace {

// The last line set-up writes, before the first frame.
const char* const kSetUpDone = "VideoMap instantiated\n";
// The number in the answer is the character code of this key: x is 120. Key and answer must change
// together, and so must kSyncLines in the header, which holds the answer twice.
const char* const kSyncKey = "x";
const char* const kSyncAnswer = "unknown key pressed 120\n";
// Pause between two reads of a pixel. A colour that comes and goes within one pause can be missed.
constexpr milliseconds kPixelPoll{30};

long long ms(steady_clock::duration d) { return duration_cast<milliseconds>(d).count(); }

std::string waitedFor(int x, int y, Colour want, int tolerance) {
    return pixelName(x, y) + " to be " + show(want) + " within " + std::to_string(tolerance);
}

}  // namespace

namespace {

// Its display, no sound server (the user's is never reached, nor started by libpulse),
// then what the test sets.
std::vector<std::pair<std::string, std::string>> runEnvironment(
    const std::string& display, const std::vector<std::pair<std::string, std::string>>& set) {
    // The defaults come first so that the loop can replace them in place. A test's own
    // PULSE_SERVER takes over the entry here instead of adding a second one, and of a name given
    // twice the last value stays.
    std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", display}, {"PULSE_SERVER", kNoSoundServer}};
    for (const auto& [name, value] : set) {
        auto same = std::find_if(env.begin(), env.end(), [&](const auto& e) { return e.first == name; });
        if (same != env.end()) same->second = value;
        else env.emplace_back(name, value);
    }
    return env;
}

// Works on its own copy of the launcher. {"prlimit", "--as=800000000", "--"} gets exe as its
// fourth word; an empty launcher leaves exe alone, run directly.
std::vector<std::string> launched(std::vector<std::string> launcher, const std::string& exe) {
    launcher.push_back(exe);
    return launcher;
}

}  // namespace

// display is constructed before program, so its name is already there for the child's DISPLAY.
ProgramRun::ProgramRun(const std::string& exe, const std::string& cwd,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       const std::vector<std::string>& launcher)
    : program(launched(launcher, exe), ChildOptions{cwd, runEnvironment(display.name(), environment)}) {}

bool ProgramRun::waitForWindow(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    // The search gets whole seconds only, the fraction cut off: 1500 ms become 1 s. It spends from
    // the same deadline as the loop below, which still looks once when the search used up all the
    // time.
    window = findWindow("Corvane", duration_cast<seconds>(timeout), true, display.name());
    if (window == 0) return false;
    // The first frame has been shown once the grey background or a picture replaces black.
    // Set-up wrote all its lines before that frame, but they come through a pipe and a
    // reader thread, so they are waited for as well.
    do {
        Colour corner = pixel(1023, 767);
        if (corner.r + corner.g + corner.b > 0 && out().find(kSetUpDone) != std::string::npos) return true;
        std::this_thread::sleep_for(kPixelPoll);
    } while (steady_clock::now() < deadline);
    return false;
}

// The failure recorded here does not stop the test; the returned false lets the caller do so. The
// message includes how the program stands, since a program that has ended takes its window with
// it.
bool ProgramRun::runXdotool(const std::string& args) {
    if (xdotool(args, display.name())) return true;
    ADD_FAILURE() << "xdotool " << args << " failed on display " << display.name() << "; the program "
                  << ending();
    return false;
}

// Focus and typing go in one xdotool call, because keys sent through XTEST go to whichever window
// has the focus. keysym is appended as it is, so "a s" becomes two key arguments.
bool ProgramRun::key(const std::string& keysym) {
    return runXdotool("windowfocus --sync " + std::to_string(window) + " key --delay 20 " + keysym);
}

bool ProgramRun::mouseMove(int x, int y) {
    // Relative to the window: with no window manager it may not sit at the screen's origin.
    return runXdotool("mousemove --window " + std::to_string(window) + " --sync " + std::to_string(x) + " " +
                      std::to_string(y));
}

// Does not go through runXdotool, so the caller has to check the result.
bool ProgramRun::closeWindow() { return sendCloseRequest(window, display.name()); }

bool ProgramRun::destroyWindow() { return runXdotool("windowclose " + std::to_string(window)); }

bool ProgramRun::unmapWindow() { return runXdotool("windowunmap --sync " + std::to_string(window)); }

bool ProgramRun::sync(milliseconds timeout) {
    // One deadline for both rounds: what the first uses up, the second lacks.
    auto deadline = steady_clock::now() + timeout;
    for (int round = 0; round < 2; ++round) {
        // Taken before the key is typed, so that only an answer written after this point counts,
        // not one from an earlier round.
        size_t from = out().size();
        if (!key(kSyncKey)) return false;
        // Typing may itself outlast the deadline; the wait then gets zero, not a negative time.
        auto left = std::max(milliseconds(0), duration_cast<milliseconds>(deadline - steady_clock::now()));
        if (!waitForOutput(kSyncAnswer, left, from)) return false;
    }
    return true;
}

Colour ProgramRun::pixel(int x, int y) { return windowPixel(window, x, y, display.name()); }

Colour ProgramRun::waitForPixel(int x, int y, Colour want, int tolerance, milliseconds timeout) {
    auto start = steady_clock::now();
    Colour seen = pixel(x, y);
    while (!near(seen, want, tolerance)) {
        // Checked only after a read that did not match, so a timeout of zero still gives one read,
        // and a match on the last read counts even when it comes late.
        if (steady_clock::now() - start >= timeout) {
            std::fprintf(stderr, "waited %lld ms for %s; it shows %s\n", ms(steady_clock::now() - start),
                         waitedFor(x, y, want, tolerance).c_str(), show(seen).c_str());
            break;
        }
        std::this_thread::sleep_for(kPixelPoll);
        seen = pixel(x, y);
    }
    return seen;
}

testing::AssertionResult ProgramRun::pixelBecomes(int x, int y, Colour want, int tolerance, milliseconds timeout) {
    auto start = steady_clock::now();
    Colour seen = waitForPixel(x, y, want, tolerance, timeout);
    // waitForPixel returns a colour whether or not it gave up, so the match is decided again here.
    if (near(seen, want, tolerance)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "waited " << ms(steady_clock::now() - start) << " ms for "
                                       << waitedFor(x, y, want, tolerance) << "; it shows " << show(seen)
                                       << " (the program " << ending() << ")";
}

testing::AssertionResult ProgramRun::pixelHolds(int x, int y, Colour want, int tolerance, milliseconds period) {
    auto start = steady_clock::now();
    int reads = 0;
    // Reads at least once, even for a period of zero. A period of 100 ms gives at most four reads,
    // at about 0, 30, 60 and 90 ms.
    do {
        Colour seen = pixel(x, y);
        ++reads;
        if (!near(seen, want, tolerance)) {
            return testing::AssertionFailure() << pixelName(x, y) << " turned " << show(seen) << " after "
                                               << ms(steady_clock::now() - start) << " ms; it should have stayed "
                                               << show(want) << " within " << tolerance << " for "
                                               << period.count() << " ms";
        }
        std::this_thread::sleep_for(kPixelPoll);
    } while (steady_clock::now() - start < period);
    return testing::AssertionSuccess() << pixelName(x, y) << " stayed " << show(want) << " in " << reads << " reads";
}

std::string installProgram(const std::string& root) {
    // Three folders deep because the program looks for its data at ../../../data/ from its own
    // folder, which from root/a/b/c is root/data.
    fs::path folder = fs::path(root) / "a" / "b" / "c";
    fs::create_directories(folder);
    fs::path exe = folder / "Corvane";
    fs::copy_file(builtProgram(), exe, fs::copy_options::overwrite_existing);
    return exe.string();
}

std::string builtProgram() {
    const char* exe = std::getenv("CORVANE_EXE");
    // Without CORVANE_EXE the bare name is a relative path, which installProgram's copy looks up
    // in the test's working directory.
    return exe ? exe : "Corvane";
}

}  // namespace corvane_test
