// The movie player's debug category in GStreamer's log.
#include "video/MovieLog.h"

GST_DEBUG_CATEGORY(movieLog);

void initialiseMovieLog() { GST_DEBUG_CATEGORY_INIT(movieLog, "ofvideoplayer", 0, "the movie player"); }
