// A private PulseAudio server run as a child process, for the movie player's sound tests.
#include "PulseServer.h"

#include "Folders.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace corvane_test {

// Under /dev/null nothing can ever be created.
const char* const kNoSoundServer = "unix:/dev/null/no-sound-server";

PulseServer::PulseServer()
    : folder(makeTempFolder("pulse")), socketAddress("unix:" + folder + "/native"), configFile(folder + "/server.pa") {
    // Only what the tests need: a sink that plays into nothing, and the socket, open to
    // any local client (there is no cookie to share).
    std::ofstream(configFile) << "load-module module-null-sink sink_name=corvane_null\n"
                              << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << folder
                              << "/native\n"
                              << "set-default-sink corvane_null\n";
    std::ofstream(folder + "/no-devices.conf");  // an ALSA configuration that defines no device
}

PulseServer::~PulseServer() {
    kill();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

std::vector<std::pair<std::string, std::string>> PulseServer::clientEnvironment() const {
    return {{"PULSE_SERVER", socketAddress}, {"ALSA_CONFIG_PATH", folder + "/no-devices.conf"}};
}

bool PulseServer::start() {
    if (running()) return true;
    // -n: no default script; the folder is its home and runtime folder, so nothing of a
    // user's server (cookie, state, socket) is read or made. Root needs no --system here.
    // It dies with the test, even a test that ends without its destructors (a sanitizer's
    // halt, a crash): otherwise it would never exit, and a stalled one never could.
    const std::vector<std::string> argv = {
        "setpriv", "--pdeathsig", "KILL", "pulseaudio", "-n", "-F", configFile, "--daemonize=no", "--use-pid-file=no",
        "--exit-idle-time=-1", "--disallow-exit", "--realtime=no", "--high-priority=no", "--log-target=stderr",
        "--log-level=error"};
    ChildOptions options{folder,
                         {{"HOME", folder},
                          {"XDG_RUNTIME_DIR", folder},
                          {"XDG_CONFIG_HOME", folder},
                          {"PULSE_RUNTIME_PATH", folder + "/runtime"},
                          {"PULSE_STATE_PATH", folder + "/state"},
                          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                          {"DISPLAY", ""}}};
    server = std::make_unique<ChildProcess>(argv, options);
    stalled = false;
    auto deadline = steady_clock::now() + seconds(20);
    while (steady_clock::now() < deadline && server->running()) {
        if (playingStreams() >= 0) return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

void PulseServer::stall() {
    if (!running()) return;
    ::kill(server->pid(), SIGSTOP);
    stalled = true;
}

void PulseServer::resume() {
    if (!running()) return;
    ::kill(server->pid(), SIGCONT);
    stalled = false;
}

void PulseServer::kill() {
    if (server) server->stop(SIGKILL);  // a stopped process dies of SIGKILL as well
    stalled = false;
}

bool PulseServer::restart() {
    kill();
    return start();
}

bool PulseServer::running() { return server && server->running(); }

std::string PulseServer::pactl(const std::string& args) {
    // Bounded, and with a status line of its own, so no answer reads as no answer.
    return commandOutput("timeout 5 pactl -s '" + socketAddress + "' " + args + " 2>/dev/null && echo answered");
}

int PulseServer::playingStreams() {
    if (stalled) return -1;
    std::string listed = pactl("list short sink-inputs");
    const std::string tail = "answered";
    if (listed.size() < tail.size() || listed.compare(listed.size() - tail.size(), tail.size(), tail) != 0) return -1;
    int lines = 0;
    for (char c : listed) lines += c == '\n';
    return lines;
}

bool PulseServer::waitForPlayingStream(milliseconds timeout) {
    auto deadline = steady_clock::now() + timeout;
    do {
        if (playingStreams() > 0) return true;
        std::this_thread::sleep_for(milliseconds(50));
    } while (steady_clock::now() < deadline);
    return false;
}

std::string PulseServer::log() {
    if (!server) return "(never started)";
    return "pulseaudio " + server->ending() + "; said: " + server->out() + server->err();
}

}  // namespace corvane_test
