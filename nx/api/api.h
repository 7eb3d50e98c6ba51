// The operations' front: the connection, the handle tables (windows, graphics contexts, fonts,
// pictures), where input goes, errors, and the event wait. The menu's thread alone uses it.
#pragma once

#include "base/base.h"
#include "draw/draw.h"

#include <mutex>

// The drawing target of wid (draw/draw.h). Returns false (after queueing an error naming op)
// when wid does not exist, and false without an error when the window is not showing.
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

// Report an error: to the handler if one is set, else as an error event.
void nx_error(const char *op, GR_ERROR code, GR_ID id);

// The drawing state (draw/: the framebuffer, the showing's lists, fonts, pictures) is the
// menu thread's but for one use: when the backend asks for another shown size while the menu's
// thread is in no call (blocked in a script or a sleep), the service thread makes the screen
// again at that size itself. Every call that touches that state holds this lock.
extern std::recursive_mutex nx_draw_lock;
using NxDrawHold = std::lock_guard<std::recursive_mutex>;

// The backend asked for another shown size (base/frame.h): the screen made again at it, what
// it shows drawn again at the new size, and shown. The application sees nothing of it (no
// exposure). False when there was no memory for it (then the connection goes on at the old
// size). The menu's thread calls it before each showing; the service thread at the request.
bool nx_reshown();

// True when the connection is open (every call but GrOpen needs it).
bool nx_connected();

// The windows that input goes to (0: none): a key to its grab, else to the focus window; a
// close request to the focus window. Only a window that selected the event gets it.
GR_WINDOW_ID nx_key_window(MWKEY key, GR_EVENT_TYPE type);
GR_WINDOW_ID nx_close_window();

// The font and picture handles: live counts, and teardown at GrClose.
int nx_fonts_live();
void nx_fonts_close();
int nx_pictures_live();
void nx_pictures_close();
// The decode a picture's last draw made: the M of M/8, the size in *w, *h; 0 when none.
int nx_picture_decode(GR_IMAGE_ID image, int *w, int *h);
