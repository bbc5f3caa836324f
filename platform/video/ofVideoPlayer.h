// Movie player on GStreamer. Decoding and sound run on GStreamer's threads; the loop
// thread brings the newest frame into the picture with idleMovie().
//
// Every call, and the copy and assignment, belongs to the thread that runs the loop
// (debug and sanitizer builds check it). Which of GStreamer's threads does what is
// written down with the pipeline (internal/video/MoviePipeline.h).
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
    //
    // A file that fails to load, or changes while it plays (the movie then stops with one
    // line and keeps its last frame), is watched, off the loop thread: once a new version
    // has stayed the same for a second, it is loaded in place, without holding the loop,
    // with one line, and plays or shows its first frame paused, as the player was last
    // asked to. A version that fails too is said once, and tried again only when the file
    // changes again.
    bool loadMovie(const std::string& name);

    // From the start, with sound, at normal speed, looping. A second call changes nothing.
    // A movie whose container cannot seek back to its start plays once and says so. A
    // movie that plays silently for want of a sound server or device gets its sound back
    // by itself, at its next loop point, once one answers.
    void play();
    void setPaused(bool paused);
    // Stops and releases the movie. Never holds the loop for long: a pipeline that does
    // not stop in time is left to stop in the background, with a warning.
    void close();

    // Brings the newest decoded frame, if any, into the picture and the pixel buffer.
    void idleMovie();

    // Current picture at the movie's own size, top-left at (x, y), times the colour. Only
    // the part inside the window is uploaded, when it is drawn.
    void draw(float x, float y) const;

    // Current frame: width x height x 3 bytes, RGB, upright, top row first, no row
    // padding. nullptr while no frame has arrived. The pointer and the bytes stay as
    // they are until the next idleMovie() or close() on this movie, whatever happens to
    // its pipeline meanwhile (a stop on an error, a pipeline let go in the background):
    // the last frame is what such a movie shows. A stream that changes size midway is
    // scaled back to width x height.
    const uint8_t* getPixels() const;

    // A movie is loaded from its load until close(), unless its pipeline had to be let go.
    bool isLoaded() const;
    bool isFrameNew() const;
    // Playing, or asked to, and not stopped by an error.
    bool isPlaying() const;
    // Frames the decoder has handed over since the movie was loaded (pulled or not).
    unsigned long long getFramesDecoded() const;
    float getWidth() const { return float(width); }
    float getHeight() const { return float(height); }

    // The movie's size in pixels as shown (a movie recorded turned is upright: a portrait
    // phone movie stored as 1280 x 720 is 720 x 1280), 0 and 0 when nothing is loaded. A
    // new version of the file brings its own size, at the idleMovie() that brings its
    // first frame.
    int width = 0;
    int height = 0;

    // The hidden GStreamer side, shared between copies.
    class Movie;

private:
    friend struct ofVideoPlayerInside;  // the tests' look inside

    std::shared_ptr<Movie> movie;
    bool frameNew = false;
    bool playTold = false;  // play() on this empty player has been said once
};
