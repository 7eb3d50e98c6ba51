// The X11 desktop backend: one window through xcb, keys through xkbcommon-x11 with the Wayland
// backend's translation. A window of the screen's size shows the last shown frame (base/frame.h)
// as the server reads it itself: the frame is made in an MIT-SHM segment, or sent in plain
// PutImage requests where the server cannot reach our memory. A window of any other size (full
// screen, NX_FULLSCREEN=1 or the window manager's; maximized; resized) shows the screen as
// Wayland does: drawn at the size it lands at in the window (the frame is asked for at that
// size), aspect kept, between black bars, through an image of the window's size; so does a
// screen the server takes in other pixels.
#include "base/frame.h"
#include "base/keys.h"
#include "base/queue.h"
#include "base/scale.h"
#include "base/remote.h"
#include "base/watch.h"
#include "desktop/desktop.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>   // xcb_poll_for_reply
// xkb.h names a member "explicit": C++ takes it under another name.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

constexpr const char *NX_X11_TITLE = "zentravol-menu";   // WM_NAME, _NET_WM_NAME, WM_CLASS
constexpr int NX_X11_PUT_WAIT_MS = 1000;        // for the server to finish reading an image
constexpr size_t NX_X11_PLAIN_BAND = 256 * 1024;   // bytes of one plain PutImage at most
constexpr int NX_X11_HOST_LEN = 256;
constexpr int NX_X11_KEYCODES = 256;

// The atoms the window needs, interned together at the start.
enum X11Atom {
    ATOM_WM_PROTOCOLS,
    ATOM_WM_DELETE_WINDOW,
    ATOM_NET_WM_NAME,
    ATOM_UTF8_STRING,
    ATOM_NET_WM_STATE,
    ATOM_NET_WM_STATE_FULLSCREEN,
    ATOM_NET_WM_PID,
    ATOM_COUNT
};
constexpr const char *x11_atom_names[ATOM_COUNT] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING",
    "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_PID",
};

// What the server reads: the frame's own memory (a segment it shares, or none for plain
// images), or an image in the server's pixels when the frame cannot be shown as it is.
struct X11Image {
    uint8_t *bits;
    int w, h, stride;
    uint32_t seg;   // the SHM segment the server reads it through; 0: plain images
};

// Everything the backend holds, reset at the close; the service thread alone touches it.
struct X11 {
    xcb_connection_t *c;
    int fd;
    const xcb_screen_t *screen;
    xcb_window_t win;
    xcb_gcontext_t gc;
    xcb_atom_t atoms[ATOM_COUNT];
    uint8_t depth;
    pixman_format_code_t format;
    int bpp;
    int scanline_pad;
    bool shm_usable;        // the server has MIT-SHM and can reach our memory
    uint8_t shm_opcode;
    uint8_t shm_completion;   // the completion event's type
    int puts_unread;        // SHM puts of the own image the server has not finished reading
    uint32_t whole_put_seq;   // the request that last showed the whole window
    bool whole_put;

    int scr_w, scr_h;       // the layer's screen
    int win_w, win_h;       // the window, as the server last said
    bool full;              // NX_FULLSCREEN=1: asked for full screen at the start
    bool direct_ok;         // the server takes the frame's pixels as they are
    bool direct;            // the server reads the frame itself: no image of our own
    X11Image shared;        // direct: the frame's memory, when the server shares it
    X11Image out;           // otherwise: the window's pixels, the screen placed in them
    NxScaler scaler;        // the frame, drawn at the placed size, into out one for one
    bool whole_due;         // all of out must be drawn and shown at the next showing
    bool shown_once;
    uint8_t *band;          // a plain image's rows, when they are not the image's own

    bool release_held;      // a key release, held until the next event says it is no repeat
    xcb_key_release_event_t held;
    uint8_t down[NX_X11_KEYCODES / 8];   // keys pressed and not released

    bool keys_started;
    xkb_context *xkb;
    xkb_keymap *keymap;
    xkb_state *kstate;
    int32_t kbd;
    uint8_t xkb_event;
    int repeat_rate;        // keys a second, 0: none (the server's controls)
};

static X11 x;

// From the service thread, the program ends at once, as it would with no display at all.
[[noreturn]] static void lost() {
    if (x.c && xcb_connection_has_error(x.c) == XCB_CONN_CLOSED_MEM_INSUFFICIENT)
        fprintf(stderr, "nx: x11: no memory to read the X server's answer\n");
    else
        fprintf(stderr, "nx: x11: lost the connection to the X server\n");
    fflush(nullptr);
    _exit(1);
}

// The reply to the request of that sequence number, null when the server answered with an
// error. xcb's own wait (xcb_wait_for_reply and every *_reply) goes on waiting on the socket
// for good when it closes the connection for want of memory to read the answer into: every
// answer waited for here is read through xcb_poll_for_reply, and a closed connection ends it.
static void *answer(unsigned int sequence) {
    if (xcb_flush(x.c) <= 0) lost();
    for (;;) {
        void *reply = nullptr;
        xcb_generic_error_t *e = nullptr;
        int got = xcb_poll_for_reply(x.c, sequence, &reply, &e);
        if (xcb_connection_has_error(x.c)) lost();
        if (got) {
            free(e);
            return reply;
        }
        pollfd p{x.fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) lost();
    }
}

// Every request sent so far answered: the errors of checked ones are read, and
// xcb_request_check finds them without a wait of its own.
static void answered_all() { free(answer(xcb_get_input_focus(x.c).sequence)); }

static void drain();

// ---------------------------------------------------------------- the image

// A display over TCP cannot share our memory: only a local one is offered the segment.
static bool display_local() {
    const char *d = getenv("DISPLAY");
    if (!d || *d == '/') return true;   // a socket path
    const char *colon = strrchr(d, ':');
    if (!colon) return true;
    size_t n = (size_t)(colon - d);
    return n == 0 || (n == 4 && strncmp(d, "unix", 4) == 0);
}

static int image_stride(int w) {
    int bits = w * x.bpp;
    int pad = x.scanline_pad > 0 ? x.scanline_pad : 32;
    return (bits + pad - 1) / pad * pad / 8;
}

// An SHM segment the server has attached, or false (and SHM no more) when it cannot.
static bool attach_shared(X11Image *im, size_t size) {
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void *p = shmat(id, nullptr, 0);
    if (p == (void *)-1) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    uint32_t seg = xcb_generate_id(x.c);
    xcb_void_cookie_t attach = xcb_shm_attach_checked(x.c, seg, (uint32_t)id, 0);
    answered_all();
    xcb_generic_error_t *e = xcb_request_check(x.c, attach);
    // Attached on both sides (or refused): the segment goes when the last of us detaches.
    shmctl(id, IPC_RMID, nullptr);
    if (e) {
        free(e);
        shmdt(p);
        return false;
    }
    im->bits = (uint8_t *)p;
    im->seg = seg;
    return true;
}

static void image_free(X11Image *im) {
    if (im->seg) {
        if (x.c) xcb_shm_detach(x.c, im->seg);
        shmdt(im->bits);
    } else {
        free(im->bits);
    }
    *im = X11Image{};
}

static void no_shm() {
    x.shm_usable = false;
    fprintf(stderr, "nx: x11: the X server cannot share our memory: plain images\n");
}

// The image of w x h, black, and the scaler drawing the screen into it. False when neither
// shared nor plain memory can be had, or pixman cannot draw the server's pixels.
static bool image_make(int w, int h) {
    nx_scaler_free(&x.scaler);
    image_free(&x.out);
    X11Image im{nullptr, w, h, image_stride(w), 0};
    size_t size = (size_t)im.stride * (size_t)h;
    if (x.shm_usable && !attach_shared(&im, size)) no_shm();
    if (!im.bits) im.bits = (uint8_t *)calloc(1, size);
    if (!im.bits) return false;
    x.out = im;
    if (nx_scaler_init(&x.scaler, x.format, im.bits, w, h, im.stride, x.scr_w, x.scr_h,
                       NxInset{0, 0, 0, 0}) != 0) {
        image_free(&x.out);
        return false;
    }
    nx_scaler_one_to_one(&x.scaler);   // the frame is asked for at the placed size
    x.whole_due = true;
    return true;
}

// Whether the server reads the frame as it stands now: the window is of the screen's size and
// the frame is the screen at it, in our segment (or plain images without one). The caller
// holds nx_frame_lock.
static bool frame_direct() {
    if (!x.direct_ok || x.win_w != x.scr_w || x.win_h != x.scr_h || nx_frame.w != x.scr_w ||
        nx_frame.h != x.scr_h)
        return false;
    return x.shared.bits ? nx_frame.pixels == (const uint32_t *)x.shared.bits : !x.shm_usable;
}

// The size to draw the frame at for the window as it is: the screen's own in a window of its
// size, shown straight from our segment when there is one; else the size it lands at in the
// window, shown through the window's image.
static void want_frame() {
    if (x.direct_ok && x.win_w == x.scr_w && x.win_h == x.scr_h) {
        if (x.shared.bits) nx_frame_offer((uint32_t *)x.shared.bits, x.scr_w, x.scr_h, x.scr_w * 4);
        nx_frame_want(0, 0);
        return;
    }
    NxRect p = nx_fit_screen(x.scr_w, x.scr_h, x.win_w, x.win_h, NxInset{0, 0, 0, 0});
    nx_frame_want(p.w, p.h);
}

// The server reads the frame as it is when it takes our pixels and the window shows the
// screen unscaled; through a segment, the frame is made in it (base/frame.h).
static void share_frame() {
    x.direct_ok = x.format == PIXMAN_x8r8g8b8 && x.bpp == 32 && image_stride(x.scr_w) == x.scr_w * 4;
    x.direct = x.direct_ok && !x.full;
    if (!x.direct || !x.shm_usable) return;
    X11Image im{nullptr, x.scr_w, x.scr_h, x.scr_w * 4, 0};
    if (!attach_shared(&im, (size_t)im.stride * (size_t)im.h)) {
        no_shm();
        return;
    }
    x.shared = im;
    nx_frame_offer((uint32_t *)im.bits, im.w, im.h, im.stride);
}

// The server has finished reading the own image before we draw over it. Waiting is rare: the
// next frame comes after the next key.
static void wait_puts_read() {
    long end = nx_now_ms() + NX_X11_PUT_WAIT_MS;
    while (x.puts_unread > 0) {
        long left = end - nx_now_ms();
        if (left <= 0) break;
        if (xcb_flush(x.c) <= 0) lost();
        pollfd p{x.fd, POLLIN, 0};
        if (poll(&p, 1, (int)left) < 0 && errno != EINTR) lost();
        drain();
    }
    x.puts_unread = 0;
}

// Rows of w x h pixels at data (stride bytes) in PutImage requests the server takes, each at
// most a band long: r is where they go in the window, and their part of the pixels.
static uint32_t put_plain(const uint8_t *bits, int stride, int w, const NxRect &r) {
    int row_bytes = image_stride(r.w);
    uint32_t max = xcb_get_setup(x.c)->maximum_request_length * 4u;   // no BIG-REQUESTS: a band fits
    size_t band = NX_X11_PLAIN_BAND < max - 64 ? NX_X11_PLAIN_BAND : max - 64;
    int rows = (int)(band / (size_t)row_bytes);
    if (rows < 1) rows = 1;
    bool own_rows = r.x == 0 && r.w == w && row_bytes == stride;   // the rows as they stand
    if (!own_rows && !x.band) x.band = (uint8_t *)malloc(NX_X11_PLAIN_BAND);
    if (!own_rows && (!x.band || (size_t)row_bytes > NX_X11_PLAIN_BAND)) return 0;
    uint32_t first = 0;
    for (int y = r.y; y < r.y + r.h; y += rows) {
        int n = r.y + r.h - y < rows ? r.y + r.h - y : rows;
        const uint8_t *data = bits + (size_t)y * stride;
        if (!own_rows) {
            for (int k = 0; k < n; k++)
                memcpy(x.band + (size_t)k * row_bytes,
                       bits + (size_t)(y + k) * stride + (size_t)r.x * x.bpp / 8,
                       (size_t)r.w * x.bpp / 8);
            data = x.band;
        }
        xcb_void_cookie_t ck =
            xcb_put_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.win, x.gc, (uint16_t)r.w, (uint16_t)n,
                          (int16_t)r.x, (int16_t)y, 0, x.depth, (uint32_t)n * row_bytes, data);
        if (y == r.y) first = ck.sequence;
    }
    return first;
}

static uint32_t put_shm(const X11Image &im, const NxRect &r, bool tell) {
    if (tell) x.puts_unread++;
    return xcb_shm_put_image(x.c, x.win, x.gc, (uint16_t)im.w, (uint16_t)im.h, (uint16_t)r.x,
                             (uint16_t)r.y, (uint16_t)r.w, (uint16_t)r.h, (int16_t)r.x,
                             (int16_t)r.y, x.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, tell ? 1 : 0,
                             im.seg, 0)
        .sequence;
}

// Show a rectangle (window coordinates) of what the server reads, as it stands. The request's
// sequence, 0 when none went. Direct plain images are read from the frame: the caller holds
// nx_frame_lock.
static uint32_t put(NxRect r) {
    int w = x.direct ? x.scr_w : x.out.w, h = x.direct ? x.scr_h : x.out.h;
    if (!nx_clip(&r, NxRect{0, 0, w < x.win_w ? w : x.win_w, h < x.win_h ? h : x.win_h})) return 0;
    if (!x.direct) {
        if (x.out.seg) return put_shm(x.out, r, true);
        return put_plain(x.out.bits, x.out.stride, x.out.w, r);
    }
    // The frame changes only while no showing of it is on its way (nx_server_show waits for
    // this one to be sent); an exposure read while the menu's thread writes it shows some new
    // pixels early, and the showing of those follows.
    if (x.shared.seg) return put_shm(x.shared, r, false);
    if (!nx_frame.pixels) return 0;
    return put_plain((const uint8_t *)nx_frame.pixels, nx_frame.stride, nx_frame.w, r);
}

static void put_whole() {
    x.whole_put_seq = put(NxRect{0, 0, x.win_w, x.win_h});
    x.whole_put = true;
}

// Show the frame's rectangles (frame coordinates); all of it when the image is new. A frame of
// another size than the one asked for (the layer makes it in a moment) is shown filtered into
// the place meanwhile, and all of it again once it has that size.
static void show_rects(const NxRect *rects, int n) {
    {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        if (!nx_frame.pixels) return;
        x.direct = frame_direct();
        if (x.direct) {
            if (!x.shown_once || x.whole_due) {
                put_whole();
            } else {
                for (int i = 0; i < n; i++) put(rects[i]);
            }
            x.whole_due = false;
        }
    }
    if (!x.direct) {
        if ((!x.out.bits || x.out.w != x.win_w || x.out.h != x.win_h) &&
            !image_make(x.win_w, x.win_h)) {
            fprintf(stderr, "nx: x11: no memory for a %dx%d image\n", x.win_w, x.win_h);
            return;
        }
        wait_puts_read();
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        if (!nx_frame.pixels) return;
        NxScaler &sc = x.scaler;
        if (nx_frame.w != sc.scr_w || nx_frame.h != sc.scr_h) {
            nx_scaler_draw_other(&sc, nx_frame.pixels, nx_frame.w, nx_frame.h, nx_frame.stride);
            put_whole();
            x.whole_due = true;
        } else if (x.whole_due) {
            nx_scaler_draw(&sc, nx_frame.pixels, nx_frame.stride, sc.place);
            put_whole();
            x.whole_due = false;
        } else {
            for (int i = 0; i < n; i++) {
                NxRect r = nx_scaled_damage(rects[i], sc.scr_w, sc.scr_h, sc.place);
                if (r.w <= 0 || r.h <= 0) continue;
                nx_scaler_draw(&sc, nx_frame.pixels, nx_frame.stride, r);
                put(r);
            }
        }
    }
    if (xcb_flush(x.c) <= 0) lost();
}

// ---------------------------------------------------------------- keys

// The keymap as the server has it now; the previous one stays when it cannot be read.
// xkbcommon-x11 does not survive every failed allocation of its own (a name it could not copy
// is read all the same): it is called only with room to spare.
static void load_keymap() {
    if (!nx_memory_to_spare(NX_KEYMAP_ROOM)) {
        fprintf(stderr, "nx: x11: no memory to read the keymap; keys go by their codes\n");
        return;
    }
    xkb_keymap *km = xkb_x11_keymap_new_from_device(x.xkb, x.c, x.kbd, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!km) return;
    nx_keymap_replace(&x.keymap, &x.kstate, km, xkb_x11_state_new_from_device(km, x.c, x.kbd));
}

// The server's repeat delay and rate, for the queue's repeat; none when repeat is off.
static void take_repeat_controls() {
    auto *r = (xcb_xkb_get_controls_reply_t *)answer(
        xcb_xkb_get_controls(x.c, XCB_XKB_ID_USE_CORE_KBD).sequence);
    if (!r) return;
    bool on = (r->enabledControls & XCB_XKB_BOOL_CTRL_REPEAT_KEYS) != 0;
    x.repeat_rate = on && r->repeatInterval > 0 ? 1000 / r->repeatInterval : 0;
    if (on && x.repeat_rate < 1) x.repeat_rate = 1;
    nx_queue_repeat_info(x.repeat_rate, r->repeatDelay);
    free(r);
}

// XKB for the keymap, its changes (a key the keymap lacks is lent a spare keycode for a
// moment), the modifiers and the repeat's timing; a held key repeats as presses alone. Without
// XKB keys go by their codes. Done once the first frame is out, or at the first key.
static void start_keys() {
    x.keys_started = true;
    // Only with room to spare: xkbcommon-x11 waits for its answers with xcb's own wait
    // (answer), and xkb_context_new does not survive a failed allocation of its own.
    if (!nx_memory_to_spare(NX_KEYMAP_ROOM)) {
        fprintf(stderr, "nx: x11: no memory to read the keymap; keys go by their codes\n");
        return;
    }
    uint8_t event_base, error_base;
    uint16_t major, minor;
    if (!xkb_x11_setup_xkb_extension(x.c, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                     XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor,
                                     &event_base, &error_base))
        return;
    x.kbd = xkb_x11_get_core_keyboard_device_id(x.c);
    if (x.kbd < 0) return;
    x.xkb_event = event_base;
    constexpr uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr uint16_t map_parts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
        XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    constexpr uint16_t state_parts =
        XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
        XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
        XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = state_parts;
    details.stateDetails = state_parts;
    xcb_xkb_select_events_aux(x.c, (xcb_xkb_device_spec_t)x.kbd, events, 0, 0, map_parts,
                              map_parts, &details);
    // The server's repeats as presses alone where it can (Xorg), to be told apart and dropped.
    xcb_xkb_per_client_flags_cookie_t flags = xcb_xkb_per_client_flags(
        x.c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
        XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
    xcb_discard_reply(x.c, flags.sequence);
    x.xkb = xkb_context_new((xkb_context_flags)(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (x.xkb) load_keymap();
    take_repeat_controls();
}

// The X keycode is the evdev code plus 8, as in the keymaps of every X server on Linux. A
// press repeats in the queue until its release, as the keymap says of the key.
static void key_event(uint8_t keycode, bool down) {
    if (!x.keys_started) start_keys();
    xkb_keysym_t sym = x.kstate ? xkb_state_key_get_one_sym(x.kstate, keycode) : XKB_KEY_NoSymbol;
    uint32_t evdev = keycode >= 8 ? keycode - 8u : 0;
    NxInput in{down ? NX_INPUT_KEY_DOWN : NX_INPUT_KEY_UP, nx_key_from_xkb(sym, evdev),
               (uint16_t)evdev};
    if (down)
        in.repeats = x.repeat_rate > 0 && (x.keymap ? xkb_keymap_key_repeats(x.keymap, keycode) != 0 : true);
    if (!nx_remote_echo(in.scancode, down)) nx_queue_input(in);
}

// The part every XKB event begins with.
struct X11XkbAny {
    uint8_t response_type, xkb_type;
    uint16_t sequence;
    xcb_timestamp_t time;
    uint8_t device;
};

static void xkb_event(const xcb_generic_event_t *ev) {
    const X11XkbAny *any = (const X11XkbAny *)ev;
    if (any->device != x.kbd) return;
    switch (any->xkb_type) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
        if (((const xcb_xkb_new_keyboard_notify_event_t *)ev)->changed & XCB_XKB_NKN_DETAIL_KEYCODES)
            load_keymap();
        break;
    case XCB_XKB_MAP_NOTIFY:
        load_keymap();
        break;
    case XCB_XKB_STATE_NOTIFY: {
        const auto *s = (const xcb_xkb_state_notify_event_t *)ev;
        if (x.kstate)
            xkb_state_update_mask(x.kstate, s->baseMods, s->latchedMods, s->lockedMods,
                                  (xkb_layout_index_t)s->baseGroup,
                                  (xkb_layout_index_t)s->latchedGroup,
                                  (xkb_layout_index_t)s->lockedGroup);
        break;
    }
    }
}

// ---------------------------------------------------------------- events

// Uncovered: answered from what the server reads (the frame itself, or its image). An
// exposure the server reported before a whole showing reached it is answered already.
constexpr int NX_X11_POINTER_DEPTH = 4;   // windows looked through down to ours

// Whether the keyboard goes to the window now: it has the focus, or the focus follows the
// pointer (no window manager: PointerRoot) and the pointer is over it. Asked when it is mapped
// and when the pointer comes or goes; the focus events tell the rest.
static void ask_focus() {
    auto *f = (xcb_get_input_focus_reply_t *)answer(xcb_get_input_focus(x.c).sequence);
    bool has = f && f->focus == x.win;
    // The window under the pointer, from the root down (a window manager's frame between).
    xcb_window_t under = f && f->focus == XCB_INPUT_FOCUS_POINTER_ROOT ? x.screen->root : XCB_NONE;
    for (int depth = 0; under != XCB_NONE && !has && depth < NX_X11_POINTER_DEPTH; depth++) {
        auto *p = (xcb_query_pointer_reply_t *)answer(xcb_query_pointer(x.c, under).sequence);
        under = p ? p->child : XCB_NONE;
        has = under == x.win;
        free(p);
    }
    free(f);
    nx_remote_focus(has);
}

static void exposed(const xcb_generic_event_t *ev) {
    const auto *e = (const xcb_expose_event_t *)ev;
    if (!x.shown_once) return;
    if (x.whole_put && (int32_t)(ev->full_sequence - x.whole_put_seq) < 0) return;
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    if (x.direct != frame_direct()) return;   // a showing of all of it is on its way
    put(NxRect{e->x, e->y, e->width, e->height});
}

// The window manager gave the window a size (full screen, maximized, or back): the frame is
// made at the size the screen lands at in it, drawn again at that size, and shown whole.
static void configured(const xcb_configure_notify_event_t *e) {
    if (e->window != x.win || (e->width == x.win_w && e->height == x.win_h)) return;
    x.win_w = e->width;
    x.win_h = e->height;
    x.whole_due = true;
    want_frame();
    if (x.shown_once) show_rects(nullptr, 0);
}

static void x_error(const xcb_generic_error_t *e) {
    if (e->major_code == x.shm_opcode && e->minor_code == XCB_SHM_PUT_IMAGE && x.puts_unread > 0)
        x.puts_unread--;   // no completion comes for it
    // Another client may destroy the window under us: nothing to show it on any more.
    if (e->error_code == XCB_WINDOW || e->error_code == XCB_DRAWABLE) return;
    fprintf(stderr, "nx: x11: X error %d (request %d.%d)\n", (int)e->error_code,
            (int)e->major_code, (int)e->minor_code);
}

static bool is_down(uint8_t code) { return x.down[code / 8] & (1u << (code % 8)); }
static void set_down(uint8_t code, bool down) {
    if (down)
        x.down[code / 8] |= (uint8_t)(1u << (code % 8));
    else
        x.down[code / 8] &= (uint8_t)~(1u << (code % 8));
}

// The server's own repeat is dropped: the queue repeats a held key (base/queue.h), so that a
// release read while the menu is busy stops the repeat at once instead of leaving the repeats
// the server sent meanwhile. Where the server tells repeats apart (XKB's detectable repeat,
// Xorg) a repeat is a press of a key that is down; elsewhere (Xvfb) a release and a press of
// the same key at the same time: the release is held until the next event, and both are
// dropped when it is that press.
static void let_release_go() {
    if (!x.release_held) return;
    x.release_held = false;
    set_down(x.held.detail, false);
    key_event(x.held.detail, false);
}

static bool repeat_of_held(const xcb_generic_event_t *ev) {
    if (!x.release_held || (ev->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    const auto *k = (const xcb_key_press_event_t *)ev;
    return k->detail == x.held.detail && k->time == x.held.time;
}

static void dispatch(const xcb_generic_event_t *ev) {
    uint8_t type = ev->response_type & 0x7F;
    if (type == XCB_KEY_RELEASE) {
        let_release_go();
        x.held = *(const xcb_key_release_event_t *)ev;
        x.release_held = true;
        return;
    }
    if (repeat_of_held(ev)) {
        x.release_held = false;   // the server's repeat: the key stays down
        return;
    }
    let_release_go();
    switch (type) {
    case 0:
        x_error((const xcb_generic_error_t *)ev);
        return;
    case XCB_EXPOSE:
        exposed(ev);
        return;
    case XCB_KEY_PRESS: {
        uint8_t code = ((const xcb_key_press_event_t *)ev)->detail;
        if (is_down(code)) return;   // the server's repeat
        set_down(code, true);
        key_event(code, true);
        return;
    }
    case XCB_FOCUS_IN:
        nx_remote_focus(true);
        return;
    case XCB_MAP_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
        ask_focus();
        return;
    case XCB_FOCUS_OUT:
        nx_remote_focus(false);
        // The release of a key held now goes to another window.
        memset(x.down, 0, sizeof x.down);
        nx_queue_repeat_stop();
        return;
    case XCB_CONFIGURE_NOTIFY:
        configured((const xcb_configure_notify_event_t *)ev);
        return;
    case XCB_CLIENT_MESSAGE: {
        const auto *m = (const xcb_client_message_event_t *)ev;
        if (m->type == x.atoms[ATOM_WM_PROTOCOLS] && m->format == 32 &&
            m->data.data32[0] == x.atoms[ATOM_WM_DELETE_WINDOW])
            nx_queue_input(NxInput{NX_INPUT_CLOSE, 0, 0});
        return;
    }
    }
    if (x.shm_completion && type == x.shm_completion) {
        if (x.puts_unread > 0) x.puts_unread--;
    } else if (x.xkb_event && type == x.xkb_event) {
        xkb_event(ev);
    }
}

// Handle every event the server has sent, read now or while a reply was awaited.
static void drain() {
    while (xcb_generic_event_t *ev = xcb_poll_for_event(x.c)) {
        dispatch(ev);
        free(ev);
    }
    let_release_go();   // the server sends a repeat's two events together
    if (xcb_connection_has_error(x.c)) lost();
}

static void socket_ready(int, short revents, void *) {
    drain();
    if (revents & (POLLERR | POLLHUP)) lost();
    if (xcb_flush(x.c) <= 0) lost();
}

// ---------------------------------------------------------------- the window

static void set_property(xcb_atom_t prop, xcb_atom_t type, uint8_t format, uint32_t n,
                         const void *data) {
    xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, x.win, prop, type, format, n, data);
}

// The title, class, owner and protocols a window manager looks for; a window of its own size.
static void name_window() {
    set_property(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, (uint32_t)strlen(NX_X11_TITLE), NX_X11_TITLE);
    set_property(x.atoms[ATOM_NET_WM_NAME], x.atoms[ATOM_UTF8_STRING], 8,
                 (uint32_t)strlen(NX_X11_TITLE), NX_X11_TITLE);
    // WM_CLASS: instance and class, each ended by a zero byte.
    const char *prog = NX_X11_TITLE;
    size_t n = strlen(prog);
    char cls[2 * NX_X11_HOST_LEN];
    if (2 * n + 2 <= sizeof cls) {
        memcpy(cls, prog, n + 1);
        memcpy(cls + n + 1, prog, n + 1);
        set_property(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, (uint32_t)(2 * n + 2), cls);
    }
    char host[NX_X11_HOST_LEN];
    if (gethostname(host, sizeof host) == 0) {
        host[sizeof host - 1] = '\0';
        set_property(XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, (uint32_t)strlen(host), host);
    }
    uint32_t pid = (uint32_t)getpid();
    set_property(x.atoms[ATOM_NET_WM_PID], XCB_ATOM_CARDINAL, 32, 1, &pid);
    set_property(x.atoms[ATOM_WM_PROTOCOLS], XCB_ATOM_ATOM, 32, 1, &x.atoms[ATOM_WM_DELETE_WINDOW]);
    // WM_HINTS: it takes the keyboard focus (InputHint) and starts as a normal window.
    const uint32_t hints[9] = {1 | 2, 1, 1, 0, 0, 0, 0, 0, 0};
    set_property(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    if (x.full) {
        set_property(x.atoms[ATOM_NET_WM_STATE], XCB_ATOM_ATOM, 32, 1,
                     &x.atoms[ATOM_NET_WM_STATE_FULLSCREEN]);
    } else {
        // WM_NORMAL_HINTS: the screen's size to start with (PSize); any other size the window
        // manager gives shows the screen scaled into it.
        uint32_t size[18] = {};
        size[0] = 8;
        size[3] = (uint32_t)x.scr_w;
        size[4] = (uint32_t)x.scr_h;
        set_property(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, size);
    }
}

// A cursor of no pixels: a TV has no use for the pointer over the full-screen menu.
static xcb_cursor_t blank_cursor() {
    xcb_pixmap_t pix = xcb_generate_id(x.c);
    xcb_create_pixmap(x.c, 1, pix, x.screen->root, 1, 1);
    xcb_cursor_t cur = xcb_generate_id(x.c);
    xcb_create_cursor(x.c, cur, pix, pix, 0, 0, 0, 0, 0, 0, 0, 0);
    xcb_free_pixmap(x.c, pix);
    return cur;
}

// The root visual's pixels as pixman draws them; false when it cannot.
static bool pick_format() {
    x.depth = x.screen->root_depth;
    const xcb_setup_t *setup = xcb_get_setup(x.c);
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == x.depth) {
            x.bpp = f.data->bits_per_pixel;
            x.scanline_pad = f.data->scanline_pad;
        }
    const xcb_visualtype_t *vis = nullptr;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(x.screen); d.rem && !vis;
         xcb_depth_next(&d))
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == x.screen->root_visual) {
                vis = v.data;
                break;
            }
    if (!vis || x.bpp < 16 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        (vis->_class != XCB_VISUAL_CLASS_TRUE_COLOR && vis->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
        return false;
    auto channel = [](uint32_t mask) {
        return fb_bitfield{mask ? (uint32_t)__builtin_ctz(mask) : 0, (uint32_t)__builtin_popcount(mask), 0};
    };
    fb_var_screeninfo v{};
    v.bits_per_pixel = (uint32_t)x.bpp;
    v.red = channel(vis->red_mask);
    v.green = channel(vis->green_mask);
    v.blue = channel(vis->blue_mask);
    x.format = nx_fb_format(v);
    return x.format != 0;
}

static void x11_close();

static int fail(const char *why) {
    fprintf(stderr, "nx: x11: %s\n", why);
    x11_close();
    return -1;
}

static int x11_open(int *w, int *h) {
    const char *display = getenv("DISPLAY");
    if (!display || !*display) {
        fprintf(stderr, "nx: no X window system (DISPLAY is not set)\n");
        return -1;
    }
    int screen_num = 0;
    x.c = xcb_connect(nullptr, &screen_num);
    if (xcb_connection_has_error(x.c)) {
        fprintf(stderr, "nx: x11: cannot reach the X server %s\n", display);
        xcb_disconnect(x.c);
        x.c = nullptr;
        return -1;
    }
    // The connection must not pass to the scripts the menu starts.
    x.fd = xcb_get_file_descriptor(x.c);
    int flags = fcntl(x.fd, F_GETFD);
    if (flags >= 0) fcntl(x.fd, F_SETFD, flags | FD_CLOEXEC);
    const xcb_setup_t *setup = xcb_get_setup(x.c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_num && it.rem; i++) xcb_screen_next(&it);
    if (!it.rem) return fail("the display has no such screen");
    x.screen = it.data;
    if (!pick_format()) return fail("cannot draw the screen's pixels (not true colour)");

    // One round trip for what the start needs to know: the extension and the atoms.
    xcb_prefetch_extension_data(x.c, &xcb_shm_id);
    xcb_intern_atom_cookie_t cookies[ATOM_COUNT];
    for (int i = 0; i < ATOM_COUNT; i++)
        cookies[i] = xcb_intern_atom(x.c, 0, (uint16_t)strlen(x11_atom_names[i]), x11_atom_names[i]);
    for (int i = 0; i < ATOM_COUNT; i++) {
        auto *r = (xcb_intern_atom_reply_t *)answer(cookies[i].sequence);
        x.atoms[i] = r ? r->atom : (xcb_atom_t)XCB_ATOM_NONE;
        free(r);
    }
    // Answered before the atoms: xcb has it, no wait.
    const xcb_query_extension_reply_t *shm = xcb_get_extension_data(x.c, &xcb_shm_id);
    x.shm_usable = shm && shm->present && display_local();
    if (x.shm_usable) {
        x.shm_opcode = shm->major_opcode;
        x.shm_completion = (uint8_t)(shm->first_event + XCB_SHM_COMPLETION);
    }

    x.full = nx_fullscreen_asked();
    x.scr_w = *w;
    x.scr_h = *h;
    // Full screen, the window covers the root until the window manager says otherwise (with
    // none, nobody acts on the request: a bare X session on a TV PC).
    x.win_w = x.full ? x.screen->width_in_pixels : *w;
    x.win_h = x.full ? x.screen->height_in_pixels : *h;
    x.win = xcb_generate_id(x.c);
    uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK | (x.full ? XCB_CW_CURSOR : 0);
    uint32_t values[3] = {XCB_BACK_PIXMAP_NONE,
                          XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS |
                              XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                              XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_ENTER_WINDOW |
                              XCB_EVENT_MASK_LEAVE_WINDOW,
                          x.full ? blank_cursor() : (uint32_t)XCB_NONE};
    xcb_create_window(x.c, XCB_COPY_FROM_PARENT, x.win, x.screen->root, 0, 0, (uint16_t)x.win_w,
                      (uint16_t)x.win_h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen->root_visual,
                      mask, values);
    name_window();
    x.gc = xcb_generate_id(x.c);
    uint32_t no_exposures = 0;
    xcb_create_gc(x.c, x.gc, x.win, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    xcb_map_window(x.c, x.win);
    // The server maps the window while we wait for it to attach the frame's memory.
    share_frame();
    if (!x.direct && !image_make(x.win_w, x.win_h))
        return fail("no memory for the window's image");
    if (!x.direct) want_frame();   // the screen drawn at the size it lands at
    if (x.full) {
        const NxRect &p = x.scaler.place;
        fprintf(stderr, "nx: x11: full screen %dx%d, screen %dx%d shown at %d,%d %dx%d\n",
                x.win_w, x.win_h, x.scr_w, x.scr_h, p.x, p.y, p.w, p.h);
    }
    if (xcb_flush(x.c) <= 0 || xcb_connection_has_error(x.c))
        return fail("the X server closed the connection");
    x.repeat_rate = NX_REPEAT_RATE;
    nx_queue_repeat_info(NX_REPEAT_RATE, NX_REPEAT_DELAY_MS);
    nx_watch_add(x.fd, POLLIN, socket_ready, nullptr);
    drain();   // what came in with the replies
    return 0;
}

// The keymap's round trips once the first showing is answered: neither the first frame nor
// the menu's thread waits for them.
static void keys_due(void *) {
    if (!x.keys_started) start_keys();
    drain();
}

static void x11_show(const NxRect *rects, int n) {
    bool first = !x.shown_once;
    show_rects(rects, n);
    x.shown_once = true;
    if (first && !x.keys_started) nx_timer_set(keys_due, nullptr, nx_now_ms());
    drain();
}

static void x11_close() {
    nx_timer_set(keys_due, nullptr, -1);
    if (x.c) {
        if (x.fd > 0) nx_watch_remove(x.fd);
        nx_scaler_free(&x.scaler);
        image_free(&x.out);
        if (x.shared.bits) nx_frame_withdraw((const uint32_t *)x.shared.bits);
        image_free(&x.shared);
        xcb_disconnect(x.c);   // the server destroys the window and the rest with us
    }
    free(x.band);
    if (x.kstate) xkb_state_unref(x.kstate);
    if (x.keymap) xkb_keymap_unref(x.keymap);
    if (x.xkb) xkb_context_unref(x.xkb);
    x = X11{};
    nx_queue_repeat_info(NX_REPEAT_RATE, NX_REPEAT_DELAY_MS);
}

const NxBackend nx_backend_x11 = {"x11", x11_open, x11_show, x11_close, nullptr};
