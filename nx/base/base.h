// What every folder of the layer shares at the bottom: the rectangle type, the sizes every part
// agrees on, the clock and whole-file reading. Nothing outside nx/ includes this.
#pragma once

#include "nx.h"

#include <cstddef>
#include <vector>

// The one rectangle type of the layer: screen or output pixels, empty when w or h is <= 0.
struct NxRect {
    int x, y, w, h;
};

// The largest screen or window side the layer takes.
constexpr int NX_MAX_SCREEN = 8192;

// A device node's path (/dev/dri/card0, /dev/input/event3).
constexpr int NX_PATH_LEN = 64;

// Intersect a with b; false when nothing is left.
bool nx_clip(NxRect *a, const NxRect &b);
// Smallest rectangle holding both (an empty one holds nothing).
NxRect nx_rect_union(const NxRect &a, const NxRect &b);

// Milliseconds of the monotonic clock: for time-outs, never for the time of day.
long nx_now_ms();
// How long the calling thread has waited for a processor while it could run, in ms since it
// started (the kernel's /proc/thread-self/schedstat): time others kept it from running. 0
// where the kernel does not say.
constexpr const char *NX_SCHEDSTAT = "/proc/thread-self/schedstat";
long nx_thread_waited_ms();

// A whole regular file of 1 to max bytes into *out. Never waits on a named pipe or a device;
// a file that shrinks while it is read gives what it still holds. False when there is no
// such file or it cannot be read.
bool nx_read_file(const char *path, size_t max, std::vector<unsigned char> *out);

// Whether bytes more of memory can still be had (an address-space limit, a full machine): for
// a library that does not survive a failed allocation, asked before it is called.
constexpr size_t NX_KEYMAP_ROOM = 8u << 20;       // reading a keymap takes about 2 MiB
constexpr size_t NX_FONTCONFIG_ROOM = 16u << 20;  // fontconfig's set-up and cache, and a match
bool nx_memory_to_spare(size_t bytes);
