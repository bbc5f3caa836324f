// Movie player on GStreamer. Decoding and sound run on GStreamer's threads; the loop
// thread brings the newest frame into the picture with idleMovie().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ofVideoPlayer {
public:
    ofVideoPlayer();
    ~ofVideoPlayer();
    // Copies share the movie and its picture; the movie is released with its last holder.
    ofVideoPlayer(const ofVideoPlayer& other);
    ofVideoPlayer& operator=(const ofVideoPlayer& other);

    // Loads a movie file by the data-folder rule (falling back to a name that differs
    // only in ASCII case) and waits, bounded, until its first frame is ready. On failure
    // logs one line naming the file and the reason, leaves the player empty with width
    // and height 0, and returns false. play() on an empty player logs a warning.
    bool loadMovie(const std::string& name);

    // From the start, with sound, at normal speed, looping. A second call changes nothing.
    void play();
    void stop();
    void setPaused(bool paused);
    void close();

    // Brings the newest decoded frame, if any, into the picture and the pixel buffer.
    void idleMovie();
    void update() { idleMovie(); }

    // Current picture at the movie's own size, top-left at (x, y), times the colour.
    void draw(float x, float y) const;

    // Current frame: width x height x 3 bytes, RGB, top row first, no row padding.
    // nullptr while no frame has arrived. Unchanged until the next idleMovie().
    const uint8_t* getPixels() const;

    bool isLoaded() const;
    bool isFrameNew() const;
    bool isPlaying() const;
    bool isPaused() const;
    // Frames the decoder has handed over since the movie was loaded (pulled or not).
    unsigned long long getFramesDecoded() const;
    float getWidth() const { return float(width); }
    float getHeight() const { return float(height); }

    // The movie's size in pixels, 0 and 0 when nothing is loaded.
    int width = 0;
    int height = 0;

    // The hidden GStreamer side, shared between copies.
    class Movie;

private:
    std::shared_ptr<Movie> movie;
    bool frameNew = false;
};
