// Placeholder until the GStreamer player lands.
#include "ofVideoPlayer.h"
class ofVideoPlayer::Movie {};
ofVideoPlayer::ofVideoPlayer() = default;
ofVideoPlayer::~ofVideoPlayer() = default;
ofVideoPlayer::ofVideoPlayer(const ofVideoPlayer&) = default;
ofVideoPlayer& ofVideoPlayer::operator=(const ofVideoPlayer&) = default;
bool ofVideoPlayer::loadMovie(const std::string&) { return false; }
void ofVideoPlayer::play() {}
void ofVideoPlayer::stop() {}
void ofVideoPlayer::setPaused(bool) {}
void ofVideoPlayer::close() {}
void ofVideoPlayer::idleMovie() {}
void ofVideoPlayer::draw(float, float) const {}
const uint8_t* ofVideoPlayer::getPixels() const { return nullptr; }
bool ofVideoPlayer::isLoaded() const { return false; }
bool ofVideoPlayer::isFrameNew() const { return false; }
bool ofVideoPlayer::isPlaying() const { return false; }
bool ofVideoPlayer::isPaused() const { return false; }
