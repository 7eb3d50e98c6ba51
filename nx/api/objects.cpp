// The connection, windows, graphics contexts, where input goes, and error reporting.
#include "api/api.h"
#include "base/frame.h"
#include "base/queue.h"
#include "server/server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// Keeps the tables of windows, graphics contexts and key grabs, and from them answers which handle
// exists, where a window lies on the screen and which window takes an input. GrOpen comes first:
// until it sets connected, the calls that make or look up objects do nothing and return zero, null
// or false. Draws get their place from nx_target, which goes up through the parents to add up
// offsets and narrow the clip. Mapping a window paints it and its mapped children and queues their
// exposures. Failures go through nx_error. The strings here are indexed by error code and take one
// int.
const char *nxErrorStrings[NX_ERROR_COUNT] = {
    "no error (%d)\n",
    "window %d does not exist\n",
    "graphics context %d does not exist\n",
    "font %d does not exist\n",
    "picture %d does not exist\n",
    "parent window %d does not exist\n",
    "window %d: bad size\n",
    "window %d is the root window\n",
    "not connected (%d)\n",
    "out of memory for %d\n",
    "bad argument for %d\n",
    "key %d cannot be grabbed\n",
    "too many objects (%d)\n",
    "bad flags for %d\n",
    "window %d is not mapped\n",
    "the output failed (%d)\n",
    "operation not supported on %d\n",
};

// The border lies outside w by h, so it takes no room from the drawing area. mapped speaks for
// this window alone: it shows only while its ancestors are mapped too.
struct NxWindow {
    GR_WINDOW_ID parent;
    int x, y, w, h;          // relative to the parent
    int border;
    MWCOLORVAL bg, bordercolor;
    bool mapped;
    GR_EVENT_MASK mask;
};

static std::map<GR_ID, NxWindow> windows;
static GR_WINDOW_ID focus = GR_ROOT_WINDOW_ID;
static std::map<GR_KEY, GR_WINDOW_ID> grabs;
static std::map<GR_ID, NxGC> gcs;
// Neither GrOpen nor GrClose resets this, so a handle kept from an earlier connection does not
// name an object of the next one.
static GR_ID next_id = GR_ROOT_WINDOW_ID + 1;
static bool connected;
static GR_FNCALLBACKEVENT error_handler = nullptr;
// Tells a handler never set (the default one prints) from one set to null (errors become events).
static bool error_handler_set;

GR_ID nx_new_id() { return next_id++; }
bool nx_connected() { return connected; }

static void default_error_handler(GR_EVENT *ev) {
    fprintf(stderr, "nx: %s: ", ev->error.name);
    // The code picks the format string, so one outside the table gets a general line instead of an
    // index past its end.
    if (ev->error.code >= 0 && ev->error.code < NX_ERROR_COUNT)
        fprintf(stderr, nxErrorStrings[ev->error.code], (int)ev->error.id);
    else
        fprintf(stderr, "error %d on %d\n", (int)ev->error.code, (int)ev->error.id);
}

// The handler runs inside the failing call, before that call returns. A long op is cut to fit the
// event's name field.
void nx_error(const char *op, GR_ERROR code, GR_ID id) {
    GR_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.error.type = GR_EVENT_TYPE_ERROR;
    snprintf(ev.error.name, sizeof ev.error.name, "%s", op);
    ev.error.code = code;
    ev.error.id = id;
    GR_FNCALLBACKEVENT fn = error_handler_set ? error_handler : default_error_handler;
    if (fn)
        fn(&ev);
    else
        nx_queue_event(ev);
}

// The first call returns the default handler, so passing the result back later restores the
// printing. The setting needs no connection and outlasts GrClose.
GR_FNCALLBACKEVENT GrSetErrorHandler(GR_FNCALLBACKEVENT fn) {
    GR_FNCALLBACKEVENT old = error_handler_set ? error_handler : default_error_handler;
    error_handler = fn;
    error_handler_set = true;
    return old;
}

static void expose_window(GR_WINDOW_ID wid);
static int remake_now();

// The framebuffer and the frame at dw x dh: two of them, or the frame alone drawn into where
// the backend lets it be (base/frame.h). held: the caller holds nx_frame_lock.
static int open_screen(int scr_w, int scr_h, int dw, int dh, bool held = false) {
    int (*open_frame)(int, int) = held ? nx_frame_open_held : nx_frame_open;
    if (!nx_frame_drawn_into())
        return nx_draw_open(scr_w, scr_h, dw, dh) == 0 && open_frame(dw, dh) == 0 ? 0 : -1;
    if (open_frame(dw, dh) != 0) return -1;
    return nx_draw_open(scr_w, scr_h, dw, dh, nx_frame.pixels, nx_frame.stride);
}

// The service thread, after a showing or a buffer given back: the frame's other buffer brought
// up to date while the menu's thread does not draw (base/frame.h), and the first time the
// picture reader made ready for the first key; false when the menu's thread draws.
static bool prime_now() {
    static bool warm;   // once the first showing is out: before any key
    std::unique_lock<std::recursive_mutex> hold(nx_draw_lock, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    nx_frame_prime();
    if (!warm) nx_pictures_warm();
    warm = true;
    return true;
}

int GrOpen() {
    NxDrawHold hold(nx_draw_lock);
    if (connected) return 0;
    int w, h, dw, dh;
    nx_frame_want(0, 0);
    // Emptied before the service thread starts: what it reads from its start on is the
    // program's (a key pressed while the menu loads its files).
    nx_queue_reset();
    if (nx_server_open(&w, &h) != 0) return -1;
    nx_frame_wanted(&dw, &dh);
    if (dw == 0) dw = w, dh = h;
    if (open_screen(w, h, dw, dh) != 0) {
        nx_server_close();
        nx_draw_close();
        nx_frame_close();
        return -1;
    }
    nx_present_reset();
    nx_showing_reset();
    connected = true;
    windows.clear();
    gcs.clear();
    grabs.clear();
    windows[GR_ROOT_WINDOW_ID] = NxWindow{0, 0, 0, w, h, 0, 0xFF000000u, 0, true, 0};
    focus = GR_ROOT_WINDOW_ID;
    nx_damage(NxRect{0, 0, dw, dh});
    nx_frame_remake_with(remake_now);
    nx_frame_prime_with(prime_now);
    return 0;
}

std::recursive_mutex nx_draw_lock;

// The screen made again at the size wanted: what was drawn so far filtered to it, then what
// the screen shows drawn again at that size (draw/showing.cpp), and the frame taken from it;
// what the application draws from now on is drawn at that size, the next showing whole. In
// the menu's thread the next showing shows all of it; in the service thread the backend shows
// the frame itself (it asked for the size). The caller holds nx_draw_lock.
static bool remake(bool in_service) {
    int dw, dh;
    nx_frame_wanted(&dw, &dh);
    if (dw == 0) dw = nx_scr_w, dh = nx_scr_h;
    if (!connected || (dw == nx_fb_w && dh == nx_fb_h && !nx_frame_remake_waits())) return true;
    int old_w = nx_fb_w, old_h = nx_fb_h, old_stride = nx_fb_stride;
    // What was drawn, to filter from: a buffer of the backend's pair stays readable until the
    // frame settles; the layer's own memory is copied before it goes.
    const uint32_t *old = nullptr;
    uint32_t *copy = nullptr;
    if (nx_frame_paired()) {
        old = nx_fb_pixels;
    } else if ((copy = (uint32_t *)malloc((size_t)old_stride * old_h))) {
        memcpy(copy, nx_fb_pixels, (size_t)old_stride * old_h);
        old = copy;
    }
    // The frame is made and drawn under its lock: the other thread's backend may read it at any
    // moment (a commit, a buffer given back, an exposure), and must never find it black or half
    // drawn.
    std::unique_lock<std::mutex> frame(nx_frame_lock);
    bool ok = open_screen(nx_scr_w, nx_scr_h, dw, dh, true) == 0;
    // Without memory for the new size the screen stays at the old one, with what it showed.
    if (!ok && open_screen(nx_scr_w, nx_scr_h, old_w, old_h, true) != 0) {
        fprintf(stderr, "nx: no memory for the screen at %dx%d\n", dw, dh);
        abort();
    }
    if (old) nx_draw_resampled(old, old_w, old_h, old_stride);
    nx_showing_anew();
    // The frame too, so that the backend shows it at once (the service thread answers a
    // configure or an exposure before the next showing) and never black.
    if (nx_frame.stride == nx_fb_stride && nx_frame.pixels != nx_fb_pixels)
        memcpy(nx_frame.pixels, nx_fb_pixels, (size_t)nx_fb_stride * nx_fb_h);
    frame.unlock();
    free(copy);
    nx_frame_settled();
    if (!ok || !in_service) {
        nx_present_reset();
        nx_damage(NxRect{0, 0, nx_fb_w, nx_fb_h});
    } else {
        nx_present_taken();
    }
    nx_showing_anew_rest();
    return ok;
}

bool nx_reshown() {
    NxDrawHold hold(nx_draw_lock);
    return remake(false);
}

// The service thread, at a backend's request for another size (base/frame.h): -1 while the
// menu's thread draws (it makes the screen again itself at its next showing, or this is asked
// again), 0 when the screen has that size already, 1 once made.
static int remake_now() {
    std::unique_lock<std::recursive_mutex> hold(nx_draw_lock, std::try_to_lock);
    if (!hold.owns_lock()) return -1;
    if (!connected) return 0;
    int dw, dh;
    nx_frame_wanted(&dw, &dh);
    if (dw == 0) dw = nx_scr_w, dh = nx_scr_h;
    if (dw == nx_fb_w && dh == nx_fb_h && !nx_frame_remake_waits()) return 0;
    remake(true);
    return 1;
}

void GrClose() {
    NxDrawHold hold(nx_draw_lock);
    if (!connected) return;
    nx_frame_remake_with(nullptr);
    nx_frame_prime_with(nullptr);
    nx_showing_reset();   // its lists' own fonts, and what waited to be drawn
    nx_fonts_close();
    nx_pictures_close();
    nx_server_close();
    nx_frame_close();
    nx_draw_close();
    windows.clear();
    gcs.clear();
    grabs.clear();
    nx_queue_reset();
    connected = false;
}

// The pointer stays good until that window is erased; adding other windows does not move it.
static NxWindow *find_window(GR_WINDOW_ID wid, const char *op) {
    auto it = windows.find(wid);
    if (it == windows.end()) {
        nx_error(op, GR_ERROR_BAD_WINDOW_ID, wid);
        return nullptr;
    }
    return &it->second;
}

// An unknown window has an empty mask and so takes no input; no error is reported.
static GR_EVENT_MASK window_mask(GR_WINDOW_ID wid) {
    auto it = windows.find(wid);
    return it == windows.end() ? 0 : it->second.mask;
}

// A grab decides alone: when its window did not select this event type the key is dropped, not
// passed on to the focus window.
GR_WINDOW_ID nx_key_window(MWKEY key, GR_EVENT_TYPE type) {
    auto g = grabs.find(key);
    GR_WINDOW_ID wid = g != grabs.end() ? g->second : focus;
    return window_mask(wid) & GR_EVENTMASK(type) ? wid : 0;
}

GR_WINDOW_ID nx_close_window() {
    return window_mask(focus) & GR_EVENT_MASK_CLOSE_REQ ? focus : 0;
}

// The window's place on the screen and the part of it that shows: clipped by every ancestor.
// False when it or an ancestor is unmapped.
static bool window_area(GR_WINDOW_ID wid, int *ox, int *oy, NxRect *clip) {
    // The index would add an empty window for an unknown wid, so callers make sure that it exists;
    // the parent is checked below before the recursion.
    const NxWindow &win = windows[wid];
    if (wid == GR_ROOT_WINDOW_ID) {
        *ox = *oy = 0;
        *clip = NxRect{0, 0, win.w, win.h};
        return true;
    }
    if (!win.mapped || !windows.count(win.parent)) return false;
    int px, py;
    NxRect pclip;
    if (!window_area(win.parent, &px, &py, &pclip)) return false;
    *ox = px + win.x;
    *oy = py + win.y;
    *clip = NxRect{*ox, *oy, win.w, win.h};
    // A 100x40 window at 150,20 in a root child at 100,50 sized 200x100 starts at 250,70. The
    // parent ends at x 299, so the clip is 50x40. An empty clip still returns true, and callers
    // test its size.
    nx_clip(clip, pclip);
    return true;
}

bool nx_target(GR_WINDOW_ID wid, const char *op, NxTarget *t) {
    if (!connected) return false;
    if (!find_window(wid, op)) return false;
    if (!window_area(wid, &t->ox, &t->oy, &t->clip)) return false;
    return t->clip.w > 0 && t->clip.h > 0;
}

GR_WINDOW_ID GrNewWindow(GR_WINDOW_ID parent, GR_COORD x, GR_COORD y, GR_SIZE width,
                         GR_SIZE height, GR_SIZE bordersize, GR_COLOR background,
                         GR_COLOR bordercolor) {
    if (!connected) return 0;
    if (!windows.count(parent)) {
        nx_error("GrNewWindow", GR_ERROR_BAD_PARENT, parent);
        return 0;
    }
    // The position is not limited, since clipping deals with a window off the screen. No handle
    // exists yet, so the error carries the parent's.
    if (width <= 0 || height <= 0 || width > NX_MAX_SCREEN || height > NX_MAX_SCREEN ||
        bordersize < 0 || bordersize > NX_MAX_SCREEN) {
        nx_error("GrNewWindow", GR_ERROR_BAD_SIZE, parent);
        return 0;
    }
    GR_ID id = nx_new_id();
    // It starts unmapped with no events selected: call GrSelectEvents before GrMapWindow, or the
    // first exposure is not queued.
    windows[id] = NxWindow{parent, x, y, width, height, bordersize, background, bordercolor,
                           false, 0};
    return id;
}

// Paint a mapped window: border, then background, and queue one exposure for all of it.
static void expose_window(GR_WINDOW_ID wid) {
    NxTarget t;
    // Under an unmapped ancestor nothing is painted or queued now; mapping that ancestor comes
    // back here through its children.
    if (!window_area(wid, &t.ox, &t.oy, &t.clip)) return;
    NxWindow &win = windows[wid];
    if (win.border > 0) {
        int px = t.ox - win.x, py = t.oy - win.y;   // the parent's origin
        NxRect pclip{px, py, 0, 0};
        if (win.parent == GR_ROOT_WINDOW_ID || window_area(win.parent, &px, &py, &pclip)) {
            if (win.parent == GR_ROOT_WINDOW_ID) pclip = NxRect{0, 0, nx_scr_w, nx_scr_h};
            // A 100x60 window at 50,40 with a border of 2 fills 104x64 from 48,38; the background
            // then covers the middle and leaves the edge.
            NxRect b{t.ox - win.border, t.oy - win.border, win.w + 2 * win.border,
                     win.h + 2 * win.border};
            if (nx_clip(&b, pclip)) nx_showing_fill(b, win.bordercolor);
        }
    }
    if (t.clip.w > 0 && t.clip.h > 0) nx_showing_fill(t.clip, win.bg);
    // The event covers the whole window in its own coordinates, even where it is clipped, and is
    // queued before those of its children.
    if (win.mask & GR_EVENT_MASK_EXPOSURE) {
        GR_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.exposure.type = GR_EVENT_TYPE_EXPOSURE;
        ev.exposure.wid = wid;
        ev.exposure.x = 0;
        ev.exposure.y = 0;
        ev.exposure.width = win.w;
        ev.exposure.height = win.h;
        nx_queue_event(ev);
    }
    // Children that were mapped before their parent show now too.
    for (auto &[cid, child] : windows)
        if (cid != GR_ROOT_WINDOW_ID && child.parent == wid && child.mapped) expose_window(cid);
}

void GrMapWindow(GR_WINDOW_ID wid) {
    NxDrawHold hold(nx_draw_lock);
    if (!connected) return;
    NxWindow *win = find_window(wid, "GrMapWindow");
    if (!win || win->mapped) return;
    win->mapped = true;
    expose_window(wid);
}

void GrDestroyWindow(GR_WINDOW_ID wid) {
    NxDrawHold hold(nx_draw_lock);
    if (!connected) return;
    if (wid == GR_ROOT_WINDOW_ID) {
        nx_error("GrDestroyWindow", GR_ERROR_ROOT_WINDOW, wid);
        return;
    }
    if (!find_window(wid, "GrDestroyWindow")) return;
    // Children go with their parent.
    for (auto it = windows.begin(); it != windows.end();) {
        if (it->first != GR_ROOT_WINDOW_ID && it->second.parent == wid) {
            GR_ID c = it->first;
            ++it;
            GrDestroyWindow(c);
        } else {
            ++it;
        }
    }
    windows.erase(wid);
    if (focus == wid) focus = GR_ROOT_WINDOW_ID;
    for (auto it = grabs.begin(); it != grabs.end();)
        it = it->second == wid ? grabs.erase(it) : std::next(it);
}

void GrSetFocus(GR_WINDOW_ID wid) {
    // The window may be unmapped or have selected no keys; the mask is tested when a key arrives.
    if (!connected || !find_window(wid, "GrSetFocus")) return;
    focus = wid;
}

void GrSelectEvents(GR_WINDOW_ID wid, GR_EVENT_MASK mask) {
    if (!connected) return;
    NxWindow *win = find_window(wid, "GrSelectEvents");
    // The new mask replaces the old one, so pass all wanted events together.
    if (win) win->mask = mask;
}

void GrGrabKey(GR_WINDOW_ID wid, GR_KEY key, GR_GRAB_TYPE type) {
    if (!connected || !find_window(wid, "GrGrabKey")) return;
    if (type != GR_GRAB_HOTKEY_EXCLUSIVE) {
        nx_error("GrGrabKey", GR_ERROR_UNSUPPORTED, wid);
        return;
    }
    auto it = grabs.find(key);
    // Grabbing again for the same window is allowed; a key held by another window is refused, and
    // the error's id is then the key.
    if (it != grabs.end() && it->second != wid) {
        nx_error("GrGrabKey", GR_ERROR_BAD_KEY, key);
        return;
    }
    grabs[key] = wid;
}

GR_GC_ID GrNewGC() {
    if (!connected) return 0;
    GR_ID id = nx_new_id();
    // White on black, the background not painted, and font 0, which draws in the default font.
    gcs[id] = NxGC{0xFFFFFFFFu, 0xFF000000u, false, 0};
    return id;
}

NxGC *nx_gc(GR_GC_ID gc, const char *op) {
    if (!connected) return nullptr;
    auto it = gcs.find(gc);
    if (it == gcs.end()) {
        nx_error(op, GR_ERROR_BAD_GC_ID, gc);
        return nullptr;
    }
    return &it->second;
}

void GrDestroyGC(GR_GC_ID gc) {
    if (nx_gc(gc, "GrDestroyGC")) gcs.erase(gc);
}

void GrSetGCForeground(GR_GC_ID gc, GR_COLOR fg) {
    if (NxGC *g = nx_gc(gc, "GrSetGCForeground")) g->fg = fg;
}

void GrSetGCBackground(GR_GC_ID gc, GR_COLOR bg) {
    if (NxGC *g = nx_gc(gc, "GrSetGCBackground")) g->bg = bg;
}

void GrSetGCUseBackground(GR_GC_ID gc, GR_BOOL flag) {
    if (NxGC *g = nx_gc(gc, "GrSetGCUseBackground")) g->usebg = flag != 0;
}
