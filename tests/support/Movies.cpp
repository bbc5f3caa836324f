// Movies through ffmpeg, and where the fixture movies are.
#include "Movies.h"

#include <cstdio>
#include <cstdlib>

namespace corvane_test {

std::string fixtureMovie(const std::string& name) {
    const char* dir = std::getenv("CORVANE_MOVIE_DIR");
    // An unset or empty variable falls back to the macro of the same name, a path fixed at build
    // time.
    return std::string(dir && *dir ? dir : CORVANE_MOVIE_DIR) + "/" + name;
}

bool makeSolidMovie(const std::string& path, Colour colour, int w, int h, double seconds, bool withSound) {
    char hex[16];
    // Two hex digits a channel, so each must be from 0 to 255: (255, 128, 0) becomes 0xff8000.
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02x", colour.r, colour.g, colour.b);
    std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::string duration = std::to_string(seconds);
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" + std::string(hex) + ":s=" + size +
                          ":r=30:d=" + duration;
    // The tone is a second input, so it has to come before the output options; -shortest ends the
    // movie with the shorter of the two streams.
    if (withSound) command += " -f lavfi -i sine=frequency=440:duration=" + duration + " -c:a aac -shortest";
    // 4:4:4 at qp 0 keeps solid colours exact after decoding.
    command += " -c:v libx264 -qp 0 -pix_fmt yuv444p -f mov '" + path + "'";
    return std::system(command.c_str()) == 0;
}

bool makeFirstFrameMovie(const std::string& path, Colour first, Colour rest, int w, int h, double seconds) {
    // N counts frames from 0, so with 255 and 0 the text 'if(eq(N,0),255,0)' gives 255 on the
    // first frame and 0 after it. The single quotes keep ffmpeg from reading the commas as the
    // start of another filter.
    auto channel = [](int a, int b) { return "'if(eq(N,0)," + std::to_string(a) + "," + std::to_string(b) + ")'"; };
    // The black source only sets size, rate and length, as geq replaces every pixel. At 30 frames
    // a second the first colour lasts a thirtieth of a second.
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=black:s=" + std::to_string(w) + "x" +
                          std::to_string(h) + ":r=30:d=" + std::to_string(seconds) +
                          " -vf \"format=rgb24,geq=r=" + channel(first.r, rest.r) + ":g=" + channel(first.g, rest.g) +
                          ":b=" + channel(first.b, rest.b) + "\" -c:v libx264 -qp 0 -pix_fmt yuv444p -f mov '" + path +
                          "'";
    return std::system(command.c_str()) == 0;
}

}  // namespace corvane_test
