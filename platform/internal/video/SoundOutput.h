// The movies' sound output: which audio sink a new pipeline gets, and what a sound
// failure looks like. Internal to the movie player; every call belongs to the loop thread.
#pragma once

#include <gst/gst.h>

// The audio sink for a new pipeline (floating, or nullptr when none can be made). With
// clockSync, the system's sound when a PulseAudio-protocol server or else an ALSA device
// answers a check made for this load, else a silent sink that keeps the clock; with
// clockSync off, a silent sink that does not wait for it, and no check.
//
// The check runs on a thread of its own and is waited for briefly (a quarter of a second
// at most); while a check is still waiting for a server that does not answer, loads do not
// wait for it at all and get no new one. Says in one line when sound is missing at the
// start, when the server stops answering and when sound is back, once for each change.
GstElement* makeAudioSink(bool clockSync);

// A silent sink, keeping the clock or not, as a pipeline rebuilt without sound needs.
GstElement* makeSilentAudioSink(bool clockSync);
bool isSilentAudioSink(GstElement* sink);

// How many times a check has found sound again after finding none; a movie built now plays
// silently for want of sound until this count passes what it was then.
unsigned soundReturns();

// What the last check found is no longer to be trusted (a sink could not use it): the next
// check that finds sound counts as a return.
void forgetSound();

// For a movie that plays silently for want of sound, called as it is pumped: starts a check
// now and then (on a thread of its own, every few seconds at most, none while one still
// waits for its answer), and is true once a check has found sound since `seen`, which it
// then brings up to date. Says "sound is back" once for every movie that gets it back.
bool soundIsBack(unsigned& seen);

// True when an ERROR message comes from the audio sink or an element inside it: the sound
// server died ("pa_stream_writable_size() failed: Connection terminated") or the device
// went away. The movie can go on without sound.
bool isSoundFailure(GstMessage* error);

// Says, in one line with the error's text, that the sound was lost and movies play
// silently; said once until sound is back, however many movies lose it.
void reportSoundLost(GstMessage* error);

// True when the pipeline (a playbin) plays into a real audio sink and sound does not answer
// now (a check like a load's, waited for as briefly). Such a sink waits for its server on
// the way down, and the pipeline's stop with it: better left to stop in the background.
bool stopWaitsForSound(GstElement* pipeline);
