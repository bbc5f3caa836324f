// A knob for benchmarks that measure raw decoding speed; the program never turns it.
#pragma once

// With sync off, movies loaded afterwards decode as fast as they can instead of in step
// with the clock, and their sound goes to a silent sink. On by default.
void ofVideoPlayerSetClockSync(bool sync);
