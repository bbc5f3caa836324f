// Temporary folders and the listing the browser sees.
#include "Folders.h"

#include <dirent.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace corvane_test {

std::string makeTempFolder(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/corvane-" + tag + "-XXXXXX";
    // mkdtemp writes the six characters it picks over the X's, so it needs a writable buffer
    // ending in a null, not the string's own text.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return buf.data();
}

// The members are initialised in the order they are declared, so root must stay first: making it
// creates the folder that the other two paths start from.
DataFolder::DataFolder(const std::string& tag, bool enter)
    : root(makeTempFolder(tag)), data(root + "/data"), exeFolder(root + "/a/b/c") {
    fs::create_directories(data);
    fs::create_directories(exeFolder);
    if (enter) {
        previous = fs::current_path();
        fs::current_path(exeFolder);
    }
}

DataFolder::~DataFolder() {
    // A destructor must not throw, so failures here are dropped. The working directory goes back
    // first, so that the process is not left standing in a removed folder.
    std::error_code ignored;
    if (!previous.empty()) fs::current_path(previous, ignored);
    fs::remove_all(root, ignored);
}

void DataFolder::touch(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is in the file on
    // return; a file of that name is overwritten.
    std::ofstream(data + "/" + name) << text;
}

std::string lower(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return name;
}

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list. Nothing is sorted or skipped, so "." and
    // ".." are in it.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

std::vector<std::string> listedMovies(const std::string& folder) {
    std::vector<std::string> movies;
    for (const std::string& entry : listing(folder)) {
        std::string name = lower(entry);
        // The match may be anywhere in the name: "Clip.MOV" and "clip.mov.txt" both count.
        if (name.find(".mov") != std::string::npos) movies.push_back(name);
    }
    return movies;
}

std::string scanLines(const std::string& folder) {
    std::string text;
    for (const std::string& entry : listing(folder)) {
        std::string name = lower(entry);
        text += name + "\n";
        if (name.find(".mov") != std::string::npos) text += name + "\n";
    }
    return text;
}

}  // namespace corvane_test
