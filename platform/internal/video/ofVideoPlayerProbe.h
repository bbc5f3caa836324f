// A look inside a player, for the tests: the state its movie is in, and its bus.
#pragma once

#include "video/MovieState.h"

#include <gst/gst.h>

class ofVideoPlayer;

MovieState ofVideoPlayerState(const ofVideoPlayer& player);

// Posts `message` (taken) on the bus of the player's pipeline, as if the pipeline had said
// it; false when there is no pipeline.
bool ofVideoPlayerPost(const ofVideoPlayer& player, GstMessage* message);

// The player's pipeline (not held), or nullptr.
GstElement* ofVideoPlayerPipeline(const ofVideoPlayer& player);
