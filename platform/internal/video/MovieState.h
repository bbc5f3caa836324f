// Where a movie is in its life. Internal to the movie player; the tests read it too.
#pragma once

// The pipeline's state follows from the movie's: PLAYING while playing or looping, READY
// while parked, PAUSED otherwise, and none once broken, abandoned or closed.
enum class MovieState {
    closed,     // no movie: before a load, after close(), or after a load that failed (its file watched)
    loading,    // on its way up to PAUSED for its first frame (a parked movie asked to play)
    prerolled,  // PAUSED on its first frame, never asked to play
    playing,    // playing, or asked to (PLAYING is asked for at the next pump)
    looping,    // the stream ended; the next round starts with a flushing seek at the next pump
    paused,     // PAUSED after play()
    parked,     // READY: paused before it ever played, its first frame kept
    broken,     // playback stopped on an error: the pipeline was let go, the last frame stays
    abandoned,  // a change of state did not end in time: the pipeline was let go, the last frame stays
};

const char* movieStateName(MovieState state);
