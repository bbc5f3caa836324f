// Data-folder rule and case-insensitive name lookup.
#include "ofFileUtils.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the names a program uses into paths, and says why a path cannot be read. The functions
// keep no state and ask the system afresh on each call, so an answer may be outdated by the time
// the file is opened. The working directory completes relative paths and stands in when the
// executable's link cannot be read.
std::string workingDirectory() {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return ".";
    return buf;
}

bool equalIgnoringAsciiCase(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] != '\0' && i < b.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    // Both must end together, or "clip.mo" would match "clip.mov".
    return a[i] == '\0' && i == b.size();
}

}  // namespace

std::string ofToDataPath(const std::string& path, bool absolute) {
    const std::string root = OF_DATA_ROOT;
    std::string result = path;
    // A ':' second marks a drive letter only on other systems; here "a:b.mov" is a
    // file name like any other and belongs in the data folder.
    bool rooted = !path.empty() && (path[0] == '/' || path.compare(0, root.size(), root) == 0);
    if (!rooted) result = root + path;
    // From "/app/bin", "a.mov" gives "/app/bin/../../../data/a.mov": the ".." parts stay
    // unresolved.
    if (absolute && (result.empty() || result[0] != '/')) result = workingDirectory() + "/" + result;
    return result;
}

std::string ofFindFileIgnoringCase(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing and keeps its name.
    if (path.empty() || lstat(path.c_str(), &st) == 0) return path;

    size_t slash = path.find_last_of('/');
    // The slash is kept, so "/a.mov" searches "/" and the entry's name can be appended directly.
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return path;

    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return path;
    std::string found = path;
    while (dirent* entry = readdir(dir)) {
        if (equalIgnoringAsciiCase(entry->d_name, name)) {
            found = (slash == std::string::npos ? std::string() : folder) + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::string ofExecutableFolder() {
    char buf[PATH_MAX];
    // readlink writes no terminator; one byte stays free for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return workingDirectory();
    buf[n] = '\0';
    std::string exe = buf;
    size_t slash = exe.find_last_of('/');
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string ofFileProblem(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // Tested before the size, so an unreadable empty file reports the permission error.
    if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    if (st.st_size == 0) return "empty file";
    return "";
}
