// The last shown frame: the screen as it was last handed to the display, kept once for every
// backend. A backend shows from it, and shows it again whenever it must (a new window size, an
// exposure, the console back, a display plugged in). Written by the menu's thread at a flush
// (draw/present.cpp), or drawn into by it where the backend lets it (nx_frame_draw_into), read
// by the service thread; both under nx_frame_lock.
#pragma once

#include "base/base.h"

#include <cstdint>
#include <mutex>

struct NxFrame {
    uint32_t *pixels;   // x8r8g8b8; null while the connection is closed
    int w, h;           // the size it is shown at (device pixels), which the screen is drawn at
    int stride;         // bytes
};
extern NxFrame nx_frame;
extern std::mutex nx_frame_lock;

// Made at GrOpen (0, or -1 without memory), freed at GrClose; made again at a new shown size.
int nx_frame_open(int w, int h);
void nx_frame_close();

// The size the screen is shown at, in device pixels, as the backend asks for it: at its open,
// and again whenever that changes (a new output scale, a window of another size). An output
// that shows the screen larger than itself asks for the larger size, and the screen is drawn
// at it; then the backend shows the frame one for one. 0 x 0: the screen's own size. Any
// thread may ask.
void nx_frame_want(int w, int h);
// Asked for in the service thread while the connection is open, the frame is made at the new
// size at once, the screen drawn at it again (remake, set by the layer's front: 1 when it made
// it, 0 when there was nothing to make, -1 while it cannot be done now: then it is tried again
// in a moment, and once made the backend shows all of the frame through show_all, set by the
// service thread).
constexpr int NX_FRAME_REMAKE_RETRY_MS = 2;
void nx_frame_remake_with(int (*remake)());
void nx_frame_show_with(void (*show_all)());
// The size last asked for, in *w, *h (0 x 0 when none was).
void nx_frame_wanted(int *w, int *h);
// A backend whose display server reads our memory itself (X11's MIT-SHM) offers that memory
// at its open, so that the frame is made in it and is shown without a copy: w x h pixels of
// x8r8g8b8, zeroed. The backend takes it back at its close (nx_frame_withdraw), before the
// frame closes; the frame then never frees it.
void nx_frame_offer(uint32_t *pixels, int w, int h, int stride);
void nx_frame_withdraw(const uint32_t *pixels);
// A backend that reads the frame only to copy a showing's rectangles out into buffers of its
// own (the box's scan-out buffers, a Wayland window's) says so at its open: the screen is then
// drawn into the frame itself, with no framebuffer beside it, and a showing gives what was
// drawn without comparing it with the last one. A showing is drawn under nx_frame_lock, so
// what the backend reads on its own account (a buffer given back, the console's return) is a
// whole showing. Cleared at the frame's close, or by the backend when its open fails.
void nx_frame_draw_into(bool on);
bool nx_frame_drawn_into();
