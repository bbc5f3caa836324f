// Changes of a pipeline's state that may block, made on stopping threads and waited for
// within a bound. Internal to the movie player; called from the loop thread.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <functional>
#include <string>

std::chrono::milliseconds stateChangeBound();
void setStateChangeBound(std::chrono::milliseconds bound);

// Takes `element` (the pipeline of the movie file `path`) to `state` on a worker thread,
// after the changes asked of it before, and waits at most `bound` (the stop bound unless
// the change is known to wait for something outside). Going down to READY or NULL joins
// the streaming threads, and a thread stuck in a read holds a lock that the change needs:
// the loop must not wait for it. False when the change was still going on at the bound,
// or waits behind one of the pipeline's that was: it goes on regardless, and the pipeline
// counts as stuck until its late changes have ended. When no worker can be started, says
// so once, and the change waits for one.
bool changeStateWithin(GstElement* element, GstState state, const std::string& path,
                       std::chrono::milliseconds bound = stateChangeBound());

// Does `work` to `element` (the pipeline of `path`) on its worker, after the changes asked of
// it before, and returns at once: for a change that may wait for something outside the
// process, such as a sound sink's server, which the loop must never wait for. Skipped once
// the element was asked to go down to NULL.
void changeLater(GstElement* element, const std::string& path, std::function<void(GstElement*)> work);

// Pipelines, of any file, with changes still going on after their bound; each counts once.
int pipelinesStillChanging();

// While on, workers wait before each change, as they would on a stuck pipeline (tests only).
void holdStateChanges(bool on);
