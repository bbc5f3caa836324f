// The loop's input routing, through a probe program on the kit run as a child process:
// keys, pointer moves, drags, resizes and the ways the program ends, sent with xdotool.
#include "Cases.h"
#include "KitWindowTest.h"
#include "Process.h"
#include "XDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace corvane_test;

// The probe program, its window and the lines it has written so far.
class Probe {
public:
    explicit Probe(int setupDelayMs = 0, const std::string& option = "")
        : process({CORVANE_PROBE_PATH, std::to_string(setupDelayMs), option}) {
        pid = process.pid();
    }

    // Waits for the window to exist and remembers its id.
    bool findWindow() {
        window = corvane_test::findWindow("corvane-probe-" + std::to_string(pid), std::chrono::seconds(10), false);
        return window != 0;
    }
    bool focus() { return xdotool("windowfocus --sync " + windowId()); }
    std::string windowId() const { return std::to_string(window); }

    // Reads until a line equal to `want` arrives; false after the timeout.
    // Bounded generously: a slow, busy machine may take many times a normal answer, and a
    // wait ends as soon as the line is there.
    bool waitFor(const std::string& want, int timeoutMs = 20000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            if (indexOf(want) >= 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (Clock::now() < deadline);
        return indexOf(want) >= 0;
    }

    // The exit status once the process has ended normally, or nothing after the timeout.
    std::optional<int> waitExit(int timeoutMs) {
        std::optional<int> status = process.waitForEnd(std::chrono::milliseconds(timeoutMs));
        if (!status || !WIFEXITED(*status)) return std::nullopt;
        return WEXITSTATUS(*status);
    }

    // How the process ended, for failure messages.
    std::string ending() { return process.ending(); }

    // The complete lines written so far.
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        std::string text = process.out();
        for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            result.push_back(text.substr(start, nl - start));
        return result;
    }
    int indexOf(const std::string& line) {
        std::vector<std::string> all = lines();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == line) return int(i);
        return -1;
    }
    int countStartingWith(const std::string& prefix, size_t from = 0) {
        std::vector<std::string> all = lines();
        int n = 0;
        for (size_t i = from; i < all.size(); ++i) n += all[i].rfind(prefix, 0) == 0;
        return n;
    }
    std::string transcript() {
        std::string all;
        for (const std::string& l : lines()) all += "  " + l + "\n";
        std::string err = process.err();
        if (!err.empty()) all += "standard error:\n" + err;
        return all;
    }

    pid_t pid = -1;
    unsigned long window = 0;

private:
    ChildProcess process;
};

class Input : public DisplayTest {
protected:
    // A probe past its first frame, focused.
    void startShown(Probe& probe) {
        ASSERT_GT(probe.pid, 0);
        ASSERT_TRUE(probe.findWindow()) << "the probe's window did not appear";
        ASSERT_TRUE(probe.waitFor("frame")) << probe.transcript();
        ASSERT_TRUE(probe.focus());
    }
};

struct KeyCase {
    const char* keysym;
    int code;
};

TEST_F(Input, KeysArriveAsCharacterCodesAndSpecialKeysAsCodePlus256) {
    const std::vector<KeyCase> cases = {
        {"a", 97}, {"A", 65}, {"s", 115}, {"space", 32}, {"Z", 90}, {"1", 49},
        {"Left", 100 + 256}, {"Up", 101 + 256}, {"Right", 102 + 256}, {"Down", 103 + 256},
        {"F1", 1 + 256}, {"F12", 12 + 256}, {"Home", 106 + 256}};
    Probe probe;
    startShown(probe);
    for (const KeyCase& c : cases) {
        ASSERT_TRUE(xdotool(std::string("key ") + c.keysym));
        EXPECT_TRUE(probe.waitFor("keyPressed " + std::to_string(c.code))) << c.keysym << "\n" << probe.transcript();
    }
    // Each key press reaches keyPressed once, and modifier keys alone reach nothing: once
    // a last key has come through, everything typed before it has.
    ASSERT_TRUE(xdotool("key x"));
    ASSERT_TRUE(probe.waitFor("keyPressed 120")) << "the last key never came\n" << probe.transcript();
    EXPECT_EQ(probe.countStartingWith("keyPressed "), int(cases.size()) + 1) << probe.transcript();
}

struct EndCase {
    const char* label;
    bool (*end)(Probe&);
    const char* lineBefore;   // what the app must see first, if anything
    const char* kitLine;      // the kit's one line on the way out, if any (its start)
    int status = 0;
    const char* probeOption = "";
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

class Ending : public Input, public testing::WithParamInterface<EndCase> {};

TEST_P(Ending, EndsWithinASecondThroughTheAppsExitWithOneLine) {
    const EndCase& c = GetParam();
    Probe probe(0, c.probeOption);
    startShown(probe);
    auto start = Clock::now();
    ASSERT_TRUE(c.end(probe));
    std::optional<int> status = probe.waitExit(10000);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ASSERT_TRUE(status.has_value()) << probe.ending() << " after " << took << " ms\n" << probe.transcript();
    EXPECT_EQ(*status, c.status) << probe.transcript();
    EXPECT_LT(took, 1000);
    int exitLine = probe.indexOf("exit"), deleted = probe.indexOf("deleted");
    EXPECT_GE(exitLine, 0) << probe.transcript();
    EXPECT_GT(deleted, exitLine) << "the app is deleted after exit()\n" << probe.transcript();
    if (c.lineBefore != nullptr) {
        int before = probe.indexOf(c.lineBefore);
        EXPECT_GE(before, 0) << probe.transcript();
        EXPECT_LT(before, exitLine) << probe.transcript();
    }
    // The kit's lines all start with "[ ": one names the way out, before the app's exit().
    EXPECT_EQ(probe.countStartingWith("[ "), c.kitLine != nullptr ? 1 : 0) << probe.transcript();
    if (c.kitLine != nullptr) {
        std::vector<std::string> lines = probe.lines();
        auto kit = std::find_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(c.kitLine, 0) == 0; });
        ASSERT_NE(kit, lines.end()) << "no line starting \"" << c.kitLine << "\"\n" << probe.transcript();
        EXPECT_LT(kit - lines.begin(), exitLine) << probe.transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Ending,
    testing::Values(
        EndCase{"EscapeKey", [](Probe&) { return xdotool("key Escape"); }, "keyPressed 27", nullptr},
        EndCase{"WindowManagerClose", [](Probe& p) { return sendCloseRequest(p.window); }, nullptr,
                "[ notice ] ofAppGlutWindow: the window was closed"},
        EndCase{"ConnectionKilled", [](Probe& p) { return xdotool("windowkill " + p.windowId()); }, nullptr,
                "[ notice ] ofAppGlutWindow: the connection to the X server was lost"},
        EndCase{"WindowDestroyedByAnotherClient", [](Probe& p) { return xdotool("windowclose " + p.windowId()); },
                nullptr, "[ notice ] ofAppGlutWindow: the window was destroyed by another X client"},
        EndCase{"ProtocolError", [](Probe&) { return xdotool("key e"); }, "keyPressed 101",
                "[ error ] ofAppGlutWindow: X protocol error: BadPixmap (invalid Pixmap parameter), request 54.0, "
                "resource 0x1",
                1, "bad-request"}),
    caseLabel);

TEST_F(Input, PointerMovesReachMouseMovedOnlyOnceAFrameHasBeenShown) {
    Probe probe(1500);   // setup holds the loop back for a while
    ASSERT_GT(probe.pid, 0);
    ASSERT_TRUE(probe.waitFor("setup"));
    ASSERT_TRUE(probe.findWindow());
    ASSERT_NE(commandOutput("xwininfo -id " + probe.windowId()).find("IsViewable"), std::string::npos)
        << "the window should be on screen during setup, so early moves do reach it";
    ASSERT_TRUE(xdotool("mousemove --sync --window " + probe.windowId() + " 100 100"));
    ASSERT_TRUE(xdotool("mousemove --sync --window " + probe.windowId() + " 120 110"));
    ASSERT_TRUE(probe.waitFor("frame")) << probe.transcript();
    EXPECT_EQ(probe.countStartingWith("mouseMoved"), 0) << "moves before the first frame\n" << probe.transcript();

    ASSERT_TRUE(xdotool("mousemove --sync --window " + probe.windowId() + " 300 200"));
    EXPECT_TRUE(probe.waitFor("mouseMoved 300 200 last 0 0")) << probe.transcript();
    ASSERT_TRUE(xdotool("mousemove --sync --window " + probe.windowId() + " 310 205"));
    EXPECT_TRUE(probe.waitFor("mouseMoved 310 205 last 300 200"))
        << "mouseX/mouseY keep the last position\n" << probe.transcript();
}

TEST_F(Input, DragGoesToMouseDraggedAndNotMouseMoved) {
    Probe probe;
    startShown(probe);
    const std::string w = probe.windowId();
    ASSERT_TRUE(xdotool("mousemove --sync --window " + w + " 200 200"));
    ASSERT_TRUE(probe.waitFor("mouseMoved 200 200 last 0 0")) << probe.transcript();
    size_t before = probe.lines().size();

    ASSERT_TRUE(xdotool("mousedown 1"));
    ASSERT_TRUE(probe.waitFor("mousePressed 200 200 0")) << probe.transcript();
    ASSERT_TRUE(xdotool("mousemove --sync --window " + w + " 220 210"));
    ASSERT_TRUE(probe.waitFor("mouseDragged 220 210 0")) << probe.transcript();
    ASSERT_TRUE(xdotool("mousemove --sync --window " + w + " 240 230"));
    ASSERT_TRUE(probe.waitFor("mouseDragged 240 230 0")) << probe.transcript();
    ASSERT_TRUE(xdotool("mouseup 1"));
    ASSERT_TRUE(probe.waitFor("mouseReleased 240 230 0")) << probe.transcript();
    EXPECT_EQ(probe.countStartingWith("mouseMoved", before), 0) << probe.transcript();

    // A right-button drag reports button 2.
    ASSERT_TRUE(xdotool("mousedown 3"));
    ASSERT_TRUE(xdotool("mousemove --sync --window " + w + " 250 240"));
    ASSERT_TRUE(xdotool("mouseup 3"));
    EXPECT_TRUE(probe.waitFor("mouseDragged 250 240 2")) << probe.transcript();
    EXPECT_TRUE(probe.waitFor("mouseReleased 250 240 2")) << probe.transcript();

    // Released, moves reach mouseMoved again.
    ASSERT_TRUE(xdotool("mousemove --sync --window " + w + " 260 250"));
    EXPECT_TRUE(probe.waitFor("mouseMoved 260 250 last 200 200")) << probe.transcript();
}

TEST_F(Input, ResizeReachesWindowResizedAndChangesTheWidth) {
    Probe probe;
    startShown(probe);
    ASSERT_TRUE(xdotool("windowsize --sync " + probe.windowId() + " 800 600"));
    EXPECT_TRUE(probe.waitFor("windowResized 800 600 width 800")) << probe.transcript();
    ASSERT_TRUE(xdotool("windowsize --sync " + probe.windowId() + " 1100 700"));
    EXPECT_TRUE(probe.waitFor("windowResized 1100 700 width 1100")) << probe.transcript();
    ASSERT_TRUE(xdotool("mousemove --sync --window " + probe.windowId() + " 1050 650"));
    EXPECT_TRUE(probe.waitFor("mouseMoved 1050 650 last 0 0")) << probe.transcript();
}

}  // namespace
