// Processes for the tests and benchmarks: a program run as a child with its output read as
// it comes, a shell command's output, and what a process holds (memory, threads, descriptors).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane_test {

// Where a child runs and what it finds in its environment besides this process's.
struct ChildOptions {
    std::string cwd = ".";
    std::vector<std::pair<std::string, std::string>> environment;
};

// A program run as a child: standard input from /dev/null, standard output and error read
// as they come, on threads of their own. Killed, if still running, when the holder goes.
class ChildProcess {
public:
    // argv[0] is the program, found on PATH when it has no "/". The process id is -1 if it
    // could not be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return id; }

    // Everything written so far.
    std::string out();
    std::string err();
    // Waits until standard output contains text (from position `from` on).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);

    // Waits for the process to end and returns its wait status, or nothing at the timeout.
    std::optional<int> waitForEnd(std::chrono::milliseconds timeout);
    // Its exit status once it has ended; -1 after the timeout or when a signal ended it.
    int waitForExit(std::chrono::milliseconds timeout);
    bool running();
    // "still running", "exited with status N" or "killed by signal N", for failure messages.
    std::string ending();

    // Sends the signal and waits, without bound, for the process to end.
    void stop(int signal);

private:
    pid_t id = -1;
    std::optional<int> status;   // the wait status, once reaped
    std::mutex mutex;
    std::string stdoutText, stderrText;
    // True when the pipes hold nothing the readers have not yet added to the text.
    bool drained();

    int outFd = -1, errFd = -1;   // the read ends, kept open until the readers are joined
    std::thread outReader, errReader;
    std::atomic<bool> outFinished{false}, errFinished{false};
};

// What a shell command writes on standard output, without the trailing newlines and spaces.
std::string commandOutput(const std::string& command);

// Figures from /proc for a process, this one when pid is 0.
// The number on a line of its status file: "VmRSS" and "VmHWM" in KiB, "Threads".
long statusValue(const std::string& field, pid_t pid = 0);
long residentKiB(pid_t pid = 0);
int threadCount(pid_t pid = 0);
// Open file descriptors; for this process, the one that reads the list is not counted.
int openDescriptors(pid_t pid = 0);

// Bytes this process holds on the heap right now (the sanitizer's count under AddressSanitizer).
size_t heapInUse();

}  // namespace corvane_test
