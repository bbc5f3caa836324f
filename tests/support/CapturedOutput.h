// Standard output as the process writes it, the program's lines and the kit's log lines
// in their real order, and the two told apart. Header only: no window, no GL.
#pragma once

#include <cstdio>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace corvane_test {

// A kit log line: "[ notice ] ", "[ warning ] " or "[ error ] ", then the module and ": ".
inline bool isKitLine(const std::string& line) {
    for (const char* tag : {"[ notice ] ", "[ warning ] ", "[ error ] "}) {
        std::string prefix = tag;
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        size_t colon = line.find(": ", prefix.size());
        return colon != std::string::npos && colon > prefix.size() &&
               line.find(' ', prefix.size()) == colon + 1;
    }
    return false;
}

// The lines of text that are the kit's (kit = true) or the program's, each with its line
// end, in order. An unfinished last line counts as the program's.
inline std::string linesOf(const std::string& text, bool kit) {
    std::string result;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(start, end - start);
        bool kitLine = line.back() == '\n' && isKitLine(line);
        if (kitLine == kit) result += line;
        start = end;
    }
    return result;
}
inline std::string programLines(const std::string& text) { return linesOf(text, false); }
inline std::string kitLines(const std::string& text) { return linesOf(text, true); }

// Captures standard output (or another descriptor, such as standard error's) from
// construction until take(), at the file descriptor, so lines written through std::cout
// and through stdio all land, in their real order. Take before checking what was said:
// the test's own failure reports go to the real output then. A capture never taken
// passes its text on when it ends.
class CapturedOutput {
public:
    explicit CapturedOutput(int fd = STDOUT_FILENO) : fd(fd) {
        flushAll();
        file = std::tmpfile();   // a file, not a pipe: a long capture never blocks the writer
        if (file == nullptr) throw std::runtime_error("CapturedOutput: no temporary file");
        saved = dup(fd);
        if (saved < 0 || dup2(fileno(file), fd) < 0) throw std::runtime_error("CapturedOutput: dup");
    }
    ~CapturedOutput() {
        if (file == nullptr) return;
        std::string rest = take();
        for (size_t done = 0; done < rest.size();) {
            ssize_t n = write(fd, rest.data() + done, rest.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Ends the capture and returns everything written during it.
    std::string take() {
        if (file == nullptr) return "";
        flushAll();
        std::string text;
        char buf[4096];
        off_t offset = 0;
        for (ssize_t n; (n = pread(fileno(file), buf, sizeof buf, offset)) > 0; offset += n) text.append(buf, size_t(n));
        dup2(saved, fd);
        close(saved);
        std::fclose(file);
        file = nullptr;
        return text;
    }

private:
    static void flushAll() {
        std::cout.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }

    int fd;
    int saved = -1;
    std::FILE* file = nullptr;
};

// What an action writes on standard output while it runs.
inline std::string outputOf(const std::function<void()>& action) {
    CapturedOutput out;
    action();
    return out.take();
}

}  // namespace corvane_test
