// The kit's own notices, warnings and errors: one line each on standard output, among
// the program's lines and in order with them, with a module prefix.
#pragma once

#include <string>

enum ofLogLevel { OF_LOG_NOTICE, OF_LOG_WARNING, OF_LOG_ERROR };

// Writes "[ level ] module: message" and a newline to standard output as one whole line,
// flushed at once. The program's own std::cout lines reach standard output whole as well,
// so a line from another thread never lands inside one of them.
void ofLog(ofLogLevel level, const std::string& module, const std::string& message);

inline void ofLogNotice(const std::string& module, const std::string& message) { ofLog(OF_LOG_NOTICE, module, message); }
inline void ofLogWarning(const std::string& module, const std::string& message) { ofLog(OF_LOG_WARNING, module, message); }
inline void ofLogError(const std::string& module, const std::string& message) { ofLog(OF_LOG_ERROR, module, message); }
