// Folders for the tests: fresh temporary ones, the layout the program finds its data in,
// and what the program's browser makes of a folder's listing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane_test {

// A fresh empty folder, corvane-<tag>-XXXXXX under TMPDIR (or /tmp).
std::string makeTempFolder(const std::string& tag);

// A fresh folder laid out as the program expects: root/data/ is the data folder, and
// root/a/b/c/ is where the executable sits, three folders below. Entered, the working
// directory is exeFolder, as the program's would be, until the holder goes. Removed with
// all it holds when the holder goes.
class DataFolder {
public:
    explicit DataFolder(const std::string& tag, bool enter = false);
    ~DataFolder();
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    // A file in the data folder holding text.
    void touch(const std::string& name, const std::string& text = "") const;

    const std::string root, data, exeFolder;

private:
    std::filesystem::path previous;   // the working directory to go back to, if entered
};

// ASCII A to Z lower-cased, as the browser stores names.
std::string lower(std::string name);
// The folder's entries in the order the listing delivers them, as they are named.
std::vector<std::string> listing(const std::string& folder);
// The entries the browser takes for movies: lower-cased names containing ".mov", in order.
std::vector<std::string> listedMovies(const std::string& folder);
// The browser's scan lines for the folder: every entry once, lower-cased, and every movie
// a second time.
std::string scanLines(const std::string& folder);

}  // namespace corvane_test
