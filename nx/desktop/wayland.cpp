// The Wayland backend: one xdg-shell toplevel shown through wl_shm buffers, keys through
// wl_keyboard and xkbcommon. A configured size other than the screen's shows the screen drawn
// at the size it lands at in the window, between black bars. The buffers are drawn at the
// output's own resolution, so that the compositor shows them one for one:
// - where the compositor tells the surface its scale in 120ths (wp_fractional_scale_v1, with
//   wp_viewporter), the buffers are the window's size times that scale, rounded, and the
//   viewport shows them at the window's size (buffer scale 1);
// - else, on an output of scale 2 or more (wl_output.scale, for the outputs the window is on),
//   the buffers are the window's size times that scale, told with wl_surface.set_buffer_scale.
//   A compositor that announces a fractional output scale this way as the next whole one
//   scales our buffers down itself.
#include "base/frame.h"
#include "base/keys.h"
#include "base/scale.h"
#include "base/queue.h"
#include "base/remote.h"
#include "base/watch.h"
#include "desktop/desktop.h"

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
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
constexpr int NX_WL_DAMAGE_RECTS = 16;           // per commit; more are merged into one
// At a new size the frame is made again at it in a moment (base/frame.h): the commit waits for
// it this long before it shows the last frame scaled into the new size instead.
constexpr int NX_WL_REMAKE_WAIT_MS = 50;
constexpr int NX_WL_MAX_SIZE = 8192;              // a larger configure is taken as this
constexpr uint32_t NX_WL_COMPOSITOR_VERSION = 4;   // wl_surface.damage_buffer
constexpr size_t NX_WL_KEYMAP_ROOM = 24u << 20;    // to compile the compositor's keymap text
constexpr uint32_t NX_WL_SEAT_VERSION = 5;         // wl_keyboard.repeat_info
constexpr uint32_t NX_WL_WM_BASE_VERSION = 1;
constexpr uint32_t NX_WL_OUTPUT_VERSION = 2;       // wl_output.scale and done
constexpr int NX_WL_OUTPUTS = 8;                   // outputs followed; more are taken as scale 1
constexpr int NX_WL_MAX_SCALE = 8;                 // a larger output scale is taken as this
constexpr int NX_WL_SCALE_UNIT = 120;              // wp_fractional_scale_v1's scales are in 120ths
constexpr int NX_WL_BUFFERS = 2;                   // made with each new size, before any key
constexpr int NX_WL_OLD_BUFFERS = 2;               // of sizes before, until the frame left them

// An output the compositor announced: its scale, and whether the window is on it.
struct WlOutput {
    wl_output *output;
    uint32_t name;       // the registry's
    int scale;           // as of its last done
    int scale_pending;   // the scale event before done
    bool entered;        // wl_surface.enter without a leave
};

struct ShmBuffer {
    wl_buffer *buffer;
    void *map;
    size_t size;
    uint32_t *frame;   // where the screen lands in it: the frame, when it is in this buffer
    bool busy;         // the compositor holds it
};

// Everything the backend holds, reset at the close; the service thread alone touches it.
struct NxWayland {
    wl_display *dpy;
    wl_registry *registry;
    wl_compositor *compositor;
    uint32_t compositor_version;
    wl_shm *shm;
    xdg_wm_base *wm_base;
    wl_seat *seat;
    wl_keyboard *keyboard;
    wl_surface *surface;
    xdg_surface *xsurface;
    xdg_toplevel *toplevel;
    WlOutput outputs[NX_WL_OUTPUTS];
    wp_viewporter *viewporter;
    wp_fractional_scale_manager_v1 *fraction_manager;
    wp_viewport *viewport;             // with fraction: the buffers shown at the window's size
    wp_fractional_scale_v1 *fraction;  // the surface's scale in 120ths, where both are offered

    int scr_w, scr_h;           // the layer's screen
    int pending_w, pending_h;   // from the toplevel's last configure; 0: ours to choose
    int win_w, win_h;           // the window's size, in the compositor's coordinates
    int scale;                  // the buffers' scale in 120ths (wanted_scale)
    int preferred;              // the surface's scale in 120ths as the compositor told it, 0: none yet
    int buf_w, buf_h;           // the buffers' size: the window's times scale, rounded
    int scale_told;             // the buffer scale the compositor has, 0: none told yet
    int dest_w, dest_h;         // the viewport's destination the compositor has, 0: none told yet
    bool configured;
    bool ack_to_commit;         // a configure was acked and wants a commit
    bool attached;              // a buffer was ever committed
    bool have_frame;            // the last shown frame holds a showing
    long remake_until;          // a commit waits for the frame of the new size till then; 0: none

    ShmBuffer shm_bufs[NX_WL_BUFFERS];   // the frame's pair (base/frame.h)
    ShmBuffer old_bufs[NX_WL_OLD_BUFFERS];   // given up, while the frame is or is read in them
    NxBuffers bufs;                      // where the screen lands in the two
    NxRect damage[NX_WL_DAMAGE_RECTS];   // output rectangles changed since the last commit
    int ndamage;

    xkb_context *xkb;
    xkb_keymap *keymap;
    xkb_state *kstate;
    int repeat_rate;            // keys a second, 0: none (the seat's repeat_info)
};
static NxWayland wl;

// From the service thread, the program ends at once: what it wrote is flushed, and nothing runs
// its teardown under the menu's thread.
[[noreturn]] static void end_program() {
    fflush(nullptr);
    _exit(1);
}

// The compositor went away or refused us: as with a lost X server, the program ends.
[[noreturn]] static void lost() {
    int e = wl_display_get_error(wl.dpy);
    if (e == EPROTO) {
        const wl_interface *iface = nullptr;
        uint32_t id = 0;
        uint32_t code = wl_display_get_protocol_error(wl.dpy, &iface, &id);
        fprintf(stderr, "nx: wayland: the compositor reported error %u on %s %u\n", code,
                iface ? iface->name : "an object", id);
    } else {
        fprintf(stderr, "nx: wayland: lost the connection to the compositor: %s\n",
                strerror(e ? e : EPIPE));
    }
    end_program();
}

// Send what is queued; a full socket is waited on. False when the connection failed.
static bool send_requests() {
    while (wl_display_flush(wl.dpy) < 0) {
        if (errno != EAGAIN) return false;
        pollfd p{wl_display_get_fd(wl.dpy), POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
    }
    return true;
}

// Wait at most ms for the compositor and handle what it sent. False when the connection failed.
static bool dispatch_wait(int ms) {
    if (!send_requests()) return false;
    while (wl_display_prepare_read(wl.dpy) != 0) {
        if (wl_display_dispatch_pending(wl.dpy) < 0) return false;
        ms = 0;   // something came in already: do not sleep on top of it
    }
    pollfd p{wl_display_get_fd(wl.dpy), POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r > 0) {
        if (wl_display_read_events(wl.dpy) < 0) return false;
    } else {
        wl_display_cancel_read(wl.dpy);
    }
    return wl_display_dispatch_pending(wl.dpy) >= 0;
}

// ---------------------------------------------------------------- buffers

static void commit();
static void drop_old_buffers();

// The compositor is done with a buffer: the menu's thread may draw into it (base/frame.h), and
// it is brought up to date at once where the menu's thread does not draw; a showing that waited
// for it is committed.
static void buffer_release(void *data, wl_buffer *) {
    ShmBuffer *b = (ShmBuffer *)data;
    b->busy = false;
    {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        nx_frame_released(b->frame);
    }
    nx_frame_prime_soon();
    drop_old_buffers();
    if (wl.ndamage > 0) commit();
}
static const wl_buffer_listener buffer_listener = {buffer_release};

static void unmake_buffer(ShmBuffer &b) {
    if (b.frame) nx_frame_withdraw(b.frame);
    if (b.buffer) wl_buffer_destroy(b.buffer);
    if (b.map) munmap(b.map, b.size);
    b = ShmBuffer{};
}

// Buffer i of the window's pair, at the buffers' size, with the screen's place in it.
static bool add_buffer(int i) {
    ShmBuffer &b = wl.shm_bufs[i];
    int stride = wl.buf_w * 4;
    b.size = (size_t)stride * wl.buf_h;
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
    wl_shm_pool *pool = wl_shm_create_pool(wl.shm, fd, (int32_t)b.size);
    b.buffer = wl_shm_pool_create_buffer(pool, 0, wl.buf_w, wl.buf_h, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(b.buffer, &buffer_listener, &b);
    b.busy = false;
    // Cleared as a8r8g8b8 so that the unused byte is opaque: weston's screenshots take it for
    // alpha. The compositor is told XRGB8888 all the same.
    NxScaler &sc = wl.bufs.sc[i];
    if (nx_scaler_init(&sc, PIXMAN_a8r8g8b8, b.map, wl.buf_w, wl.buf_h, stride, wl.scr_w, wl.scr_h,
                       NxInset{0, 0, 0, 0}) != 0) {
        unmake_buffer(b);
        return false;
    }
    // The screen is drawn at the size it lands at in the window, into the buffer itself.
    nx_scaler_one_to_one(&sc);
    b.frame = (uint32_t *)b.map + (size_t)sc.place.y * wl.buf_w + sc.place.x;
    wl.bufs.count = i + 1;
    return true;
}

// A buffer given up goes once the frame neither is nor is read in it.
static void drop_old_buffers() {
    for (ShmBuffer &b : wl.old_bufs)
        if (b.buffer && nx_frame_let_go(b.frame)) unmake_buffer(b);
}

// The window's buffers given up for new ones: one the frame is still in (the screen is made
// again in the new ones in a moment) stays until it is not; the rest go at once. Buffers the
// compositor still holds may go: it keeps what it shows until the next commit.
static void retire_buffers() {
    drop_old_buffers();
    for (ShmBuffer &b : wl.shm_bufs) {
        if (!b.buffer || nx_frame_let_go(b.frame)) {
            unmake_buffer(b);
            continue;
        }
        for (ShmBuffer &o : wl.old_bufs) {
            if (o.buffer) continue;
            o = b;
            wl_buffer_set_user_data(o.buffer, &o);
            b = ShmBuffer{};
            break;
        }
        unmake_buffer(b);   // no room: cannot be, the frame is in one buffer and reads one more
    }
    nx_buffers_free(&wl.bufs);
}

static void free_buffers() {
    retire_buffers();
    for (ShmBuffer &b : wl.old_bufs) unmake_buffer(b);
    for (ShmBuffer &b : wl.shm_bufs) unmake_buffer(b);
}

static void add_damage(const NxRect &r) {
    if (r.w <= 0 || r.h <= 0) return;
    if (wl.ndamage == NX_WL_DAMAGE_RECTS) {
        NxRect all = wl.damage[0];
        for (int i = 1; i < wl.ndamage; i++) all = nx_rect_union(all, wl.damage[i]);
        wl.damage[0] = all;
        wl.ndamage = 1;
    }
    wl.damage[wl.ndamage++] = r;
}

// The two buffers of the configured size times the scale, both before any key: the frame is
// made in them (base/frame.h), and each showing is drawn into the one the compositor does not
// hold.
static bool make_buffers(int w, int h) {
    retire_buffers();
    wl.win_w = w;
    wl.win_h = h;
    if (wl.scale < NX_WL_SCALE_UNIT) wl.scale = NX_WL_SCALE_UNIT;
    wl.buf_w = (w * wl.scale + NX_WL_SCALE_UNIT / 2) / NX_WL_SCALE_UNIT;
    wl.buf_h = (h * wl.scale + NX_WL_SCALE_UNIT / 2) / NX_WL_SCALE_UNIT;
    wl.ndamage = 0;
    for (int i = 0; i < NX_WL_BUFFERS; i++)
        if (!add_buffer(i)) {
            for (ShmBuffer &b : wl.shm_bufs) unmake_buffer(b);
            nx_buffers_free(&wl.bufs);
            return false;
        }
    add_damage(NxRect{0, 0, wl.buf_w, wl.buf_h});   // the margins around a scaled screen too
    const NxRect &p = wl.bufs.sc[0].place;
    nx_frame_offer_pair(wl.shm_bufs[0].frame, wl.shm_bufs[1].frame, p.w, p.h, wl.buf_w * 4);
    nx_frame_want(p.w, p.h);   // made in them at once where the menu's thread does not draw
    return true;
}

static void commit_due(void *) { commit(); }

// Which of the window's buffers the frame is (caller holds nx_frame_lock); -1: none yet.
static int frame_buffer() {
    for (int i = 0; i < wl.bufs.count; i++)
        if (nx_frame.pixels && nx_frame.pixels == wl.shm_bufs[i].frame) return i;
    return -1;
}

// Whether the commit waits: the frame is not yet in the buffers of this size, and it is being
// made in them (NX_WL_REMAKE_WAIT_MS at most), so that the window shows the new size sharp at
// once, not a scaled frame and the sharp one a moment later.
static bool waits_for_remake() {
    bool made;
    {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        made = frame_buffer() >= 0;
    }
    long now = nx_now_ms();
    if (made) {
        wl.remake_until = 0;
        return false;
    }
    if (wl.remake_until == 0) {
        wl.remake_until = now + NX_WL_REMAKE_WAIT_MS;
        nx_timer_set(commit_due, nullptr, wl.remake_until);
    }
    return now < wl.remake_until;
}

// Show what changed since the last commit: the buffer the frame is, which the menu's thread
// drew into (it draws the next showing into the other). Till the frame is made in the buffers
// of a new size (the menu may be busy for seconds), the last frame scaled into one the
// compositor does not hold, and all of the buffer drawn again once the frame is in them.
static void commit() {
    if (!wl.configured || !wl.have_frame || wl.bufs.count == 0) return;
    if (wl.ndamage == 0) {
        if (wl.ack_to_commit && wl.attached) wl_surface_commit(wl.surface);
        wl.ack_to_commit = false;
        if (!send_requests()) lost();
        return;
    }
    if (waits_for_remake()) return;
    int i;
    {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        if (!nx_frame.pixels) return;
        i = frame_buffer();
        if (i < 0) {
            i = !wl.shm_bufs[0].busy ? 0 : !wl.shm_bufs[1].busy ? 1 : -1;
            if (i < 0) return;   // the release of one commits
            NxScaler &sc = wl.bufs.sc[i];
            nx_scaler_draw_other(&sc, nx_frame.pixels, nx_frame.w, nx_frame.h, nx_frame.stride);
            add_damage(sc.place);
        }
        nx_frame_held(wl.shm_bufs[i].frame);
    }
    wl_surface_attach(wl.surface, wl.shm_bufs[i].buffer, 0, 0);
    // With the buffer of that size: its size in the window, or its whole scale.
    if (wl.viewport) {
        if (wl.dest_w != wl.win_w || wl.dest_h != wl.win_h) {
            wp_viewport_set_destination(wl.viewport, wl.win_w, wl.win_h);
            wl.dest_w = wl.win_w;
            wl.dest_h = wl.win_h;
        }
    } else if (wl.scale != wl.scale_told && wl.compositor_version >= NX_WL_COMPOSITOR_VERSION) {
        wl_surface_set_buffer_scale(wl.surface, wl.scale / NX_WL_SCALE_UNIT);
        wl.scale_told = wl.scale;
    }
    for (int k = 0; k < wl.ndamage; k++) {
        const NxRect &r = wl.damage[k];
        if (wl.compositor_version >= NX_WL_COMPOSITOR_VERSION)
            wl_surface_damage_buffer(wl.surface, r.x, r.y, r.w, r.h);
        else
            wl_surface_damage(wl.surface, r.x, r.y, r.w, r.h);   // scale 1: the same coordinates
    }
    wl_surface_commit(wl.surface);
    wl.shm_bufs[i].busy = true;
    wl.ndamage = 0;
    wl.ack_to_commit = false;
    wl.attached = true;
    if (!send_requests()) lost();
    // The other buffer, new or given back already, takes what this showing changed now, so
    // that the next showing finds it ready.
    nx_frame_prime_soon();
    drop_old_buffers();
}

// ---------------------------------------------------------------- the window

static void wm_base_ping(void *, xdg_wm_base *base, uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
static const xdg_wm_base_listener wm_base_listener = {wm_base_ping};

static void toplevel_configure(void *, xdg_toplevel *, int32_t w, int32_t h, wl_array *) {
    wl.pending_w = w;
    wl.pending_h = h;
}
static void toplevel_close(void *, xdg_toplevel *) { nx_queue_input(NxInput{NX_INPUT_CLOSE, 0, 0}); }
static void toplevel_bounds(void *, xdg_toplevel *, int32_t, int32_t) {}
static void toplevel_capabilities(void *, xdg_toplevel *, wl_array *) {}
static const xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close,
                                                        toplevel_bounds, toplevel_capabilities};

// A size of 0 leaves it to us: the screen's own.
static void surface_configure(void *, xdg_surface *s, uint32_t serial) {
    xdg_surface_ack_configure(s, serial);
    int w = wl.pending_w > 0 ? wl.pending_w : wl.scr_w, h = wl.pending_h > 0 ? wl.pending_h : wl.scr_h;
    if (w > NX_WL_MAX_SIZE) w = NX_WL_MAX_SIZE;
    if (h > NX_WL_MAX_SIZE) h = NX_WL_MAX_SIZE;
    if (w != wl.win_w || h != wl.win_h || wl.bufs.count == 0) {
        if (!make_buffers(w, h)) {
            fprintf(stderr, "nx: wayland: cannot make %dx%d buffers for the window\n", w, h);
            if (wl.configured) end_program();   // no way left to show anything
            return;
        }
    }
    wl.configured = true;
    wl.ack_to_commit = true;
}
static const xdg_surface_listener surface_listener = {surface_configure};

// ---------------------------------------------------------------- keys

static void stop_repeat() { nx_queue_repeat_stop(); }

// The compositor's keymap; the previous one stays when it cannot be read. xkbcommon's compiler
// does not survive every failed allocation of its own: it is called only with room to spare,
// more than X11's reading from the server takes (under an address-space limit it still failed,
// and crashed, with 8 MiB to spare; with 24 it never did, in steps of 128 KiB from 5 to 64 MiB).
static void keyboard_keymap(void *, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size) {
    stop_repeat();
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || !wl.xkb) {
        close(fd);
        return;
    }
    if (!nx_memory_to_spare(NX_WL_KEYMAP_ROOM)) {
        close(fd);
        fprintf(stderr, "nx: wayland: no memory to read the keymap; keys go by their codes\n");
        return;
    }
    void *text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) return;
    xkb_keymap *km = xkb_keymap_new_from_buffer(wl.xkb, (const char *)text, strnlen((const char *)text, size),
                                                XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (!km) return;   // the previous keymap stays
    nx_keymap_replace(&wl.keymap, &wl.kstate, km, xkb_state_new(km));
}

static void keyboard_enter(void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *) {
    nx_remote_focus(true);
}
static void keyboard_leave(void *, wl_keyboard *, uint32_t, wl_surface *) {
    nx_remote_focus(false);
    stop_repeat();
}

// wl_keyboard gives evdev codes; the keymap's are 8 higher, as in X.
static MWKEY translate_key(uint32_t code) {
    xkb_keysym_t sym = wl.kstate ? xkb_state_key_get_one_sym(wl.kstate, code + 8) : XKB_KEY_NoSymbol;
    return nx_key_from_xkb(sym, code);
}

// A key that repeats is repeated by the queue until its release (base/queue.h).
static void keyboard_key(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t code,
                         uint32_t state) {
    bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    NxInput in{down ? NX_INPUT_KEY_DOWN : NX_INPUT_KEY_UP, translate_key(code), (uint16_t)code};
    if (down)
        in.repeats = wl.repeat_rate > 0 &&
                     (wl.keymap ? xkb_keymap_key_repeats(wl.keymap, code + 8) != 0 : true);
    if (!nx_remote_echo(in.scancode, down)) nx_queue_input(in);
}

static void keyboard_modifiers(void *, wl_keyboard *, uint32_t, uint32_t depressed,
                               uint32_t latched, uint32_t locked, uint32_t group) {
    if (wl.kstate) xkb_state_update_mask(wl.kstate, depressed, latched, locked, 0, 0, group);
}

static void keyboard_repeat_info(void *, wl_keyboard *, int32_t rate, int32_t delay) {
    wl.repeat_rate = rate;
    nx_queue_repeat_info(rate, delay);
    if (rate <= 0) stop_repeat();
}

static const wl_keyboard_listener keyboard_listener = {keyboard_keymap,    keyboard_enter,
                                                       keyboard_leave,     keyboard_key,
                                                       keyboard_modifiers, keyboard_repeat_info};

static void drop_keyboard() {
    stop_repeat();
    if (!wl.keyboard) return;
    if (wl_keyboard_get_version(wl.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(wl.keyboard);
    else
        wl_keyboard_destroy(wl.keyboard);
    wl.keyboard = nullptr;
}

// A keyboard may come and go while the program runs (a remote's receiver plugged in).
static void seat_capabilities(void *, wl_seat *s, uint32_t caps) {
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !wl.keyboard) {
        wl.keyboard = wl_seat_get_keyboard(s);
        wl_keyboard_add_listener(wl.keyboard, &keyboard_listener, nullptr);
    } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && wl.keyboard) {
        drop_keyboard();
    }
}
static void seat_name(void *, wl_seat *, const char *) {}
static const wl_seat_listener seat_listener = {seat_capabilities, seat_name};

// ---------------------------------------------------------------- the output scale

// The scale the buffers want, in 120ths: the surface's own where the compositor tells it, else
// the largest whole scale of the outputs the window is on. Before it is on any (the first
// frame), the largest of all: with one output, the first frame is drawn at the size it is shown
// at, as a frame remade at another size is the old one filtered until the menu draws again. A
// compositor without wl_surface.damage_buffer is shown buffers at scale 1.
static int wanted_scale() {
    int best = 1, any = 1;
    bool on_one = false;
    if (wl.compositor_version < NX_WL_COMPOSITOR_VERSION) return NX_WL_SCALE_UNIT;
    if (wl.preferred > 0)
        return wl.preferred > NX_WL_MAX_SCALE * NX_WL_SCALE_UNIT ? NX_WL_MAX_SCALE * NX_WL_SCALE_UNIT
               : wl.preferred < NX_WL_SCALE_UNIT ? NX_WL_SCALE_UNIT : wl.preferred;
    for (const WlOutput &o : wl.outputs) {
        if (!o.output) continue;
        if (o.scale > any) any = o.scale;
        if (o.entered) on_one = true;
        if (o.entered && o.scale > best) best = o.scale;
    }
    if (!on_one) best = any;
    return (best > NX_WL_MAX_SCALE ? NX_WL_MAX_SCALE : best) * NX_WL_SCALE_UNIT;
}

// A new scale makes buffers of the new size at once; the frame follows (nx_frame_want), and
// till it comes the last frame is shown scaled into them.
static void scale_changed() {
    int s = wanted_scale();
    if (s == wl.scale) return;
    wl.scale = s;
    if (wl.bufs.count == 0) return;   // the first configure makes them at this scale
    if (!make_buffers(wl.win_w, wl.win_h)) {
        fprintf(stderr, "nx: wayland: cannot make %dx%d buffers for the window\n", wl.buf_w, wl.buf_h);
        end_program();
    }
    commit();
}

static WlOutput *find_output(wl_output *o) {
    for (WlOutput &w : wl.outputs)
        if (o && w.output == o) return &w;
    return nullptr;
}

static void output_geometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t,
                            const char *, const char *, int32_t) {}
static void output_mode(void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {}
static void output_done(void *data, wl_output *) {
    WlOutput *o = (WlOutput *)data;
    o->scale = o->scale_pending;
    scale_changed();
}
static void output_scale(void *data, wl_output *, int32_t factor) {
    ((WlOutput *)data)->scale_pending = factor < 1 ? 1 : factor;
}
static void output_name(void *, wl_output *, const char *) {}
static const wl_output_listener output_listener = {output_geometry, output_mode, output_done,
                                                   output_scale, output_name, output_name};

static void surface_enter(void *, wl_surface *, wl_output *out) {
    if (WlOutput *o = find_output(out)) o->entered = true;
    scale_changed();
}
static void preferred_scale(void *, wp_fractional_scale_v1 *, uint32_t scale) {
    wl.preferred = scale > (uint32_t)NX_WL_MAX_SCALE * NX_WL_SCALE_UNIT ? NX_WL_MAX_SCALE * NX_WL_SCALE_UNIT : (int)scale;
    scale_changed();
}
static const wp_fractional_scale_v1_listener fraction_listener = {preferred_scale};

static void surface_leave(void *, wl_surface *, wl_output *out) {
    if (WlOutput *o = find_output(out)) o->entered = false;
    scale_changed();
}
static const wl_surface_listener surface_events = {surface_enter, surface_leave};

static void add_output(wl_registry *r, uint32_t name, uint32_t version) {
    if (version < NX_WL_OUTPUT_VERSION) return;   // no scale to tell
    for (WlOutput &o : wl.outputs) {
        if (o.output) continue;
        o = WlOutput{};
        o.output = (wl_output *)wl_registry_bind(r, name, &wl_output_interface, NX_WL_OUTPUT_VERSION);
        o.name = name;
        o.scale = o.scale_pending = 1;
        wl_output_add_listener(o.output, &output_listener, &o);
        return;
    }
}

static void drop_outputs() {
    for (WlOutput &o : wl.outputs)
        if (o.output) wl_output_destroy(o.output);
    memset(wl.outputs, 0, sizeof wl.outputs);
}

// ---------------------------------------------------------------- globals

static void registry_global(void *, wl_registry *r, uint32_t name, const char *iface,
                            uint32_t version) {
    if (strcmp(iface, wl_compositor_interface.name) == 0 && !wl.compositor) {
        wl.compositor_version = version < NX_WL_COMPOSITOR_VERSION ? version : NX_WL_COMPOSITOR_VERSION;
        wl.compositor = (wl_compositor *)wl_registry_bind(r, name, &wl_compositor_interface,
                                                       wl.compositor_version);
    } else if (strcmp(iface, wl_shm_interface.name) == 0 && !wl.shm) {
        wl.shm = (wl_shm *)wl_registry_bind(r, name, &wl_shm_interface, 1);
    } else if (strcmp(iface, xdg_wm_base_interface.name) == 0 && !wl.wm_base) {
        wl.wm_base = (xdg_wm_base *)wl_registry_bind(r, name, &xdg_wm_base_interface,
                                                  NX_WL_WM_BASE_VERSION);
        xdg_wm_base_add_listener(wl.wm_base, &wm_base_listener, nullptr);
    } else if (strcmp(iface, wl_seat_interface.name) == 0 && !wl.seat) {
        wl.seat = (wl_seat *)wl_registry_bind(r, name, &wl_seat_interface,
                                           version < NX_WL_SEAT_VERSION ? version : NX_WL_SEAT_VERSION);
        wl_seat_add_listener(wl.seat, &seat_listener, nullptr);
    } else if (strcmp(iface, wl_output_interface.name) == 0) {
        add_output(r, name, version);
    } else if (strcmp(iface, wp_viewporter_interface.name) == 0 && !wl.viewporter) {
        wl.viewporter = (wp_viewporter *)wl_registry_bind(r, name, &wp_viewporter_interface, 1);
    } else if (strcmp(iface, wp_fractional_scale_manager_v1_interface.name) == 0 && !wl.fraction_manager) {
        wl.fraction_manager = (wp_fractional_scale_manager_v1 *)wl_registry_bind(
            r, name, &wp_fractional_scale_manager_v1_interface, 1);
    }
}
// An output unplugged: the window is no longer on it.
static void registry_global_remove(void *, wl_registry *, uint32_t name) {
    for (WlOutput &o : wl.outputs) {
        if (!o.output || o.name != name) continue;
        wl_output_destroy(o.output);
        o = WlOutput{};
        scale_changed();
    }
}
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
    drop(wl.toplevel, xdg_toplevel_destroy);
    drop(wl.xsurface, xdg_surface_destroy);
    drop(wl.fraction, wp_fractional_scale_v1_destroy);
    drop(wl.viewport, wp_viewport_destroy);
    drop(wl.surface, wl_surface_destroy);
    drop(wl.fraction_manager, wp_fractional_scale_manager_v1_destroy);
    drop(wl.viewporter, wp_viewporter_destroy);
    drop(wl.seat, wl_seat_destroy);
    drop_outputs();
    drop(wl.wm_base, xdg_wm_base_destroy);
    drop(wl.shm, wl_shm_destroy);
    drop(wl.compositor, wl_compositor_destroy);
    drop(wl.registry, wl_registry_destroy);
    drop(wl.dpy, wl_display_disconnect);
    drop(wl.kstate, xkb_state_unref);
    drop(wl.keymap, xkb_keymap_unref);
    drop(wl.xkb, xkb_context_unref);
    wl = NxWayland{};
    wl.repeat_rate = NX_REPEAT_RATE;
    nx_queue_repeat_info(NX_REPEAT_RATE, NX_REPEAT_DELAY_MS);
}

static int fail(const char *why) {
    fprintf(stderr, "nx: wayland: %s\n", why);
    nx_frame_draw_into(false);
    wl_close_all();
    return -1;
}

static void socket_ready(int, short, void *);

static int wl_open(int *w, int *h) {
    wl.repeat_rate = NX_REPEAT_RATE;
    nx_queue_repeat_info(NX_REPEAT_RATE, NX_REPEAT_DELAY_MS);
    const char *name = getenv("WAYLAND_DISPLAY");
    wl.dpy = wl_display_connect(nullptr);
    if (!wl.dpy) {
        fprintf(stderr, "nx: wayland: cannot reach the compositor (%s): %s\n",
                name && *name ? name : "wayland-0", strerror(errno));
        return -1;
    }
    wl.registry = wl_display_get_registry(wl.dpy);
    wl_registry_add_listener(wl.registry, &registry_listener, nullptr);
    if (wl_display_roundtrip(wl.dpy) < 0) return fail("the compositor closed the connection");
    if (!wl.compositor) return fail("the compositor offers no surfaces (wl_compositor)");
    if (!wl.shm) return fail("the compositor takes no shared-memory buffers (wl_shm)");
    if (!wl.wm_base) return fail("the compositor offers no windows (xdg_wm_base)");
    // The outputs' scales, for the first buffers.
    if (wl_display_roundtrip(wl.dpy) < 0) return fail("the compositor closed the connection");
    wl.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);   // without it keys go by their evdev code
    wl.scr_w = *w;
    wl.scr_h = *h;
    // The frame is read only to copy what changed into a buffer the compositor does not hold:
    // the screen is drawn into it, with no framebuffer beside it.
    nx_frame_draw_into(true);
    wl.scale = wanted_scale();
    wl.surface = wl_compositor_create_surface(wl.compositor);
    wl_surface_add_listener(wl.surface, &surface_events, nullptr);
    // The fractional scale wants damage in the buffer's coordinates and the viewport to show
    // a buffer of any size at the window's.
    if (wl.fraction_manager && wl.viewporter && wl.compositor_version >= NX_WL_COMPOSITOR_VERSION) {
        wl.viewport = wp_viewporter_get_viewport(wl.viewporter, wl.surface);
        wl.fraction = wp_fractional_scale_manager_v1_get_fractional_scale(wl.fraction_manager, wl.surface);
        wp_fractional_scale_v1_add_listener(wl.fraction, &fraction_listener, nullptr);
    }
    wl.xsurface = xdg_wm_base_get_xdg_surface(wl.wm_base, wl.surface);
    xdg_surface_add_listener(wl.xsurface, &surface_listener, nullptr);
    wl.toplevel = xdg_surface_get_toplevel(wl.xsurface);
    xdg_toplevel_add_listener(wl.toplevel, &toplevel_listener, nullptr);
    xdg_toplevel_set_title(wl.toplevel, program_invocation_short_name);
    xdg_toplevel_set_app_id(wl.toplevel, NX_WL_APP_ID);
    // The configure that follows gives the output's size; the screen is drawn at it.
    if (nx_fullscreen_asked()) xdg_toplevel_set_fullscreen(wl.toplevel, nullptr);
    wl_surface_commit(wl.surface);
    long end = nx_now_ms() + NX_WL_CONFIGURE_WAIT_MS;
    while (!wl.configured) {
        long left = end - nx_now_ms();
        if (left <= 0) return fail("the compositor never configured the window");
        if (!dispatch_wait((int)left)) return fail("the compositor closed the connection");
        if (!wl.configured && wl.bufs.count == 0 && wl.win_w > 0)
            return fail("cannot make buffers for the window");
    }
    nx_watch_add(wl_display_get_fd(wl.dpy), POLLIN, socket_ready, nullptr);
    return 0;
}

// The compositor's messages: pings, configures, buffer releases, keys; what they ask for is
// sent at once.
static void socket_ready(int, short, void *) {
    if (wl_display_dispatch(wl.dpy) < 0) lost();
    commit();   // a configure, or a buffer given back, may have left one to make
    if (!send_requests()) lost();
}

// The rectangles, in the frame's pixels, lie where the screen lands in the buffer.
static void wl_show(const NxRect *rects, int n) {
    wl.have_frame = true;
    if (wl.bufs.count > 0) {
        const NxRect &p = wl.bufs.sc[0].place;
        for (int i = 0; i < n; i++) add_damage(NxRect{rects[i].x + p.x, rects[i].y + p.y, rects[i].w, rects[i].h});
    }
    commit();
}

static void wl_close() {
    nx_timer_set(commit_due, nullptr, -1);
    if (wl.dpy) nx_watch_remove(wl_display_get_fd(wl.dpy));
    wl_close_all();
}

const NxBackend nx_backend_wayland = {"wayland", wl_open, wl_show, wl_close, nullptr};
