// A private PulseAudio server for the tests: one null sink, a runtime folder and socket of
// its own, and signals that make it stall, resume or die as a real server can.
#pragma once

#include "Process.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane_test {

// The address of a server that never exists, for processes that must not find the user's.
// Set as PULSE_SERVER, it also stops libpulse from starting one of its own.
extern const char* const kNoSoundServer;

class PulseServer {
public:
    // Makes the folder; the server is not started yet, and its socket is not there.
    PulseServer();
    // Kills the server, a stalled one too, and removes the folder.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // What a client needs in its environment to reach this server and no other, whether
    // or not it runs now: PULSE_SERVER set to its socket, and ALSA with no devices (its
    // default device could lead to another server).
    std::vector<std::pair<std::string, std::string>> clientEnvironment() const;
    const std::string& address() const { return socketAddress; }

    // Starts it and waits, bounded, until it answers. False when it did not; log() says why.
    bool start();
    // Stops it with SIGSTOP: it still accepts connections but answers nothing.
    void stall();
    void resume();
    // Ends it with SIGKILL, as a crash would: its clients' connections break.
    void kill();
    bool restart();
    bool running();

    // Streams clients play into its sink right now, or -1 when it does not answer in time.
    // Never call while stalled: pactl would wait for an answer.
    int playingStreams();
    // Waits until at least one client plays into its sink.
    bool waitForPlayingStream(std::chrono::milliseconds timeout);

    // What the server said on its standard output and error, for failure messages.
    std::string log();

private:
    std::string pactl(const std::string& args);

    std::string folder, socketAddress, configFile;
    std::unique_ptr<ChildProcess> server;
    std::atomic<bool> stalled{false};  // a watchdog thread may resume it
};

}  // namespace corvane_test
