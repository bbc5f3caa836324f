// Rounds of a looping movie joined end to start on the clock. Internal to the movie player.
#pragma once

#include <gst/gst.h>

// From now on, each segment that follows the one before it on `pad` without a flush (the
// next round of a segment loop) starts on the clock where that one stopped. The demuxer
// counts the round's time only up to the start of its last frame, so without this the next
// round's first frame falls due together with that last frame, which is then never seen,
// and the sound of the two rounds overlaps by as much. Sink pads of the video and audio
// sinks: both streams move alike and stay together.
void joinRoundsAt(GstPad* pad);

// Whether the element splits a container into its streams (its class names it a demuxer).
bool isDemuxer(GstElement* element);

// From now on the end of each round (the demuxer's SEGMENT_DONE event) stops at the
// demuxers of `playbin`: a decoder that sees it drains, and starts the next round cold,
// its threads holding back the first frames until they are full again. At 4K that is a
// freeze of several frames at every loop point. The bus still hears of the round's end.
void keepDecodersWarmAcrossRounds(GstElement* playbin);
