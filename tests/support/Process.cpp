// Child processes and figures from /proc.
#include "Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <malloc.h>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace corvane_test {

using namespace std::chrono;

namespace {

// Reads under the lock, once poll says there is something: whoever holds the lock then
// knows that what the pipe no longer holds is in the text (see drained()).
void readAll(int fd, std::mutex& mutex, std::string& into, std::atomic<bool>& finished) {
    char buf[4096];
    pollfd ready{fd, POLLIN, 0};
    for (;;) {
        if (poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        into.append(buf, size_t(n));
    }
    finished = true;
}

// Bytes written into the pipe and not read yet; 0 once its reader has reached the end.
int unread(int fd, const std::atomic<bool>& finished) {
    int n = 0;
    if (finished || ioctl(fd, FIONREAD, &n) != 0) return 0;
    return n;
}

// The environment the child gets: this process's, with the given variables set.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : changes) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) result.push_back(entry);
    }
    for (const auto& [name, value] : changes) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

std::string procPath(pid_t pid, const std::string& entry) {
    return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + entry;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    // Everything the child needs is made before the fork: after it, only calls that are
    // safe in a copy of a process with threads.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(options.environment);
    std::vector<char*> argp = pointers(args), envp = pointers(env);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    id = fork();
    if (id == 0) {
        if (chdir(options.cwd.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (id < 0) {
        close(out[0]);
        close(err[0]);
        return;
    }
    outFd = out[0];
    errFd = err[0];
    outReader = std::thread(readAll, outFd, std::ref(mutex), std::ref(stdoutText), std::ref(outFinished));
    errReader = std::thread(readAll, errFd, std::ref(mutex), std::ref(stderrText), std::ref(errFinished));
}

ChildProcess::~ChildProcess() {
    if (running()) {
        kill(id, SIGKILL);
        waitForEnd(seconds(5));
    }
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
}

bool ChildProcess::drained() {
    std::lock_guard<std::mutex> lock(mutex);
    return unread(outFd, outFinished) == 0 && unread(errFd, errFinished) == 0;
}

std::string ChildProcess::out() {
    std::lock_guard<std::mutex> lock(mutex);
    return stdoutText;
}

std::string ChildProcess::err() {
    std::lock_guard<std::mutex> lock(mutex);
    return stderrText;
}

bool ChildProcess::waitForOutput(const std::string& text, milliseconds timeout, size_t from) {
    auto deadline = steady_clock::now() + timeout;
    do {
        std::string now = out();
        if (now.size() > from && now.find(text, from) != std::string::npos) return true;
        std::this_thread::sleep_for(milliseconds(20));
    } while (steady_clock::now() < deadline);
    return false;
}

std::optional<int> ChildProcess::waitForEnd(milliseconds timeout) {
    if (id <= 0) return std::nullopt;
    auto deadline = steady_clock::now() + timeout;
    while (!status) {
        int st = 0;
        if (waitpid(id, &st, WNOHANG) == id) {
            status = st;
            // What it wrote last may still be in the pipes. Once it has ended it adds nothing,
            // so the readers only have to catch up; the bound is for a reader that cannot.
            auto drainBound = steady_clock::now() + seconds(10);
            while (!drained() && steady_clock::now() < drainBound) std::this_thread::sleep_for(milliseconds(2));
            break;
        }
        if (steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return status;
}

int ChildProcess::waitForExit(milliseconds timeout) {
    std::optional<int> st = waitForEnd(timeout);
    return st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
}

bool ChildProcess::running() { return id > 0 && !waitForEnd(milliseconds(0)); }

std::string ChildProcess::ending() {
    if (running()) return "still running";
    if (!status) return "never started";
    if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "exited with status " + std::to_string(WEXITSTATUS(*status));
}

void ChildProcess::stop(int signal) {
    if (!running()) return;
    kill(id, signal);
    int st = 0;
    if (waitpid(id, &st, 0) == id) status = st;
}

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

long statusValue(const std::string& field, pid_t pid) {
    std::ifstream in(procPath(pid, "status"));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

long residentKiB(pid_t pid) { return statusValue("VmRSS", pid); }

int threadCount(pid_t pid) { return int(statusValue("Threads", pid)); }

int openDescriptors(pid_t pid) {
    int n = 0;
    if (DIR* dir = opendir(procPath(pid, "fd").c_str())) {
        while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
        if (pid == 0 || pid == getpid()) --n;   // the listing's own
    }
    return n;
}

size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace corvane_test
