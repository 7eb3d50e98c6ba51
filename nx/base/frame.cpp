// The last shown frame, one copy for every backend.
#include "base/frame.h"

#include <cstdlib>

NxFrame nx_frame;
std::mutex nx_frame_lock;

int nx_frame_open(int w, int h) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    nx_frame = NxFrame{(uint32_t *)calloc((size_t)w * h, 4), w, h, w * 4};
    return nx_frame.pixels ? 0 : -1;
}

void nx_frame_close() {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    free(nx_frame.pixels);
    nx_frame = NxFrame{};
}
