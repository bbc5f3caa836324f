// The kit's own warnings and errors: one line each on standard error, with a module
// prefix, so the program's lines on standard output stay exactly as the program writes them.
#pragma once

#include <string>

enum ofLogLevel { OF_LOG_NOTICE, OF_LOG_WARNING, OF_LOG_ERROR };

// Writes "[ level ] module: message" and a newline to standard error.
void ofLog(ofLogLevel level, const std::string& module, const std::string& message);

inline void ofLogNotice(const std::string& module, const std::string& message) { ofLog(OF_LOG_NOTICE, module, message); }
inline void ofLogWarning(const std::string& module, const std::string& message) { ofLog(OF_LOG_WARNING, module, message); }
inline void ofLogError(const std::string& module, const std::string& message) { ofLog(OF_LOG_ERROR, module, message); }
