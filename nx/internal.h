// What the layer's own files share: the screen, the object tables' lookups, where input goes,
// the event queue and damage, errors, the clock and whole-file reading.
// Nothing outside nx/ includes this.
#pragma once

#include "nx.h"

#include <pixman.h>

#include <cstddef>
#include <vector>

struct NxBackend;

// The one rectangle type of the layer: screen or output pixels, empty when w or h is <= 0.
struct NxRect {
    int x, y, w, h;
};

// The largest screen or window side the layer takes.
constexpr int NX_MAX_SCREEN = 8192;

// A device node's path (/dev/dri/card0, /dev/input/event3).
constexpr int NX_PATH_LEN = 64;

// The screen: one 32-bit framebuffer (x8r8g8b8) of the root window's size.
extern pixman_image_t *nx_fb;
extern uint32_t *nx_fb_pixels;
extern int nx_fb_w, nx_fb_h, nx_fb_stride;   // stride in bytes

// The drawing target of one call: the window's visible rectangle on the screen, and its
// origin. Returns false (after queueing an error naming op) when wid does not exist, and
// false without an error when the window is not showing.
struct NxTarget {
    int ox, oy;      // window origin on the screen
    NxRect clip;     // visible part of the window, screen coordinates
};
bool nx_target(GR_WINDOW_ID wid, const char *op, NxTarget *t);

// A graphics context; nx_gc returns null (after queueing an error naming op) when gc does
// not exist.
struct NxGC {
    MWCOLORVAL fg, bg;
    bool usebg;
    GR_FONT_ID font;
};
NxGC *nx_gc(GR_GC_ID gc, const char *op);

// Handles: one counter for every kind of object, so no handle is ever issued twice.
GR_ID nx_new_id();

// Intersect a with b; false when nothing is left.
bool nx_clip(NxRect *a, const NxRect &b);
// Smallest rectangle holding both (an empty one holds nothing).
NxRect nx_rect_union(const NxRect &a, const NxRect &b);

// Fill a screen rectangle (already clipped) with a colour.
void nx_fill(const NxRect &r, MWCOLORVAL c);

// Pixman colour of an MWCOLORVAL.
pixman_color_t nx_pixman_color(MWCOLORVAL c);

// Mark a screen rectangle as changed; it is shown at the next GrFlush or event wait.
void nx_damage(const NxRect &r);

// Report an error: to the handler if one is set, else as an error event.
void nx_error(const char *op, GR_ERROR code, GR_ID id);

// True when the connection is open (every call but GrOpen needs it).
bool nx_connected();

// The backend showing the screen; null while not connected.
extern const NxBackend *nx_backend;

// The windows that input goes to (0: none): a key to its grab, else to the focus window; a
// close request to the focus window. Only a window that selected the event gets it.
GR_WINDOW_ID nx_key_window(MWKEY key, GR_EVENT_TYPE type);
GR_WINDOW_ID nx_close_window();

// The event queue: add to its end; empty it (and what is waiting to be shown) at GrOpen and
// GrClose.
void nx_queue_event(const GR_EVENT &ev);
void nx_events_reset();

// Milliseconds of the monotonic clock: for time-outs, never for the time of day.
long nx_now_ms();

// A whole regular file of 1 to max bytes into *out. Never waits on a named pipe or a device;
// a file that shrinks while it is read gives what it still holds. False when there is no
// such file or it cannot be read.
bool nx_read_file(const char *path, size_t max, std::vector<unsigned char> *out);

// Font and picture subsystems: live counts, and teardown at GrClose.
int nx_fonts_live();
void nx_fonts_close();
int nx_pictures_live();
void nx_pictures_close();
