// Standard output shared by the program's lines and the kit's log lines, each written whole.
#include "ofLog.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <streambuf>

namespace {

// One write of a whole line (or of several), so no other stdio write lands inside it.
void writeWhole(const char* text, size_t size, bool flush) {
    flockfile(stdout);
    std::fwrite(text, 1, size, stdout);
    if (flush) std::fflush(stdout);
    funlockfile(stdout);
}

// The program writes a line in pieces ("Loading movie ", the name, std::endl). Handed to
// stdio one by one, as std::cout does by default, a kit line from another thread could
// fall between two pieces. This buffer holds the pieces until the line is complete.
class WholeLines : public std::streambuf {
public:
    WholeLines() { pending.reserve(512); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex);
        pending.append(text, size_t(n));
        // Complete lines go on at once, as with the default stream; only a line's
        // unfinished tail waits here.
        size_t end = pending.rfind('\n');
        if (end != std::string::npos) {
            writeWhole(pending.data(), end + 1, false);
            pending.erase(0, end + 1);
        }
        return n;
    }

    // std::endl and std::flush: an explicit flush hands on an unfinished line as it stands.
    int sync() override {
        std::lock_guard<std::mutex> lock(mutex);
        writeWhole(pending.data(), pending.size(), true);
        pending.clear();
        return 0;
    }

private:
    std::mutex mutex;
    std::string pending;
};

// In place before main, so the program's first line already goes through it. Never
// deleted: std::cout is flushed once more at exit, after this file's statics are gone.
// <iostream>'s own initialisation in this file comes first, so std::cout exists here.
struct InstallWholeLines {
    InstallWholeLines() { std::cout.rdbuf(new WholeLines); }
} installWholeLines;

}  // namespace

void ofLog(ofLogLevel level, const std::string& module, const std::string& message) {
    const char* tag = level == OF_LOG_ERROR ? "error" : level == OF_LOG_WARNING ? "warning" : "notice";
    std::string line = std::string("[ ") + tag + " ] " + module + ": " + message + "\n";
    writeWhole(line.data(), line.size(), true);
}
