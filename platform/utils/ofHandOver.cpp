// The one place the kit tells ThreadSanitizer about hand-overs made through GLib.
#include "utils/ofHandOver.h"

#include <atomic>

namespace {
std::atomic<unsigned> gHandOvers{0};
}

void ofHandOver() { gHandOvers.fetch_add(1, std::memory_order_acq_rel); }
