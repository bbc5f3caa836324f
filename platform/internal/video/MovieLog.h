// The movie player's debug log, in GStreamer's own (GST_DEBUG=ofvideoplayer:5 shows the
// states; :6 the loop points too, :7 every frame handed over). Internal to the movie player.
#pragma once

#include <gst/gst.h>

GST_DEBUG_CATEGORY_EXTERN(movieLog);

// Makes the category; once, before any movie.
void initialiseMovieLog();
