// Whether the process has what another movie needs: threads, memory and file descriptors.
// Internal to the movie player; called from the loop thread when a load starts or fails.
#pragma once

#include <string>

// Why no further movie can be opened for want of file descriptors, or "". Checked before a
// pipeline is made: one made without them fails in every poll, flooding standard error.
std::string descriptorShortage();

// What the process has run out of, if anything: "cannot start a thread (...)" or "out of
// memory", else "". A load that failed for such a want fails in GStreamer's own words
// ("no decoder for H.264" when the decoder's library could not be mapped, or no first
// frame at all when its threads could not start); this names the real cause.
std::string resourceShortage();
