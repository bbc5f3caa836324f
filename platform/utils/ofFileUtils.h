// The data-folder rule and the lookup of names on a case-sensitive file system.
#pragma once

#include <string>

// The data folder, relative to the working directory (the executable's folder).
inline constexpr const char* OF_DATA_ROOT = "../../../data/";

// Puts the data root in front of a name that is empty or starts neither with "/" nor
// with the root; a ':' anywhere, second character included, is part of the name, as
// this system has no drive letters. With absolute set, a relative result gets the
// working directory and "/" in front.
// ofToDataPath("", true) therefore ends in "/".
std::string ofToDataPath(const std::string& path, bool absolute = false);

// The program's names were written for a file system that ignores case. Returns path
// itself when it exists; otherwise the first entry of its folder (in listing order)
// whose name equals the last component ignoring ASCII case; otherwise path unchanged.
std::string ofFindFileIgnoringCase(const std::string& path);

// The folder that holds the running executable, without a trailing "/".
std::string ofExecutableFolder();

// A short reason why path cannot be opened as a file: "no such file", "is a folder", ...
// Empty when it is a readable regular file.
std::string ofFileProblem(const std::string& path);
