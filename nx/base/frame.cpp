// The last shown frame, one copy for every backend.
#include "base/frame.h"

#include <atomic>
#include <cstdlib>

NxFrame nx_frame;
std::mutex nx_frame_lock;

int nx_frame_open(int w, int h) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    free(nx_frame.pixels);
    nx_frame = NxFrame{(uint32_t *)calloc((size_t)w * h, 4), w, h, w * 4};
    return nx_frame.pixels ? 0 : -1;
}

void nx_frame_close() {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    free(nx_frame.pixels);
    nx_frame = NxFrame{};
}

// Both halves in one word, so that a reader never sees the width of one size with the height
// of another.
static std::atomic<uint64_t> wanted;

void nx_frame_want(int w, int h) {
    if (w < 1 || h < 1 || w > NX_MAX_SCREEN || h > NX_MAX_SCREEN) w = h = 0;
    wanted.store((uint64_t)(uint32_t)w << 32 | (uint32_t)h);
}

void nx_frame_wanted(int *w, int *h) {
    uint64_t v = wanted.load();
    *w = (int)(v >> 32);
    *h = (int)(uint32_t)v;
}
