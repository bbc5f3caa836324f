// Work the run loop does for the kit's own modules: once per frame before the
// application's update, and once at exit before the process ends.
#pragma once

using ofHook = void (*)();

void ofAddFrameHook(ofHook hook);   // each hook is kept once
void ofAddExitHook(ofHook hook);
void ofRunFrameHooks();
void ofRunExitHooks();              // runs each exit hook once, newest first
