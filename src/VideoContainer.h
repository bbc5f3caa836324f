// One place marker on the map: a white disc, drawn while active.
#pragma once

class VideoContainer {
public:
    VideoContainer(float x, float y);
    void draw();

    bool active;
    float x;
    float y;
};
