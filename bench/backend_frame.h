// What the window backends' benchmarks share: the frame the backend shows from and the waits
// of the service thread, run on the benchmark's own thread.
#pragma once

#include "base/backend.h"
#include "base/frame.h"
#include "base/queue.h"
#include "base/watch.h"

#include <cstddef>
#include <cstdint>

// The frame the backends show from: the layer's last shown frame, as the service thread has it.
inline uint32_t *fb;

// The frame, opened at w x h the first time, all of it set to c.
inline void frame_assign(int w, int h, uint32_t c) {
    if (!nx_frame.pixels) nx_frame_open(w, h);
    fb = nx_frame.pixels;
    for (size_t i = 0; i < (size_t)w * h; i++) fb[i] = c;
}

// Wait for the backend's sources as the service thread does, and drop what they queued.
inline int wait_sources(int ms) {
    int r = nx_watch_run(ms);
    nx_queue_reset();
    return r > 0;
}

inline void show_rect(const NxBackend &b, int x, int y, int w, int h) {
    NxRect r{x, y, w, h};
    b.show(&r, 1);
}
