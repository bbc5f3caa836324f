// Kit log lines on standard error.
#include "ofLog.h"

#include <cstdio>

void ofLog(ofLogLevel level, const std::string& module, const std::string& message) {
    const char* tag = level == OF_LOG_ERROR ? "error" : level == OF_LOG_WARNING ? "warning" : "notice";
    // One fprintf per line so lines from several threads never interleave mid-line.
    std::fprintf(stderr, "[ %s ] %s: %s\n", tag, module.c_str(), message.c_str());
    std::fflush(stderr);
}
