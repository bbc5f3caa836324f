// Map mode: the movie of the selected place at the top-left corner, a disc on the
// place, and the map picture over both. a and s step between the three places.
#pragma once

#include "ofMain.h"

#include <string>
#include <vector>

class VideoContainer;

class VideoMap {
public:
    VideoMap();

    void setMovie(int index);
    void selectNext();
    void selectPrevious();
    void update();
    void draw();

    ofImage mapImage;
    ofVideoPlayer player;
    std::vector<std::string> movieNames;
    std::vector<VideoContainer*> markers;
    int selectedIndex;
};
