// Map mode: the three places, their movies and markers, under the map picture.
#include "VideoMap.h"

#include "VideoContainer.h"

#include <iostream>

VideoMap::VideoMap() {
    mapImage.loadImage("map.png");

    // A place is one index into both lists: movieNames[i] plays while markers[i] is lit, so keep
    // them in the same order and of equal length.
    movieNames.push_back("IMG_0139.MOV");
    movieNames.push_back("IMG_0141.MOV");
    movieNames.push_back("IMG_0142.MOV");

    selectedIndex = 0;
    setMovie(0);
    player.play();

    // The markers live as long as the map, which lives until the process ends.
    markers.push_back(new VideoContainer(140, 440));
    markers.push_back(new VideoContainer(355, 240));
    markers.push_back(new VideoContainer(950, 520));
    markers[selectedIndex]->active = true;
}

// The index must lie within movieNames; selectedIndex and the markers are left to the caller.
void VideoMap::setMovie(int index) {
    player.close();
    ofVideoPlayer fresh;
    std::cout << "Loading movie " << movieNames[index] << std::endl;
    fresh.loadMovie(movieNames[index]);
    fresh.play();
    player = fresh;
}

void VideoMap::selectNext() {
    // Stops at the last place without wrapping: with three markers, index 2 fails 2 < 2 and the
    // movie is not reloaded.
    if (unsigned(selectedIndex) < markers.size() - 1) {
        markers[selectedIndex]->active = false;
        ++selectedIndex;
        markers[selectedIndex]->active = true;
        setMovie(selectedIndex);
    }
}

void VideoMap::selectPrevious() {
    if (selectedIndex > 0) {
        // Switched off before the index moves, so that just one marker stays active.
        markers[selectedIndex]->active = false;
        --selectedIndex;
        markers[selectedIndex]->active = true;
        setMovie(selectedIndex);
    }
}

void VideoMap::update() { player.idleMovie(); }

void VideoMap::draw() {
    // The current colour tints pictures, so white keeps the movie's own colours.
    ofSetColor(255, 255, 255);
    player.draw(0, 0);
    for (VideoContainer* marker : markers) marker->draw();
    ofSetColor(255, 255, 255);
    mapImage.draw(0, 0);
}
