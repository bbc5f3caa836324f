// Frame and exit hooks of the kit's modules.
#include "utils/ofHooks.h"

#include <algorithm>
#include <vector>

namespace {
// Keeps frame and exit hooks in two lists, each built on first use, so hooks can be added even
// during static initialisation.
std::vector<ofHook>& frameHooks() { static std::vector<ofHook> hooks; return hooks; }
std::vector<ofHook>& exitHooks() { static std::vector<ofHook> hooks; return hooks; }

void addOnce(std::vector<ofHook>& hooks, ofHook hook) {
    if (std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}
}  // namespace

void ofAddFrameHook(ofHook hook) { addOnce(frameHooks(), hook); }
void ofAddExitHook(ofHook hook) { addOnce(exitHooks(), hook); }

void ofRunFrameHooks() {
    for (ofHook hook : frameHooks()) hook();
}

void ofRunExitHooks() {
    std::vector<ofHook> hooks;
    // Emptied before any hook runs: a second call repeats nothing, and a hook added meanwhile
    // cannot disturb the iteration.
    hooks.swap(exitHooks());
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}
