// The movies' sound output. Internal to the movie player.
#pragma once

#include <gst/gst.h>

// The audio sink for a new pipeline (floating, or nullptr when none can be made): the
// system's sound when a device answers, else a silent sink that keeps the clock (with
// clockSync off, one that does not wait for it).
GstElement* makeAudioSink(bool clockSync);
