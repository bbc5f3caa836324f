// Movies for the tests: the fixture movies made at test time, and movies of plain colours
// made on the spot with ffmpeg.
#pragma once

#include "Colour.h"

#include <string>

namespace corvane_test {

// A movie made by tests/fixtures/make-movies.sh, from CORVANE_MOVIE_DIR in the environment
// or else the build tree's fixtures/movies.
std::string fixtureMovie(const std::string& name);

// Writes a QuickTime movie of one colour (H.264, lossless enough for colour checks), with a
// tone when withSound is set. Returns false if the encoder failed.
bool makeSolidMovie(const std::string& path, Colour colour, int w, int h, double seconds, bool withSound = false);

// The same with a first frame of its own colour, so a paused movie can be told from a playing one.
bool makeFirstFrameMovie(const std::string& path, Colour first, Colour rest, int w, int h, double seconds);

}  // namespace corvane_test
