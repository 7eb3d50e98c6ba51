// The Wayland backend: one xdg-shell toplevel shown through wl_shm buffers, keys through
// wl_keyboard and xkbcommon. A configured size other than the screen's shows the screen drawn
// at the size it lands at in the window, between black bars.
#include "base/frame.h"
#include "base/keys.h"
#include "base/scale.h"
#include "desktop/desktop.h"

#include "xdg-shell-client-protocol.h"
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

constexpr const char *NX_WL_APP_ID = "zentravol-menu";
constexpr const char *NX_WL_BUFFER_NAME = "nx-window";
constexpr int NX_WL_CONFIGURE_WAIT_MS = 10000;   // for the compositor's first configure
constexpr int NX_WL_RELEASE_WAIT_MS = 100;       // for a buffer back before a commit is put off
constexpr int NX_WL_DAMAGE_RECTS = 16;           // per commit; more are merged into one
constexpr int NX_WL_INPUT_QUEUE = 64;
constexpr int NX_WL_MAX_SIZE = 8192;              // a larger configure is taken as this
constexpr int NX_WL_REPEAT_RATE = 25;            // keys a second until the seat says otherwise
constexpr int NX_WL_REPEAT_DELAY_MS = 600;
constexpr uint32_t NX_WL_COMPOSITOR_VERSION = 4;   // wl_surface.damage_buffer
constexpr uint32_t NX_WL_SEAT_VERSION = 5;         // wl_keyboard.repeat_info
constexpr uint32_t NX_WL_WM_BASE_VERSION = 1;

struct ShmBuffer {
    wl_buffer *buffer;
    void *map;
    size_t size;
    bool busy;   // the compositor holds it
};

static wl_display *dpy;
static wl_registry *registry;
static wl_compositor *compositor;
static uint32_t compositor_version;
static wl_shm *shm;
static xdg_wm_base *wm_base;
static wl_seat *seat;
static wl_keyboard *keyboard;
static wl_surface *surface;
static xdg_surface *xsurface;
static xdg_toplevel *toplevel;

static int scr_w, scr_h;            // the layer's screen
static int pending_w, pending_h;    // from the toplevel's last configure; 0: ours to choose
static int win_w, win_h;            // the buffers' size
static bool configured;
static bool ack_to_commit;          // a configure was acked and wants a commit
static bool attached;               // a buffer was ever committed

static ShmBuffer shm_bufs[NX_MAX_WINDOW_BUFFERS];
static NxBuffers bufs;
static const uint32_t *last_fb;
static int last_stride;
static NxRect damage[NX_WL_DAMAGE_RECTS];   // output rectangles changed since the last commit
static int ndamage;

static xkb_context *xkb;
static xkb_keymap *keymap;
static xkb_state *kstate;
static int repeat_rate = NX_WL_REPEAT_RATE, repeat_delay = NX_WL_REPEAT_DELAY_MS;
static bool repeating;
static uint32_t repeat_code;
static NxInput repeat_input;
static long repeat_at;

static NxInput inputs[NX_WL_INPUT_QUEUE];
static int in_head, in_count;

static void push_input(const NxInput &in) {
    if (in_count == NX_WL_INPUT_QUEUE) return;   // a reader this far behind loses keys
    inputs[(in_head + in_count) % NX_WL_INPUT_QUEUE] = in;
    in_count++;
}

static bool pop_input(NxInput *in) {
    if (in_count == 0) return false;
    *in = inputs[in_head];
    in_head = (in_head + 1) % NX_WL_INPUT_QUEUE;
    in_count--;
    return true;
}

// The compositor went away or refused us: as with a lost X server, the program ends.
[[noreturn]] static void lost() {
    int e = wl_display_get_error(dpy);
    if (e == EPROTO) {
        const wl_interface *iface = nullptr;
        uint32_t id = 0;
        uint32_t code = wl_display_get_protocol_error(dpy, &iface, &id);
        fprintf(stderr, "nx: wayland: the compositor reported error %u on %s %u\n", code,
                iface ? iface->name : "an object", id);
    } else {
        fprintf(stderr, "nx: wayland: lost the connection to the compositor: %s\n",
                strerror(e ? e : EPIPE));
    }
    exit(1);
}

// Send what is queued; a full socket is waited on. False when the connection failed.
static bool send_requests() {
    while (wl_display_flush(dpy) < 0) {
        if (errno != EAGAIN) return false;
        pollfd p{wl_display_get_fd(dpy), POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
    }
    return true;
}

// Wait at most ms for the compositor and handle what it sent. False when the connection failed.
static bool dispatch_wait(int ms) {
    if (!send_requests()) return false;
    while (wl_display_prepare_read(dpy) != 0) {
        if (wl_display_dispatch_pending(dpy) < 0) return false;
        ms = 0;   // something came in already: do not sleep on top of it
    }
    if (in_count > 0) ms = 0;
    pollfd p{wl_display_get_fd(dpy), POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r > 0) {
        if (wl_display_read_events(dpy) < 0) return false;
    } else {
        wl_display_cancel_read(dpy);
    }
    return wl_display_dispatch_pending(dpy) >= 0;
}

// ---------------------------------------------------------------- buffers

static void buffer_release(void *data, wl_buffer *) { ((ShmBuffer *)data)->busy = false; }
static const wl_buffer_listener buffer_listener = {buffer_release};

static bool add_buffer() {
    int i = bufs.count;
    if (i == NX_MAX_WINDOW_BUFFERS) return false;
    ShmBuffer &b = shm_bufs[i];
    int stride = win_w * 4;
    b.size = (size_t)stride * win_h;
    int fd = memfd_create(NX_WL_BUFFER_NAME, MFD_CLOEXEC);
    if (fd < 0) return false;
    if (ftruncate(fd, (off_t)b.size) != 0) {
        close(fd);
        return false;
    }
    b.map = mmap(nullptr, b.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (b.map == MAP_FAILED) {
        b.map = nullptr;
        close(fd);
        return false;
    }
    // The compositor keeps its own reference to the memory: neither the pool nor the
    // descriptor is needed once the buffer exists.
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, (int32_t)b.size);
    b.buffer = wl_shm_pool_create_buffer(pool, 0, win_w, win_h, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(b.buffer, &buffer_listener, &b);
    b.busy = false;
    // Drawn as a8r8g8b8 so that the unused byte is opaque: weston's screenshots take it for
    // alpha. The compositor is told XRGB8888 all the same.
    if (nx_scaler_init(&bufs.sc[i], PIXMAN_a8r8g8b8, b.map, win_w, win_h, stride, scr_w, scr_h,
                       NxInset{0, 0, 0, 0}) != 0) {
        wl_buffer_destroy(b.buffer);
        munmap(b.map, b.size);
        memset(&b, 0, sizeof b);
        return false;
    }
    // The screen is drawn at the size it lands at in the window, and copied one for one.
    nx_scaler_one_to_one(&bufs.sc[i]);
    nx_frame_want(bufs.sc[i].place.w, bufs.sc[i].place.h);
    bufs.behind[i] = bufs.sc[i].place;   // a new buffer holds none of the screen yet
    bufs.count++;
    return true;
}

// Buffers the compositor still holds may go: it keeps what it shows until the next commit.
static void free_buffers() {
    for (int i = 0; i < bufs.count; i++) {
        if (shm_bufs[i].buffer) wl_buffer_destroy(shm_bufs[i].buffer);
        if (shm_bufs[i].map) munmap(shm_bufs[i].map, shm_bufs[i].size);
    }
    memset(shm_bufs, 0, sizeof shm_bufs);
    nx_buffers_free(&bufs);
}

static void add_damage(const NxRect &r) {
    if (r.w <= 0 || r.h <= 0) return;
    if (ndamage == NX_WL_DAMAGE_RECTS) {
        NxRect all = damage[0];
        for (int i = 1; i < ndamage; i++) all = nx_rect_union(all, damage[i]);
        damage[0] = all;
        ndamage = 1;
    }
    damage[ndamage++] = r;
}

// Buffers of the configured size, two to start with: a third comes when the compositor
// holds both.
static bool make_buffers(int w, int h) {
    free_buffers();
    win_w = w;
    win_h = h;
    ndamage = 0;
    for (int i = 0; i < 2; i++)
        if (!add_buffer()) break;
    if (bufs.count == 0) return false;
    add_damage(NxRect{0, 0, w, h});   // the margins around a scaled screen too
    return true;
}

static int free_buffer() {
    for (int i = 0; i < bufs.count; i++)
        if (!shm_bufs[i].busy) return i;
    if (add_buffer()) return bufs.count - 1;
    return -1;
}

// Show what changed since the last commit in a buffer the compositor gave back. When it holds
// every buffer a while, or a key comes first, the commit waits for the next look at the
// connection.
static void commit() {
    if (!configured || !last_fb || bufs.count == 0) return;
    if (ndamage == 0) {
        if (ack_to_commit && attached) wl_surface_commit(surface);
        ack_to_commit = false;
        return;
    }
    int i = free_buffer();
    long end = nx_now_ms() + NX_WL_RELEASE_WAIT_MS;
    while (i < 0 && nx_now_ms() < end && in_count == 0) {
        if (!dispatch_wait((int)(end - nx_now_ms()))) lost();
        if (!configured || bufs.count == 0 || ndamage == 0) return;   // a configure came
        i = free_buffer();
    }
    if (i < 0) return;
    {
        // From the frame itself, once it has the size asked for with these buffers; till then
        // the window takes its new size black.
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        if (nx_frame.pixels && nx_frame.w == bufs.sc[0].scr_w && nx_frame.h == bufs.sc[0].scr_h)
            nx_buffers_update(&bufs, i, nx_frame.pixels, nx_frame.stride);
    }
    wl_surface_attach(surface, shm_bufs[i].buffer, 0, 0);
    for (int k = 0; k < ndamage; k++) {
        const NxRect &r = damage[k];
        if (compositor_version >= NX_WL_COMPOSITOR_VERSION)
            wl_surface_damage_buffer(surface, r.x, r.y, r.w, r.h);
        else
            wl_surface_damage(surface, r.x, r.y, r.w, r.h);   // scale 1: the same coordinates
    }
    wl_surface_commit(surface);
    shm_bufs[i].busy = true;
    nx_buffers_shown(&bufs, i);
    ndamage = 0;
    ack_to_commit = false;
    attached = true;
    if (!send_requests()) lost();
}

// ---------------------------------------------------------------- the window

static void wm_base_ping(void *, xdg_wm_base *base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
static const xdg_wm_base_listener wm_base_listener = {wm_base_ping};

static void toplevel_configure(void *, xdg_toplevel *, int32_t w, int32_t h, wl_array *) {
    pending_w = w;
    pending_h = h;
}
static void toplevel_close(void *, xdg_toplevel *) { push_input(NxInput{NX_INPUT_CLOSE, 0, 0}); }
static void toplevel_bounds(void *, xdg_toplevel *, int32_t, int32_t) {}
static void toplevel_capabilities(void *, xdg_toplevel *, wl_array *) {}
static const xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close,
                                                        toplevel_bounds, toplevel_capabilities};

// A size of 0 leaves it to us: the screen's own.
static void surface_configure(void *, xdg_surface *s, uint32_t serial) {
    xdg_surface_ack_configure(s, serial);
    int w = pending_w > 0 ? pending_w : scr_w, h = pending_h > 0 ? pending_h : scr_h;
    if (w > NX_WL_MAX_SIZE) w = NX_WL_MAX_SIZE;
    if (h > NX_WL_MAX_SIZE) h = NX_WL_MAX_SIZE;
    if (w != win_w || h != win_h || bufs.count == 0) {
        if (!make_buffers(w, h)) {
            fprintf(stderr, "nx: wayland: cannot make %dx%d buffers for the window\n", w, h);
            if (configured) exit(1);   // no way left to show anything
            return;
        }
    }
    configured = true;
    ack_to_commit = true;
}
static const xdg_surface_listener surface_listener = {surface_configure};

// ---------------------------------------------------------------- keys

static void stop_repeat() { repeating = false; }

static void keyboard_keymap(void *, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size) {
    stop_repeat();
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || !xkb) {
        close(fd);
        return;
    }
    void *text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) return;
    xkb_keymap *km = xkb_keymap_new_from_buffer(xkb, (const char *)text, strnlen((const char *)text, size),
                                                XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (!km) return;   // the previous keymap stays
    xkb_state *st = xkb_state_new(km);
    if (!st) {
        xkb_keymap_unref(km);
        return;
    }
    if (kstate) xkb_state_unref(kstate);
    if (keymap) xkb_keymap_unref(keymap);
    keymap = km;
    kstate = st;
}

static void keyboard_enter(void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *) {}
static void keyboard_leave(void *, wl_keyboard *, uint32_t, wl_surface *) { stop_repeat(); }

// wl_keyboard gives evdev codes; the keymap's are 8 higher, as in X.
static MWKEY translate_key(uint32_t code) {
    xkb_keysym_t sym = kstate ? xkb_state_key_get_one_sym(kstate, code + 8) : XKB_KEY_NoSymbol;
    return nx_key_from_xkb(sym, code);
}

static void keyboard_key(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t code,
                         uint32_t state) {
    bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    NxInput in{down ? NX_INPUT_KEY_DOWN : NX_INPUT_KEY_UP, translate_key(code), (uint16_t)code};
    push_input(in);
    if (down) {
        bool repeats = keymap ? xkb_keymap_key_repeats(keymap, code + 8) != 0 : true;
        if (repeats && repeat_rate > 0) {
            repeating = true;
            repeat_code = code;
            repeat_input = in;
            repeat_at = nx_now_ms() + repeat_delay;
        }
    } else if (repeating && code == repeat_code) {
        stop_repeat();
    }
}

static void keyboard_modifiers(void *, wl_keyboard *, uint32_t, uint32_t depressed,
                               uint32_t latched, uint32_t locked, uint32_t group) {
    if (kstate) xkb_state_update_mask(kstate, depressed, latched, locked, 0, 0, group);
}

static void keyboard_repeat_info(void *, wl_keyboard *, int32_t rate, int32_t delay) {
    repeat_rate = rate;
    repeat_delay = delay;
    if (rate <= 0) stop_repeat();
}

static const wl_keyboard_listener keyboard_listener = {keyboard_keymap,    keyboard_enter,
                                                       keyboard_leave,     keyboard_key,
                                                       keyboard_modifiers, keyboard_repeat_info};

static void drop_keyboard() {
    stop_repeat();
    if (!keyboard) return;
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(keyboard);
    else
        wl_keyboard_destroy(keyboard);
    keyboard = nullptr;
}

// A keyboard may come and go while the program runs (a remote's receiver plugged in).
static void seat_capabilities(void *, wl_seat *s, uint32_t caps) {
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard) {
        keyboard = wl_seat_get_keyboard(s);
        wl_keyboard_add_listener(keyboard, &keyboard_listener, nullptr);
    } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard) {
        drop_keyboard();
    }
}
static void seat_name(void *, wl_seat *, const char *) {}
static const wl_seat_listener seat_listener = {seat_capabilities, seat_name};

// ---------------------------------------------------------------- globals

static void registry_global(void *, wl_registry *r, uint32_t name, const char *iface,
                            uint32_t version) {
    if (strcmp(iface, wl_compositor_interface.name) == 0 && !compositor) {
        compositor_version = version < NX_WL_COMPOSITOR_VERSION ? version : NX_WL_COMPOSITOR_VERSION;
        compositor = (wl_compositor *)wl_registry_bind(r, name, &wl_compositor_interface,
                                                       compositor_version);
    } else if (strcmp(iface, wl_shm_interface.name) == 0 && !shm) {
        shm = (wl_shm *)wl_registry_bind(r, name, &wl_shm_interface, 1);
    } else if (strcmp(iface, xdg_wm_base_interface.name) == 0 && !wm_base) {
        wm_base = (xdg_wm_base *)wl_registry_bind(r, name, &xdg_wm_base_interface,
                                                  NX_WL_WM_BASE_VERSION);
        xdg_wm_base_add_listener(wm_base, &wm_base_listener, nullptr);
    } else if (strcmp(iface, wl_seat_interface.name) == 0 && !seat) {
        seat = (wl_seat *)wl_registry_bind(r, name, &wl_seat_interface,
                                           version < NX_WL_SEAT_VERSION ? version : NX_WL_SEAT_VERSION);
        wl_seat_add_listener(seat, &seat_listener, nullptr);
    }
}
static void registry_global_remove(void *, wl_registry *, uint32_t) {}
static const wl_registry_listener registry_listener = {registry_global, registry_global_remove};

// ---------------------------------------------------------------- the slots

// Destroy what p holds, if anything, and forget it.
template <typename T> static void drop(T *&p, void (*destroy)(T *)) {
    if (p) destroy(p);
    p = nullptr;
}

static void wl_close_all() {
    drop_keyboard();
    free_buffers();
    drop(toplevel, xdg_toplevel_destroy);
    drop(xsurface, xdg_surface_destroy);
    drop(surface, wl_surface_destroy);
    drop(seat, wl_seat_destroy);
    drop(wm_base, xdg_wm_base_destroy);
    drop(shm, wl_shm_destroy);
    drop(compositor, wl_compositor_destroy);
    drop(registry, wl_registry_destroy);
    drop(dpy, wl_display_disconnect);
    drop(kstate, xkb_state_unref);
    drop(keymap, xkb_keymap_unref);
    drop(xkb, xkb_context_unref);
    configured = ack_to_commit = attached = false;
    last_fb = nullptr;
    ndamage = 0;
    in_head = in_count = 0;
    win_w = win_h = pending_w = pending_h = 0;
    repeat_rate = NX_WL_REPEAT_RATE;
    repeat_delay = NX_WL_REPEAT_DELAY_MS;
}

static int fail(const char *why) {
    fprintf(stderr, "nx: wayland: %s\n", why);
    wl_close_all();
    return -1;
}

static int wl_open(int *w, int *h) {
    const char *name = getenv("WAYLAND_DISPLAY");
    dpy = wl_display_connect(nullptr);
    if (!dpy) {
        fprintf(stderr, "nx: wayland: cannot reach the compositor (%s): %s\n",
                name && *name ? name : "wayland-0", strerror(errno));
        return -1;
    }
    registry = wl_display_get_registry(dpy);
    wl_registry_add_listener(registry, &registry_listener, nullptr);
    if (wl_display_roundtrip(dpy) < 0) return fail("the compositor closed the connection");
    if (!compositor) return fail("the compositor offers no surfaces (wl_compositor)");
    if (!shm) return fail("the compositor takes no shared-memory buffers (wl_shm)");
    if (!wm_base) return fail("the compositor offers no windows (xdg_wm_base)");
    xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);   // without it keys go by their evdev code
    scr_w = *w;
    scr_h = *h;
    surface = wl_compositor_create_surface(compositor);
    xsurface = xdg_wm_base_get_xdg_surface(wm_base, surface);
    xdg_surface_add_listener(xsurface, &surface_listener, nullptr);
    toplevel = xdg_surface_get_toplevel(xsurface);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, nullptr);
    xdg_toplevel_set_title(toplevel, program_invocation_short_name);
    xdg_toplevel_set_app_id(toplevel, NX_WL_APP_ID);
    // The configure that follows gives the output's size; the screen is drawn at it.
    if (nx_fullscreen_asked()) xdg_toplevel_set_fullscreen(toplevel, nullptr);
    wl_surface_commit(surface);
    long end = nx_now_ms() + NX_WL_CONFIGURE_WAIT_MS;
    while (!configured) {
        long left = end - nx_now_ms();
        if (left <= 0) return fail("the compositor never configured the window");
        if (!dispatch_wait((int)left)) return fail("the compositor closed the connection");
        if (!configured && bufs.count == 0 && win_w > 0)
            return fail("cannot make buffers for the window");
    }
    return 0;
}

static void wl_present(const uint32_t *fb, int stride, int x, int y, int w, int h) {
    last_fb = fb;
    last_stride = stride;
    if (bufs.count > 0) add_damage(nx_buffers_changed(&bufs, NxRect{x, y, w, h}));
}

static void wl_flush() { commit(); }

static bool repeat_due(NxInput *in) {
    if (!repeating || nx_now_ms() < repeat_at) return false;
    *in = repeat_input;
    // After a long stall (a script ran) one repeat, not a burst.
    long interval = 1000 / repeat_rate > 0 ? 1000 / repeat_rate : 1;
    repeat_at = repeat_at + interval > nx_now_ms() ? repeat_at + interval : nx_now_ms() + interval;
    return true;
}

static int wl_next_input(NxInput *in, int timeout_ms) {
    long end = nx_now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        if (pop_input(in) || repeat_due(in)) return 1;
        commit();   // a configure, or a buffer given back, may have left one to make
        long now = nx_now_ms();
        long wait = end - now;
        if (repeating && repeat_at - now < wait) wait = repeat_at - now;
        if (wait < 0) wait = 0;
        if (!dispatch_wait((int)wait)) lost();
        if (in_count > 0) continue;
        if (repeat_due(in)) return 1;
        if (nx_now_ms() >= end) return 0;
    }
}

static void wl_close() { wl_close_all(); }

const NxBackend nx_backend_wayland = {"wayland", wl_open,  wl_present, wl_next_input,
                                      wl_close,  wl_flush};
