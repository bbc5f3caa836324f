// How often a test repeats a step that hunts a rare timing. The plain build runs every
// round; a sanitizer build, where each step is many times slower and what is hunted is a
// memory error rather than a rare interleaving, runs a share of them (one knob:
// CORVANE_SANITIZER_ROUNDS_PERCENT).
#pragma once

#include <algorithm>

namespace corvane_test {

inline int rounds(int plain) {
#if defined(CORVANE_ROUNDS_PERCENT)
    return std::max(1, plain * CORVANE_ROUNDS_PERCENT / 100);
#else
    return plain;
#endif
}

}  // namespace corvane_test
