// Hand-overs between threads that pass through GLib, made visible to ThreadSanitizer.
//
// GLib hands work between threads on bare futexes (its queues, its thread pools, the
// signals and notifications GStreamer makes on its own threads), which ThreadSanitizer
// cannot see, so data written before such a hand-over and read after it looks like a
// race. Both sides call ofHandOver(): the writer after writing, the reader before reading,
// and again when done if another thread frees what it read. Every call is a
// read-modify-write of one shared atomic, so the tool sees the order.
#pragma once

void ofHandOver();

// A callback on another thread that reads what the loop thread made, and may be the last
// to use it before someone else frees it: a hand-over on the way in and on the way out.
struct ofHandOverScope {
    ofHandOverScope() { ofHandOver(); }
    ~ofHandOverScope() { ofHandOver(); }
    ofHandOverScope(const ofHandOverScope&) = delete;
    ofHandOverScope& operator=(const ofHandOverScope&) = delete;
};
