// Work the run loop does for the kit's own modules: once per frame before the
// application's update, and once at exit before the process ends.
//
// Single-threaded: hooks are added, and run, on the thread that runs the loop (the
// movie player adds its own on its first load there). The lists take no lock, so a
// hook must never be added from another thread.
#pragma once

using ofHook = void (*)();

void ofAddFrameHook(ofHook hook);   // each hook is kept once
void ofAddExitHook(ofHook hook);
void ofRunFrameHooks();
void ofRunExitHooks();              // runs each exit hook once, newest first
