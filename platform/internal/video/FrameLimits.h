// The size a movie's frames may have, and the memory they need. Internal to the movie
// player.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

// Why frames of w x h pixels are larger than a movie may have here, or "".
std::string frameSizeProblem(int64_t w, int64_t h);

// "not enough memory for a w x h movie" when a movie of frames that size would not fit now,
// beside what the movies playing have been promised, else ""; with no size (0 x 0), "not
// enough memory for a movie" when not even a movie of the smallest frames would.
std::string memoryProblem(int64_t w, int64_t h, bool deep);

// From now on a frame size never reaches a video decoder of `playbin`, nor its video sink
// through `videoIn`, when it is larger than a movie may have here or when the frames in
// flight at that size do not fit in what the process's address-space limit and the
// machine's available memory leave ("not enough memory for a w x h movie"). The size is
// refused as the decoder is told it, before it allocates or decodes anything, and an
// application message named kFramesRefused, with the "reason", goes on the bus at once.
// A stream that grows midway is checked again.
void limitFrames(GstElement* playbin, GstPad* videoIn);

// The pipeline has let its decoder and frames go (READY): what it was promised is withdrawn,
// and its next frames are checked, and promised, anew.
void forgetFramePromise(GstElement* playbin);

extern const char* const kFramesRefused;
