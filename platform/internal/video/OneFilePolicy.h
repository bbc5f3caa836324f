// Keeps a movie's pipeline to the one local file it was given. Internal to the movie player.
#pragma once

#include <gst/gst.h>

// A "movie" may be a playlist or a reference that makes playbin open other files or
// network addresses. From now on, `playbin` refuses whatever would follow one, by its
// class and whatever the file is called, and its one source may read `file` (absolute)
// only. A refused element never sees a byte, and an application message named
// kOneFileRefused, with a "what" saying what was refused, goes on the bus at once.
// Also keeps playbin's queue of decoded frames short.
void applyOneFilePolicy(GstElement* playbin, const char* file);

extern const char* const kOneFileRefused;
