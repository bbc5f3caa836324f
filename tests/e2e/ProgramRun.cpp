// Harness for end-to-end runs of the real executable.
#include "ProgramRun.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

void readAll(int fd, std::mutex& mutex, std::string& into) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex);
        into.append(buf, size_t(n));
    }
    close(fd);
}

std::string capture(const std::string& command) {
    std::string result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe) != nullptr) result += buf;
    pclose(pipe);
    return result;
}

}  // namespace

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string show(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

std::string lower(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

std::string scanLines(const std::string& folder) {
    std::string text;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return text;
    while (dirent* entry = readdir(dir)) {
        std::string name = lower(entry->d_name);
        text += name + "\n";
        if (name.find(".mov") != std::string::npos) text += name + "\n";
    }
    closedir(dir);
    return text;
}

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = steady_clock::now() + seconds(20);
    while (number.find('\n') == std::string::npos && steady_clock::now() < deadline) {
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
    display = ":" + number.substr(0, number.find('\n'));
}

VirtualDisplay::~VirtualDisplay() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

ProgramRun::ProgramRun(const std::string& exe, const std::string& cwd) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display.name().c_str(), 1);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    outReader = std::thread(readAll, out[0], std::ref(mutex), std::ref(stdoutText));
    errReader = std::thread(readAll, err[0], std::ref(mutex), std::ref(stderrText));
}

ProgramRun::~ProgramRun() {
    if (running()) {
        kill(pid, SIGKILL);
        waitForExit(seconds(5));
    }
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
}

bool ProgramRun::waitForWindow(milliseconds timeout) {
    std::string found = capture("DISPLAY=" + display.name() + " timeout " +
                                std::to_string(duration_cast<seconds>(timeout).count()) +
                                " xdotool search --sync --onlyvisible --name '^Corvane$' 2>/dev/null");
    window = std::strtoul(found.c_str(), nullptr, 10);
    if (window == 0) return false;
    // The first frames have been shown once the grey background or a picture replaces black.
    auto deadline = steady_clock::now() + timeout;
    while (steady_clock::now() < deadline) {
        Rgb corner = pixel(1023, 767);
        if (corner.r + corner.g + corner.b > 0) {
            std::this_thread::sleep_for(milliseconds(200));
            return true;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

void ProgramRun::runXdotool(const std::string& args) {
    std::string command = "DISPLAY=" + display.name() + " xdotool " + args + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "xdotool %s failed\n", args.c_str());
}

void ProgramRun::key(const std::string& keysym) {
    runXdotool("windowfocus --sync " + std::to_string(window) + " key --delay 20 " + keysym);
}

void ProgramRun::mouseMove(int x, int y) {
    // Relative to the window: with no window manager it may not sit at the screen's origin.
    runXdotool("mousemove --window " + std::to_string(window) + " --sync " + std::to_string(x) + " " +
               std::to_string(y));
}

bool ProgramRun::closeWindow() { return sendCloseRequest(display.name(), window); }

bool sendCloseRequest(const std::string& name, unsigned long window) {
    if (window == 0) return false;
    Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (dpy == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(dpy, event.xclient.window, False, NoEventMask, &event);
    XFlush(dpy);
    XCloseDisplay(dpy);
    return sent != 0;
}

Rgb ProgramRun::pixel(int x, int y) {
    Display* dpy = XOpenDisplay(display.name().c_str());
    if (dpy == nullptr) return {-1, -1, -1};
    Rgb result{-1, -1, -1};
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (XImage* image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
        unsigned long value = XGetPixel(image, 0, 0);
        result = {int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff)};
        XDestroyImage(image);
    }
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return result;
}

Rgb ProgramRun::waitForPixel(int x, int y, Rgb want, int tolerance, milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    Rgb seen = pixel(x, y);
    while (steady_clock::now() < deadline) {
        if (std::abs(seen.r - want.r) <= tolerance && std::abs(seen.g - want.g) <= tolerance &&
            std::abs(seen.b - want.b) <= tolerance)
            break;
        std::this_thread::sleep_for(milliseconds(30));
        seen = pixel(x, y);
    }
    return seen;
}

std::string ProgramRun::out() {
    std::lock_guard<std::mutex> lock(mutex);
    return stdoutText;
}

std::string ProgramRun::err() {
    std::lock_guard<std::mutex> lock(mutex);
    return stderrText;
}

bool ProgramRun::waitForOutput(const std::string& text, milliseconds timeout, size_t from) {
    auto deadline = steady_clock::now() + timeout;
    do {
        std::string now = out();
        if (now.size() > from && now.find(text, from) != std::string::npos) return true;
        std::this_thread::sleep_for(milliseconds(20));
    } while (steady_clock::now() < deadline);
    return false;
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

int ProgramRun::waitForExit(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    while (!exited) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            exited = true;
            status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        if (steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return status;
}

bool ProgramRun::running() {
    if (exited) return false;
    waitForExit(milliseconds(0));
    return !exited;
}

std::string installProgram(const std::string& root) {
    fs::path folder = fs::path(root) / "a" / "b" / "c";
    fs::create_directories(folder);
    fs::path exe = folder / "Corvane";
    fs::copy_file(builtProgram(), exe, fs::copy_options::overwrite_existing);
    return exe.string();
}

std::string makeTempFolder(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/corvane-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return buf.data();
}

std::string builtProgram() {
    const char* exe = std::getenv("CORVANE_EXE");
    return exe ? exe : "Corvane";
}

bool makeSolidMovie(const std::string& path, Rgb colour, int w, int h, double seconds, bool withSound) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02x", colour.r, colour.g, colour.b);
    std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::string duration = std::to_string(seconds);
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" + std::string(hex) + ":s=" + size +
                          ":r=30:d=" + duration;
    if (withSound) command += " -f lavfi -i sine=frequency=440:duration=" + duration + " -c:a aac -shortest";
    // 4:4:4 at qp 0 keeps solid colours exact after decoding.
    command += " -c:v libx264 -qp 0 -pix_fmt yuv444p -f mov '" + path + "'";
    return std::system(command.c_str()) == 0;
}

bool makeFirstFrameMovie(const std::string& path, Rgb first, Rgb rest, int w, int h, double seconds) {
    auto channel = [](int a, int b) { return "'if(eq(N,0)," + std::to_string(a) + "," + std::to_string(b) + ")'"; };
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=black:s=" + std::to_string(w) + "x" +
                          std::to_string(h) + ":r=30:d=" + std::to_string(seconds) +
                          " -vf \"format=rgb24,geq=r=" + channel(first.r, rest.r) + ":g=" + channel(first.g, rest.g) +
                          ":b=" + channel(first.b, rest.b) + "\" -c:v libx264 -qp 0 -pix_fmt yuv444p -f mov '" + path +
                          "'";
    return std::system(command.c_str()) == 0;
}
