// Browser mode: every entry of the data folder whose lower-cased name contains ".mov",
// shown one at a time, paused at its first frame. a and s step through the list.
#pragma once

#include "ofMain.h"

#include <string>
#include <vector>

class VideoBrowser {
public:
    // Copies the folder path, scans it and shows the first movie found.
    explicit VideoBrowser(std::string* path);

    // Lists the folder on standard output and collects the movie names. Returns 0,
    // or the error number when the folder cannot be opened.
    int scanForFiles();
    // ASCII A to Z become a to z; every other byte, UTF-8 included, is kept.
    std::string toLowerCase(std::string text);

    void setMovie(int position);
    void selectNext();
    void selectPrevious();
    // The shown entry's name as listed (lower-cased, no folder); empty when none was found.
    std::string selectedFile();

    void update();
    void draw();

    std::string directory;
    ofVideoPlayer player;
    int selectedIndex;
    std::vector<std::string> files;
};
