// The window system taking the window away from the real program, in each mode: another X
// client destroys the window, or the X server goes; and a supervisor's SIGTERM. Each must
// end the program at once, through its shutdown, with one line and status 0, never leave it
// running with no window.
#include "CapturedOutput.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;
using Clock = steady_clock;
using namespace corvane_test;

namespace {

// An install of the program whose data folder is the project's sample data: the map, its
// three movies, and effect mode on the browser's first movie, as a user sees them.
struct SampleInstall {
    std::string root = makeTempFolder("window-end");
    std::string exe;
    SampleInstall() {
        fs::create_directory_symlink(fs::canonical(CORVANE_E2E_SOURCE_DIR "/../../data"), root + "/data");
        exe = installProgram(root);
    }
    ~SampleInstall() { fs::remove_all(root); }   // removes the link, not the data
};

struct WindowEndCase {
    const char* label;
    int mode;     // 1 map, 2 browser, 3 effect
    int rounds;   // runs of the program, each on a display of its own
    const char* way;
    bool (*end)(ProgramRun&);
    const char* line;   // the one line the program writes on the way out
    bool (*before)(ProgramRun&) = nullptr;   // done first, outside the time measured
};

void PrintTo(const WindowEndCase& c, std::ostream* os) { *os << c.label; }

constexpr const char* kDestroyedLine = "[ notice ] ofAppGlutWindow: the window was destroyed by another X client\n";
constexpr const char* kConnectionLostLine = "[ notice ] ofAppGlutWindow: the connection to the X server was lost\n";

bool destroyWindow(ProgramRun& run) { return run.destroyWindow(); }
// Unmapped, the window gets no more frames, so no drawing request fails: only the notice of
// its destruction tells the program it is gone.
bool unmapWindow(ProgramRun& run) { return run.unmapWindow(); }
bool endDisplay(ProgramRun& run) {
    run.endDisplay();
    return true;
}
// As a supervisor stops the program (systemd's stop, a desktop's logout).
bool terminate(ProgramRun& run) { return kill(run.processId(), SIGTERM) == 0; }
constexpr const char* kTerminatedLine = "[ notice ] ofAppGlutWindow: asked to end by SIGTERM\n";

const char* const kModeNames[] = {"", "map", "browser", "effect"};

long long msSince(Clock::time_point start) { return duration_cast<milliseconds>(Clock::now() - start).count(); }

// "median M ms, longest L ms"
std::string spread(std::vector<long long> values) {
    std::sort(values.begin(), values.end());
    return "median " + std::to_string(values[values.size() / 2]) + " ms, longest " + std::to_string(values.back()) +
           " ms";
}

class WindowEnd : public testing::TestWithParam<WindowEndCase> {};

// The times from the window's end to the program's line and to its end are measured and
// printed; the runs wait for the end with the harness's generous bound. A run left without a window used to
// go on decoding and drawing nothing, and a failed drawing request ended it through Xlib's
// own handler with status 1, skipping the program's shutdown.
TEST_P(WindowEnd, EndsTheProgramThroughItsShutdownWithOneLine) {
    const WindowEndCase& c = GetParam();
    SampleInstall install;
    std::vector<long long> toLine, toEnd;
    for (int round = 0; round < c.rounds; ++round) {
        SCOPED_TRACE("run " + std::to_string(round + 1) + " of " + std::to_string(c.rounds));
        ProgramRun run(install.exe);
        ASSERT_TRUE(run.waitForWindow()) << "no first frame; the program " << run.ending() << "\n" << run.err();
        for (int m = 1; m < c.mode; ++m) ASSERT_TRUE(run.key("space"));
        // Once x is answered twice, the mode's frames are being drawn.
        ASSERT_TRUE(run.sync()) << "no answer to x in " << kModeNames[c.mode] << " mode; the program "
                                << run.ending();
        if (c.mode == 3) {
            ASSERT_NE(run.out().find("creating VideoEffector with"), std::string::npos) << run.out();
        }

        if (c.before != nullptr) {
            ASSERT_TRUE(c.before(run));
        }
        size_t outBefore = run.out().size();
        auto start = Clock::now();
        ASSERT_TRUE(c.end(run));
        // The line comes before the shutdown, which stops the movies.
        ASSERT_TRUE(run.waitForOutput(c.line, kPatience, outBefore))
            << "no line \"" << c.line << "\" after " << c.way << "; the program " << run.ending() << "\n"
            << run.out().substr(outBefore) << run.err();
        toLine.push_back(msSince(start));
        int status = run.waitForExit();
        toEnd.push_back(msSince(start));
        ASSERT_FALSE(run.running()) << "still running " << toEnd.back() << " ms after " << c.way
                                    << "; it must end at once";
        EXPECT_EQ(status, 0) << "the program " << run.ending() << "\n" << run.err();
        EXPECT_EQ(run.out().substr(outBefore), c.line);
        // Xlib's own error handler writes "X Error of failed request" and exits with 1.
        const std::string err = run.err();
        EXPECT_EQ(err.find("X Error"), std::string::npos) << err;
        EXPECT_EQ(kitLines(err), "") << "kit lines on standard error";
    }
    std::printf("[ figure ] %s in %s mode, %d runs: its line after %s; the program ended after %s\n", c.way,
                kModeNames[c.mode], c.rounds, spread(toLine).c_str(), spread(toEnd).c_str());
    // The program ends within a few hundred milliseconds; two seconds leaves room for a
    // busy machine in most runs.
    std::sort(toEnd.begin(), toEnd.end());
    EXPECT_LT(toEnd[toEnd.size() / 2], 2000) << "median time to end, ms";
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, WindowEnd,
    testing::Values(
        WindowEndCase{"MapDestroyed", 1, 20, "window destroyed by another client", destroyWindow, kDestroyedLine},
        WindowEndCase{"BrowserDestroyed", 2, 20, "window destroyed by another client", destroyWindow, kDestroyedLine},
        WindowEndCase{"EffectDestroyed", 3, 20, "window destroyed by another client", destroyWindow, kDestroyedLine},
        WindowEndCase{"EffectUnmappedThenDestroyed", 3, 3, "unmapped window destroyed by another client",
                      destroyWindow, kDestroyedLine, unmapWindow},
        WindowEndCase{"MapServerGone", 1, 3, "X server gone", endDisplay, kConnectionLostLine},
        WindowEndCase{"BrowserServerGone", 2, 3, "X server gone", endDisplay, kConnectionLostLine},
        WindowEndCase{"EffectServerGone", 3, 3, "X server gone", endDisplay, kConnectionLostLine},
        WindowEndCase{"MapTerminated", 1, 3, "SIGTERM", terminate, kTerminatedLine},
        WindowEndCase{"EffectTerminated", 3, 3, "SIGTERM", terminate, kTerminatedLine}),
    [](const testing::TestParamInfo<WindowEndCase>& info) { return std::string(info.param.label); });

}  // namespace
