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
// The same, the caller holding nx_frame_lock: made again at a new size, the frame is drawn at it
// before the lock is let go, so that a backend never reads it black or half drawn.
int nx_frame_open_held(int w, int h);
void nx_frame_close();

// The size the screen is shown at, in device pixels, as the backend asks for it: at its open,
// and again whenever that changes (a new output scale, a window of another size). An output
// that shows the screen larger than itself asks for the larger size, and the screen is drawn
// at it; then the backend shows the frame one for one. 0 x 0: the screen's own size. Asked
// by the service thread (a remake the menu's thread holds up is tried again by a timer of its
// watch table), or by any thread while no remake is hooked (nx_frame_remake_with).
void nx_frame_want(int w, int h);
// Asked for in the service thread while the connection is open, the frame is made at the new
// size at once, the screen drawn at it again (remake, set by the layer's front: 1 when it made
// it, 0 when there was nothing to make, -1 while it cannot be done now: then it is tried again
// in a moment, and once made the backend shows all of the frame through show_all, set by the
// service thread).
constexpr int NX_FRAME_REMAKE_RETRY_MS = 2;
void nx_frame_remake_with(int (*remake)());
// A pair was offered (below) that the frame is not in yet: the screen is made again, at the
// size it has too.
bool nx_frame_remake_waits();
void nx_frame_show_with(void (*show_all)());
// The size last asked for, in *w, *h (0 x 0 when none was).
void nx_frame_wanted(int *w, int *h);
// A backend whose display server reads our memory itself (X11's MIT-SHM) offers that memory
// at its open, so that the frame is made in it and is shown without a copy: w x h pixels of
// x8r8g8b8, zeroed. The backend takes it back at its close (nx_frame_withdraw), before the
// frame closes; the frame then never frees it.
void nx_frame_offer(uint32_t *pixels, int w, int h, int stride);
void nx_frame_withdraw(const uint32_t *pixels);
// A backend whose frame is the memory its display reads (a pair below) or that reads the frame
// only to copy a showing's rectangles out (fbdev, headless) says so at its open: the screen is
// then drawn into the frame itself, with no framebuffer beside it, and a showing gives what was
// drawn without comparing it with the last one. A showing is drawn under nx_frame_lock, so
// what the backend reads on its own account (a buffer given back, the console's return) is a
// whole showing. Cleared at the frame's close, or by the backend when its open fails.
void nx_frame_draw_into(bool on);
bool nx_frame_drawn_into();

// A backend whose display reads one of two buffers of its own while the other may be drawn
// (a Wayland window's wl_shm buffers, the box's two scan-out buffers) offers both, at its open
// and with each new size, before it asks for the size (nx_frame_want, which makes the frame
// in them even at the size it has): each is w x h pixels of x8r8g8b8 at stride, black. The
// frame is then one of them, drawn into (nx_frame_draw_into), and after a showing of it went
// to the display the screen is drawn into the other (nx_frame_turn): the frame is the buffer
// the display does not read, so there is no screen-sized memory beside the two. The frame
// never frees them; the backend frees a buffer once nx_frame_let_go lets it (withdrawing
// at its close, nx_frame_withdraw, before the frame closes).
void nx_frame_offer_pair(uint32_t *a, uint32_t *b, int w, int h, int stride);
// Whether the frame is in this buffer or still reads it (the screen made again at a new size
// reads the last one). Any thread.
bool nx_frame_uses(const uint32_t *pixels);
// The buffer withdrawn unless the frame uses it, in one hold of the lock (the menu's thread
// may turn into a buffer between a look and a withdrawal): true when it may be freed. Any
// thread.
bool nx_frame_let_go(const uint32_t *pixels);
// The frame is one of a pair: its memory stays the backend's, and readable, until the next
// open and nx_frame_settled after it.
bool nx_frame_paired();
// The remake has read the last frame: a buffer of the pair before it may go.
void nx_frame_settled();
// The backend, holding nx_frame_lock: a buffer of the pair (offered or the frame's) goes to the
// display, which holds it (reads it) until it gives it back.
void nx_frame_held(const uint32_t *pixels);
void nx_frame_released(const uint32_t *pixels);
// The menu's thread, holding nx_frame_lock (in hold), before it draws: where the display holds
// the buffer the frame is, the frame moves to the other one, once the display gave that back,
// and that is first brought up to date with the rectangles it lags behind, copied from the
// first (only what changed since it was the frame; all of it after a new size). The wait is
// NX_FRAME_TURN_WAIT_MS at most, nx_frame_lock let go meanwhile: a display that holds both
// longer (a hidden window) has the screen drawn where it is, and is not waited for again until
// it gives one back. True when the frame moved: the drawing target follows it.
constexpr int NX_FRAME_TURN_WAIT_MS = 40;   // over a frame of a 50 Hz TV: a page flip's end
bool nx_frame_turn(std::unique_lock<std::mutex> &hold);
// Holding nx_frame_lock: a showing drew r (frame pixels) into the frame; the other buffer of
// the pair lags behind by it.
void nx_frame_changed(const NxRect &r);
// Bring the other buffer of the pair up to date now, where the display does not hold it, so
// that the next turn copies nothing. Takes nx_frame_lock; the caller makes sure the menu's
// thread does not draw meanwhile (api/objects.cpp's hook, through nx_frame_prime_soon).
void nx_frame_prime();
// The service thread, after a showing or a buffer given back: the other buffer brought up to
// date at once where the menu's thread is not drawing, else tried again in a moment (its next
// turn does it where that comes first).
void nx_frame_prime_with(bool (*prime)());
void nx_frame_prime_soon();
// Tests: screen-sized buffers the frame holds (the pair, or its own memory) and the pixels
// that turns and primes copied so far.
int nx_frame_buffers();
long nx_frame_copied();
