// Knobs for benchmarks and tests; the program never turns them.
#pragma once

// With sync off, movies loaded afterwards decode as fast as they can instead of in step
// with the clock, and their sound goes to a silent sink. On by default.
void ofVideoPlayerSetClockSync(bool sync);

// How long close() waits for a pipeline to stop before leaving it to a background
// thread (2000 ms by default).
void ofVideoPlayerSetStopBound(int milliseconds);

// While on, pipelines being stopped or parked wait before they change state, as stuck ones
// do: each close() and park then outlasts its bound (tests only).
void ofVideoPlayerHoldStops(bool hold);
