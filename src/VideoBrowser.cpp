// Browser mode: the folder scan and the paused preview of one movie file at a time.
#include "VideoBrowser.h"

#include <cerrno>
#include <dirent.h>
#include <iostream>

VideoBrowser::VideoBrowser(std::string* path) : directory(*path), selectedIndex(0) {
    scanForFiles();
    selectedIndex = 0;
    // With no movie in the folder there is nothing to show: the mode draws the background.
    if (!files.empty()) setMovie(0);
}

int VideoBrowser::scanForFiles() {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        int error = errno;
        std::cout << "Error (" << error << ") opening " << directory << std::endl;
        return error;
    }
    // In the listing's own order: nothing sorted, nothing skipped.
    while (dirent* entry = readdir(dir)) {
        std::string name = toLowerCase(entry->d_name);
        std::cout << name << std::endl;
        if (name.find(".mov") != std::string::npos) {
            std::cout << name << std::endl;
            files.push_back(name);
        }
    }
    closedir(dir);
    return 0;
}

std::string VideoBrowser::toLowerCase(std::string text) {
    std::string lower;
    lower.reserve(text.size());
    for (char c : text) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return lower;
}

void VideoBrowser::setMovie(int position) {
    player.close();
    ofVideoPlayer fresh;
    // The lower-cased name; the kit finds the entry whose name differs only in case.
    fresh.loadMovie(files[position]);
    fresh.play();
    fresh.setPaused(true);
    player = fresh;
}

void VideoBrowser::selectNext() {
    if (!files.empty() && unsigned(selectedIndex) < files.size() - 1) {
        ++selectedIndex;
        setMovie(selectedIndex);
    }
}

void VideoBrowser::selectPrevious() {
    if (selectedIndex > 0) {
        --selectedIndex;
        setMovie(selectedIndex);
    }
}

std::string VideoBrowser::selectedFile() {
    if (files.empty()) return "";
    return files[selectedIndex];
}

void VideoBrowser::update() { player.idleMovie(); }

void VideoBrowser::draw() {
    ofSetColor(255, 255, 255);
    player.draw(0, 0);
}
