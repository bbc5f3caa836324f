// The loop's input routing, through a probe program on the kit run as a child process:
// keys, pointer moves, drags, resizes and the ways the program ends, sent with xdotool.
#include "ProgramRun.h"

#include <gtest/gtest.h>


#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// xdotool with the given arguments; true when it succeeded.
bool xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// The probe program, its window and the lines it has written so far.
class Probe {
public:
    explicit Probe(int setupDelayMs = 0) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::string delay = std::to_string(setupDelayMs);
            execl(CORVANE_PROBE_PATH, CORVANE_PROBE_PATH, delay.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd = fds[0];
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }

    ~Probe() {
        if (pid > 0 && !status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) close(fd);
    }

    // Waits for the window to exist and remembers its id.
    bool findWindow() {
        window = output("timeout 10 xdotool search --sync --name '^corvane-probe-" + std::to_string(pid) + "$'");
        window = window.substr(0, window.find('\n'));
        return !window.empty();
    }
    bool focus() { return xdotool("windowfocus --sync " + window); }

    // Reads until a line equal to `want` arrives; false after the timeout.
    bool waitFor(const std::string& want, int timeoutMs = 5000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (size_t seen = 0;;) {
            for (; seen < lines.size(); ++seen)
                if (lines[seen] == want) return true;
            if (!readSome(deadline)) return false;
        }
    }

    // Reads whatever arrives for a while (to see that nothing unwanted comes).
    void settle(int ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (readSome(deadline)) {
        }
    }

    // The exit status once the process has ended, or nothing after the timeout.
    std::optional<int> waitExit(int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!status && Clock::now() < deadline) {
            int s = 0;
            if (waitpid(pid, &s, WNOHANG) == pid) {
                status = s;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        settle(50);
        if (!status || !WIFEXITED(*status)) return std::nullopt;
        return WEXITSTATUS(*status);
    }

    // How the process ended, for failure messages.
    std::string ending() const {
        if (!status) return "still running";
        if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
        return "exited with status " + std::to_string(WEXITSTATUS(*status));
    }

    int indexOf(const std::string& line) const {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return int(i);
        return -1;
    }
    int countStartingWith(const std::string& prefix, size_t from = 0, size_t to = SIZE_MAX) const {
        int n = 0;
        for (size_t i = from; i < lines.size() && i < to; ++i) n += lines[i].rfind(prefix, 0) == 0;
        return n;
    }
    std::string transcript() const {
        std::string all;
        for (const std::string& l : lines) all += "  " + l + "\n";
        return all;
    }

    pid_t pid = -1;
    std::string window;
    std::vector<std::string> lines;

private:
    bool readSome(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) return false;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            // The probe has gone; nothing more will come.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left, 20)));
            return n < 0 && errno == EAGAIN;
        }
        partial.append(buf, size_t(n));
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1)) {
            lines.push_back(partial.substr(0, nl));
        }
        return true;
    }

    int fd = -1;
    std::string partial;
    std::optional<int> status;
};

class Input : public testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display != nullptr && *display != '\0')
            << "DISPLAY is not set: these tests need an X server (for example Xvfb :81 and DISPLAY=:81)";
    }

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
        EXPECT_TRUE(probe.waitFor("keyPressed " + std::to_string(c.code), 2000)) << c.keysym << "\n" << probe.transcript();
    }
    probe.settle(200);
    // Each key press reaches keyPressed once, and modifier keys alone reach nothing.
    EXPECT_EQ(probe.countStartingWith("keyPressed "), int(cases.size())) << probe.transcript();
}

struct EndCase {
    const char* label;
    bool (*end)(Probe&);
    const char* lineBefore;   // what the app must see first, if anything
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.label; }

class Ending : public Input, public testing::WithParamInterface<EndCase> {};

TEST_P(Ending, EndsWithinASecondWithStatusZeroAndTheAppDeleted) {
    const EndCase& c = GetParam();
    Probe probe;
    startShown(probe);
    auto start = Clock::now();
    ASSERT_TRUE(c.end(probe));
    std::optional<int> status = probe.waitExit(1000);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ASSERT_TRUE(status.has_value()) << probe.ending() << " after " << took << " ms\n" << probe.transcript();
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, 1000);
    int exitLine = probe.indexOf("exit"), deleted = probe.indexOf("deleted");
    EXPECT_GE(exitLine, 0) << probe.transcript();
    EXPECT_GT(deleted, exitLine) << "the app is deleted after exit()\n" << probe.transcript();
    if (c.lineBefore != nullptr) {
        int before = probe.indexOf(c.lineBefore);
        EXPECT_GE(before, 0) << probe.transcript();
        EXPECT_LT(before, exitLine) << probe.transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Ending,
    testing::Values(EndCase{"EscapeKey", [](Probe&) { return xdotool("key Escape"); }, "keyPressed 27"},
                    EndCase{"WindowManagerClose", [](Probe& p) { return sendCloseRequest("", std::stoul(p.window)); }, nullptr},
                    EndCase{"ConnectionKilled", [](Probe& p) { return xdotool("windowkill " + p.window); }, nullptr}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.label); });

TEST_F(Input, PointerMovesReachMouseMovedOnlyOnceAFrameHasBeenShown) {
    Probe probe(1500);   // setup holds the loop back for a while
    ASSERT_GT(probe.pid, 0);
    ASSERT_TRUE(probe.waitFor("setup"));
    ASSERT_TRUE(probe.findWindow());
    ASSERT_NE(output("xwininfo -id " + probe.window).find("IsViewable"), std::string::npos)
        << "the window should be on screen during setup, so early moves do reach it";
    ASSERT_TRUE(xdotool("mousemove --sync --window " + probe.window + " 100 100"));
    ASSERT_TRUE(xdotool("mousemove --sync --window " + probe.window + " 120 110"));
    ASSERT_TRUE(probe.waitFor("frame", 5000)) << probe.transcript();
    EXPECT_EQ(probe.countStartingWith("mouseMoved"), 0) << "moves before the first frame\n" << probe.transcript();

    ASSERT_TRUE(xdotool("mousemove --sync --window " + probe.window + " 300 200"));
    EXPECT_TRUE(probe.waitFor("mouseMoved 300 200 last 0 0", 2000)) << probe.transcript();
    ASSERT_TRUE(xdotool("mousemove --sync --window " + probe.window + " 310 205"));
    EXPECT_TRUE(probe.waitFor("mouseMoved 310 205 last 300 200", 2000))
        << "mouseX/mouseY keep the last position\n" << probe.transcript();
}

TEST_F(Input, DragGoesToMouseDraggedAndNotMouseMoved) {
    Probe probe;
    startShown(probe);
    const std::string w = probe.window;
    ASSERT_TRUE(xdotool("mousemove --sync --window " + w + " 200 200"));
    ASSERT_TRUE(probe.waitFor("mouseMoved 200 200 last 0 0", 2000)) << probe.transcript();
    size_t before = probe.lines.size();

    ASSERT_TRUE(xdotool("mousedown 1"));
    ASSERT_TRUE(probe.waitFor("mousePressed 200 200 0", 2000)) << probe.transcript();
    ASSERT_TRUE(xdotool("mousemove --sync --window " + w + " 220 210"));
    ASSERT_TRUE(probe.waitFor("mouseDragged 220 210 0", 2000)) << probe.transcript();
    ASSERT_TRUE(xdotool("mousemove --sync --window " + w + " 240 230"));
    ASSERT_TRUE(probe.waitFor("mouseDragged 240 230 0", 2000)) << probe.transcript();
    ASSERT_TRUE(xdotool("mouseup 1"));
    ASSERT_TRUE(probe.waitFor("mouseReleased 240 230 0", 2000)) << probe.transcript();
    EXPECT_EQ(probe.countStartingWith("mouseMoved", before), 0) << probe.transcript();

    // A right-button drag reports button 2.
    ASSERT_TRUE(xdotool("mousedown 3"));
    ASSERT_TRUE(xdotool("mousemove --sync --window " + w + " 250 240"));
    ASSERT_TRUE(xdotool("mouseup 3"));
    EXPECT_TRUE(probe.waitFor("mouseDragged 250 240 2", 2000)) << probe.transcript();
    EXPECT_TRUE(probe.waitFor("mouseReleased 250 240 2", 2000)) << probe.transcript();

    // Released, moves reach mouseMoved again.
    ASSERT_TRUE(xdotool("mousemove --sync --window " + w + " 260 250"));
    EXPECT_TRUE(probe.waitFor("mouseMoved 260 250 last 200 200", 2000)) << probe.transcript();
}

TEST_F(Input, ResizeReachesWindowResizedAndChangesTheWidth) {
    Probe probe;
    startShown(probe);
    ASSERT_TRUE(xdotool("windowsize --sync " + probe.window + " 800 600"));
    EXPECT_TRUE(probe.waitFor("windowResized 800 600 width 800", 2000)) << probe.transcript();
    ASSERT_TRUE(xdotool("windowsize --sync " + probe.window + " 1100 700"));
    EXPECT_TRUE(probe.waitFor("windowResized 1100 700 width 1100", 2000)) << probe.transcript();
    ASSERT_TRUE(xdotool("mousemove --sync --window " + probe.window + " 1050 650"));
    EXPECT_TRUE(probe.waitFor("mouseMoved 1050 650 last 0 0", 2000)) << probe.transcript();
}

}  // namespace
