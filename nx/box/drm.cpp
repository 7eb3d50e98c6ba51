// The bare box's display: DRM/KMS dumb buffers on the TV's output (the one of the CEC adapter,
// else the first connected), keys from evdev. A TV plugged in or switched on later, or one of
// another EDID, is found by the kernel's hotplug uevents: the output and mode are chosen again
// and the whole last frame is shown.
#include "base/frame.h"
#include "box/box.h"
#include "box/cec.h"
#include "box/console.h"
#include "box/hotplug.h"
#include "base/watch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

constexpr const char *NX_DRI_DIR = "/dev/dri";
constexpr const char *NX_CARD_PREFIX = "card";
constexpr int NX_MAX_CARDS = 16;
constexpr int NX_FLIP_WAIT_MS = 100;   // a flip longer than this is taken as done
constexpr int NX_REASONS_LEN = 1024;
constexpr int NX_MAX_MODES = 256;      // modes of one connector looked at
constexpr const char *NX_MODE_MAX_SETTING = "NX_MODE_MAX";

struct DumbBuffer {
    uint32_t handle, fb_id, pitch;
    uint64_t size;
    void *map;
    uint32_t *frame;   // where the screen lands in it: the frame, when it is in this buffer
};

static int fd = -1;
static char card_path[NX_PATH_LEN];
static int card_num;
static int scr_w, scr_h;          // the screen, kept inside inset, for buffers made later
static NxInset inset;
static bool could_wait;           // find_output: a card with connectors, none with a display
static bool gone;                 // the display went away; its mode is left as it was
static int drop_error;            // errno of a failed drmDropMaster, told in the program's flow
static uint32_t conn_id, crtc_id;
static drmModeModeInfo mode;
static drmModeCrtc *saved_crtc;   // what was shown before, put back at close
static DumbBuffer dumb[NX_MAX_BUFFERS];   // the frame's pair (base/frame.h)
static DumbBuffer old_dumb[NX_MAX_BUFFERS];   // a mode's before, while the frame is or is read in them
static NxBuffers bufs;                   // where the screen lands in them
static bool flip_pending;
static int flip_from = -1;               // shown before the pending flip, scanned out till its end
static bool flips_work;
static bool mode_set;             // ours is on the screen: restore_crtc has work to do

// Why cards could not be used: told only when none could.
static char reasons[NX_REASONS_LEN];

static void reason(const char *fmt, const char *path, const char *why) {
    size_t len = strlen(reasons);
    if (snprintf(reasons + len, sizeof reasons - len, fmt, path, why) < 0) reasons[len] = '\0';
}

static void page_flipped(int, unsigned, unsigned, unsigned, void *) { flip_pending = false; }

// The card is opened not to wait on a read: its events are read when a wait found them, and a
// flip's end that card_ready was told of may have been read already by a handler before it in
// the same wait (wait_flip_held in a hotplug's or a console's return); a read then finds none.
static void read_events() {
    drmEventContext ev;
    memset(&ev, 0, sizeof ev);
    ev.version = 2;
    ev.page_flip_handler = page_flipped;
    drmHandleEvent(fd, &ev);
}

// After a flip's end the buffer shown before is the menu's to draw into (caller holds
// nx_frame_lock).
static void flip_ended() {
    if (flip_pending || flip_from < 0) return;
    nx_frame_released(dumb[flip_from].frame);
    flip_from = -1;
}

// Caller holds nx_frame_lock.
static void wait_flip_held() {
    if (flip_pending) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, NX_FLIP_WAIT_MS) > 0) read_events();
        flip_pending = false;
    }
    flip_ended();
}

static void wait_flip() {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    wait_flip_held();
}

static void drop_old_buffers();

// The card's events as they come: a flip's end lets the menu's thread draw into the buffer
// shown before at once.
static void card_ready(int, short, void *) {
    {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        read_events();   // also a flip's end that came after wait_flip gave up on it
        flip_ended();
    }
    nx_frame_prime_soon();   // it takes what the showings since changed, while the menu waits
    drop_old_buffers();      // a mode's before, once the frame left them
}

static void free_dumb(DumbBuffer *b) {
    if (b->map) munmap(b->map, b->size);
    if (b->fb_id) drmModeRmFB(fd, b->fb_id);
    if (b->handle) drmModeDestroyDumbBuffer(fd, b->handle);
    memset(b, 0, sizeof *b);
}

static bool make_dumb(DumbBuffer *b) {
    memset(b, 0, sizeof *b);
    uint64_t offset;
    if (drmModeCreateDumbBuffer(fd, mode.hdisplay, mode.vdisplay, 32, 0, &b->handle, &b->pitch,
                                &b->size) != 0)
        return false;
    if (drmModeAddFB(fd, mode.hdisplay, mode.vdisplay, 24, 32, b->pitch, b->handle, &b->fb_id) !=
            0 ||
        drmModeMapDumbBuffer(fd, b->handle, &offset) != 0) {
        free_dumb(b);
        return false;
    }
    b->map = mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)offset);
    if (b->map == MAP_FAILED) {
        b->map = nullptr;
        free_dumb(b);
        return false;
    }
    return true;
}

// The mode that fits the screen (nx_choose_mode), said when it is not the TV's own choice.
static drmModeModeInfo choose_mode(const char *path, const drmModeConnector *c) {
    NxMode modes[NX_MAX_MODES];
    int n = std::min(c->count_modes, NX_MAX_MODES);
    for (int i = 0; i < n; i++) {
        const drmModeModeInfo &m = c->modes[i];
        int hz = (int)m.vrefresh;
        if (m.htotal && m.vtotal)
            hz = (int)((m.clock * 1000LL + m.htotal * m.vtotal / 2) / ((long long)m.htotal * m.vtotal));
        modes[i] = NxMode{m.hdisplay, m.vdisplay, hz, (m.flags & DRM_MODE_FLAG_INTERLACE) != 0,
                          (m.type & DRM_MODE_TYPE_PREFERRED) != 0};
    }
    int max_w, max_h;
    const char *setting = getenv(NX_MODE_MAX_SETTING);
    if (!nx_parse_mode_max(setting, &max_w, &max_h) && setting && *setting)
        fprintf(stderr, "nx: %s=%s: not WxH; %dx%d at most\n", NX_MODE_MAX_SETTING, setting,
                max_w, max_h);
    int pick = nx_choose_mode(modes, n, max_w, max_h);
    int pref = 0;
    for (int i = 0; i < n; i++)
        if (modes[i].preferred) {
            pref = i;
            break;
        }
    if (pick != pref)
        fprintf(stderr, "nx: drm: %s: the display prefers %dx%d%s; %dx%d at %d Hz is used (%s "
                        "%dx%d at most)\n",
                path, modes[pref].w, modes[pref].h, modes[pref].interlaced ? " interlaced" : "",
                modes[pick].w, modes[pick].h, modes[pick].hz, NX_MODE_MAX_SETTING, max_w, max_h);
    return c->modes[pick];
}

// The CRTC that drives the connector now, else the first one an encoder of it can use.
static uint32_t find_crtc(const drmModeRes *res, const drmModeConnector *c) {
    if (drmModeEncoder *e = c->encoder_id ? drmModeGetEncoder(fd, c->encoder_id) : nullptr) {
        uint32_t id = e->crtc_id;
        drmModeFreeEncoder(e);
        if (id) return id;
    }
    for (int i = 0; i < c->count_encoders; i++) {
        drmModeEncoder *e = drmModeGetEncoder(fd, c->encoders[i]);
        if (!e) continue;
        uint32_t possible = e->possible_crtcs;
        drmModeFreeEncoder(e);
        for (int k = 0; k < res->count_crtcs && k < 32; k++)
            if (possible & (1u << k)) return res->crtcs[k];
    }
    return 0;
}

// Pick the output and a CRTC for it: the connector of the CEC adapter where the kernel ties
// one to this card, else the first connected one with modes, else the first whose state the
// driver does not know ("unknown": some outputs cannot sense the TV).
static bool find_output(const char *path, int card) {
    drmModeRes *res = drmModeGetResources(fd);
    if (!res) {
        reason("nx: %s: %s\n", path, "not a display controller (no modes to set)");
        return false;
    }
    int cec_card;
    uint32_t cec_conn = 0;
    if (!nx_cec_drm_connector(&cec_card, &cec_conn) || cec_card != card) cec_conn = 0;
    bool found = false, connected = false;
    could_wait = false;
    // Three rounds: the CEC adapter's connector, the connected ones, the unknown ones.
    for (int round = 0; round < 3 && !found; round++) {
        if (round == 0 && !cec_conn) continue;
        for (int i = 0; i < res->count_connectors && !found; i++) {
            if (round == 0 && res->connectors[i] != cec_conn) continue;
            drmModeConnector *c = drmModeGetConnector(fd, res->connectors[i]);
            if (!c) continue;
            bool usable = c->count_modes > 0 &&
                          (c->connection == DRM_MODE_CONNECTED ||
                           ((round == 0 || round == 2) && c->connection == DRM_MODE_UNKNOWNCONNECTION));
            if (usable) {
                connected = true;
                crtc_id = find_crtc(res, c);
                if (crtc_id) {
                    conn_id = c->connector_id;
                    mode = choose_mode(path, c);
                    found = true;
                }
            }
            drmModeFreeConnector(c);
        }
    }
    could_wait = !found && !connected && res->count_connectors > 0;
    drmModeFreeResources(res);
    if (!found)
        reason("nx: %s: %s\n", path,
               connected ? "no display controller free for the connected display"
                         : "no display connected");
    return found;
}

static void unmake_dumb(DumbBuffer *b) {
    if (b->frame) nx_frame_withdraw(b->frame);
    free_dumb(b);
}

// A mode's buffers given up go once the frame neither is nor is read in them (without
// nx_frame_lock).
static void drop_old_buffers() {
    for (DumbBuffer &b : old_dumb)
        if (b.map && nx_frame_let_go(b.frame)) unmake_dumb(&b);
}

// The buffers given up for a new mode's: one the frame is still in stays until the frame is
// made in the new ones (in a moment); the rest go at once.
static void retire_buffers() {
    drop_old_buffers();
    for (DumbBuffer &b : dumb) {
        if (b.map && !nx_frame_let_go(b.frame))
            for (DumbBuffer &o : old_dumb)
                if (!o.map) {
                    o = b;
                    memset(&b, 0, sizeof b);
                    break;
                }
        unmake_dumb(&b);
    }
    nx_buffers_free(&bufs);
    flip_from = -1;
}

static void free_buffers() {
    retire_buffers();
    for (DumbBuffer &b : old_dumb) unmake_dumb(&b);
}

static void close_card() {
    free_buffers();
    if (saved_crtc) drmModeFreeCrtc(saved_crtc);
    saved_crtc = nullptr;
    if (fd >= 0) close(fd);
    fd = -1;
    crtc_id = conn_id = 0;
    gone = false;
}

// Buffers of the mode's size, the screen placed in them and drawn one for one there. A second
// buffer is a nicety: a small video memory may hold only one. False when not even one fits.
static bool make_buffers() {
    bufs.count = 0;
    for (int i = 0; i < NX_MAX_BUFFERS && make_dumb(&dumb[i]); i++) {
        if (nx_scaler_init(&bufs.sc[i], PIXMAN_x8r8g8b8, dumb[i].map, mode.hdisplay,
                           mode.vdisplay, (int)dumb[i].pitch, scr_w, scr_h, inset) != 0) {
            free_dumb(&dumb[i]);
            break;
        }
        nx_scaler_one_to_one(&bufs.sc[i]);
        const NxRect &p = bufs.sc[i].place;
        dumb[i].frame = (uint32_t *)dumb[i].map + (size_t)p.y * (dumb[i].pitch / 4) + p.x;
        bufs.count++;
    }
    bufs.front = 0;
    flips_work = bufs.count > 1;
    flip_pending = false;
    flip_from = -1;
    if (bufs.count == 0) return false;
    // The frame is made in them: the one to show next (with one, the one shown, drawn straight
    // into). The first is set on the CRTC.
    const NxRect &p = bufs.sc[0].place;
    nx_frame_offer_pair(dumb[0].frame, bufs.count > 1 ? dumb[1].frame : nullptr, p.w, p.h,
                        (int)dumb[0].pitch);
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    nx_frame_held(dumb[0].frame);
    return true;
}

// False when the card cannot be used, with the reason kept; close_card frees what it opened.
// With wait, a card whose connectors have no display yet is kept open without buffers, for
// the hotplug that brings one.
static bool open_card(const char *path, int card, bool wait) {
    fd = nx_box_open_node(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);   // only its reads are changed
    if (fd < 0) {
        int e = errno;
        reason("nx: %s: %s\n", path,
               e == EACCES ? "permission denied (the video group may use it)" : strerror(e));
        return false;
    }
    uint64_t dumb_cap = 0;
    if (drmGetCap(fd, DRM_CAP_DUMB_BUFFER, &dumb_cap) != 0 || !dumb_cap) {
        reason("nx: %s: %s\n", path, "no dumb buffers");
        return false;
    }
    snprintf(card_path, sizeof card_path, "%.*s", (int)sizeof card_path - 1, path);
    card_num = card;
    if (!find_output(path, card)) {
        if (!wait || !could_wait) return false;
        crtc_id = conn_id = 0;
        bufs.count = 0;
        if (nx_console_away() && drmDropMaster(fd) != 0) drop_error = errno;
        return true;
    }
    saved_crtc = drmModeGetCrtc(fd, crtc_id);
    if (!make_buffers()) {
        reason("nx: %s: %s\n", path, "cannot make a buffer of the display's size");
        return false;
    }
    // Another console in front: it keeps the display until this one is shown (enter).
    if (nx_console_away()) {
        if (drmDropMaster(fd) != 0) drop_error = errno;
    } else if (drmModeSetCrtc(fd, crtc_id, dumb[0].fb_id, 0, 0, &conn_id, 1, &mode) != 0) {
        int e = errno;
        reason("nx: %s: cannot set the mode: %s\n", path,
               e == EACCES || e == EPERM ? "another program holds the display" : strerror(e));
        return false;
    } else {
        mode_set = true;
    }
    return true;
}

static int card_number(const char *name) { return atoi(name + strlen(NX_CARD_PREFIX)); }

// /dev/dri/card* in number order, read directly: a box may have no udev.
static int list_cards(char paths[][NX_PATH_LEN]) {
    DIR *dir = opendir(NX_DRI_DIR);
    if (!dir) return 0;
    int nums[NX_MAX_CARDS], n = 0;
    while (dirent *e = readdir(dir)) {
        if (n < NX_MAX_CARDS && strncmp(e->d_name, NX_CARD_PREFIX, strlen(NX_CARD_PREFIX)) == 0)
            nums[n++] = card_number(e->d_name);
    }
    closedir(dir);
    std::sort(nums, nums + n);
    for (int i = 0; i < n; i++)
        snprintf(paths[i], NX_PATH_LEN, "%s/%s%d", NX_DRI_DIR, NX_CARD_PREFIX, nums[i]);
    return n;
}

// What was on the screen before; also at an ending signal.
static void restore_crtc() {
    if (!mode_set) return;
    if (saved_crtc && saved_crtc->mode_valid && saved_crtc->buffer_id)
        drmModeSetCrtc(fd, saved_crtc->crtc_id, saved_crtc->buffer_id, saved_crtc->x,
                       saved_crtc->y, &conn_id, 1, &saved_crtc->mode);
    else
        drmModeSetCrtc(fd, crtc_id, 0, 0, 0, nullptr, 0, nullptr);
}

static void probe_again();

// The first card that can show the screen, in number order; when none has a display, the
// first that could have one, to wait on. bufs.count is 0 while there is none.
static NxBuffers *open_device(int w, int h, const NxInset &in, char *device, int device_len) {
    char paths[NX_MAX_CARDS][NX_PATH_LEN];
    int n = list_cards(paths);
    if (n == 0) {
        fprintf(stderr, "nx: drm: no display device in %s\n", NX_DRI_DIR);
        return nullptr;
    }
    scr_w = w, scr_h = h, inset = in;
    reasons[0] = '\0';
    int waitable = -1;
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < n; i++) {
            if (pass == 1 && i != waitable) continue;
            if (open_card(paths[i], card_number(paths[i] + strlen(NX_DRI_DIR) + 1), pass == 1)) {
                if (bufs.count)
                    snprintf(device, (size_t)device_len, "%s %dx%d", paths[i], mode.hdisplay,
                             mode.vdisplay);
                else
                    snprintf(device, (size_t)device_len, "%s", paths[i]);
                nx_hotplug_open(probe_again);
                nx_watch_add(fd, POLLIN, card_ready, nullptr);
                return &bufs;
            }
            if (could_wait && waitable < 0) waitable = i;
            close_card();
        }
        if (waitable < 0) break;
    }
    fputs(reasons, stderr);
    return nullptr;
}

static void close_device() {
    if (fd >= 0) nx_watch_remove(fd);
    nx_hotplug_close();
    wait_flip();
    restore_crtc();
    mode_set = false;
    close_card();
}

// A showing is drawn into the frame, which is the buffer to show next (with one buffer, the one
// shown); the flush shows it.
static int batch_buffer = -1;   // the buffer this showing is in; -1 before its first rectangle
static NxRect batch_drawn;      // what it drew (output coordinates)

// Which buffer the frame is (caller holds nx_frame_lock); -1: not in these.
static int frame_buffer() {
    for (int i = 0; i < bufs.count; i++)
        if (nx_frame.pixels && nx_frame.pixels == dumb[i].frame) return i;
    return -1;
}

// Until the frame is made in a new mode's buffers (the menu's thread may be busy), the frame
// it has is shown filtered into the one not shown, all of it each time (caller holds
// nx_frame_lock).
static int draw_other() {
    int i = bufs.count > 1 ? 1 - bufs.front : 0;
    nx_scaler_draw_other(&bufs.sc[i], nx_frame.pixels, nx_frame.w, nx_frame.h, nx_frame.stride);
    return i;
}

// Buffer i is on the screen now, the one before it no longer (caller holds nx_frame_lock).
static void now_shown(int i) {
    if (bufs.front != i && !flip_pending) nx_frame_released(dumb[bufs.front].frame);
    nx_frame_held(dumb[i].frame);
    nx_buffers_shown(&bufs, i);
}

// Caller holds nx_frame_lock (box/box.cpp).
static void draw(const uint32_t *, int, const NxRect &r) {
    if (bufs.count == 0 || !nx_frame.pixels) return;   // no display yet
    if (batch_buffer < 0) batch_drawn = NxRect{0, 0, 0, 0};
    int i = frame_buffer();
    if (i < 0) {
        batch_buffer = draw_other();
        batch_drawn = bufs.sc[0].place;
        return;
    }
    const NxRect &p = bufs.sc[i].place;
    batch_buffer = i;
    batch_drawn = nx_rect_union(batch_drawn, NxRect{r.x + p.x, r.y + p.y, r.w, r.h});
}

// Caller holds nx_frame_lock.
static void show_batch() {
    int i = batch_buffer;
    batch_buffer = -1;
    if (i < 0) return;
    if (i == bufs.front) {
        // Drawn straight into the shown buffer (one buffer, or the other not yet back from a
        // flip): some drivers (virtio-gpu) copy it out only when told what changed.
        const NxRect &d = batch_drawn;
        drmModeClip clip{(uint16_t)d.x, (uint16_t)d.y, (uint16_t)(d.x + d.w), (uint16_t)(d.y + d.h)};
        if (d.w > 0) drmModeDirtyFB(fd, dumb[i].fb_id, &clip, 1);
        return;
    }
    wait_flip_held();   // one flip at a time
    if (flips_work) {
        if (drmModePageFlip(fd, crtc_id, dumb[i].fb_id, DRM_MODE_PAGE_FLIP_EVENT, nullptr) == 0) {
            flip_pending = true;
            flip_from = bufs.front;
            now_shown(i);
            return;
        }
        // Some drivers cannot flip at all; a busy one is only late. A mode set shows it too.
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) flips_work = false;
    }
    if (drmModeSetCrtc(fd, crtc_id, dumb[i].fb_id, 0, 0, &conn_id, 1, &mode) == 0) now_shown(i);
}

// Another program may take the display while another console is shown. A failure is told
// at enter.
static void leave() {
    if (drmDropMaster(fd) != 0) drop_error = errno;
}

// All of the last frame, with the mode set again: the console's return, a display plugged in,
// a new mode.
static void show_whole() {
    if (bufs.count == 0) return;
    batch_buffer = -1;
    {
        std::lock_guard<std::mutex> hold(nx_frame_lock);
        wait_flip_held();
        int i = frame_buffer();
        if (i < 0) i = nx_frame.pixels ? draw_other() : bufs.front;
        if (drmModeSetCrtc(fd, crtc_id, dumb[i].fb_id, 0, 0, &conn_id, 1, &mode) == 0) {
            now_shown(i);
            mode_set = true;
        } else {
            fprintf(stderr, "nx: drm: %s: cannot set the mode again: %s\n", card_path,
                    strerror(errno));
        }
    }
    drop_old_buffers();   // shown from the new ones now
}

static bool same_mode(const drmModeModeInfo &a, const drmModeModeInfo &b) {
    return a.hdisplay == b.hdisplay && a.vdisplay == b.vdisplay && a.clock == b.clock &&
           a.htotal == b.htotal && a.vtotal == b.vtotal && a.flags == b.flags;
}

// The connectors as they are now (a hotplug, the console's return): the output and mode chosen
// as at the start. A new one gets buffers of its size and the frame at its placed size; with
// none, what was shown is left on the CRTC (the TV sees nothing of it) until a display is back.
static void probe_again() {
    if (fd < 0 || nx_console_away()) return;   // the console's return probes
    uint32_t old_conn = conn_id, old_crtc = crtc_id;
    drmModeModeInfo old_mode = mode;
    bool had = bufs.count > 0;
    reasons[0] = '\0';
    if (!find_output(card_path, card_num)) {
        conn_id = old_conn, crtc_id = old_crtc, mode = old_mode;
        if (had && !gone)
            fprintf(stderr, "nx: drm: %s: the display is gone; waiting for one\n", card_path);
        gone = true;
        return;
    }
    gone = false;
    if (!had || conn_id != old_conn || crtc_id != old_crtc || !same_mode(mode, old_mode)) {
        batch_buffer = -1;
        wait_flip();
        retire_buffers();
        if (crtc_id != old_crtc || !saved_crtc) {
            if (saved_crtc) drmModeFreeCrtc(saved_crtc);
            saved_crtc = drmModeGetCrtc(fd, crtc_id);
        }
        if (!make_buffers()) {
            fprintf(stderr, "nx: drm: %s: cannot make a buffer of %dx%d; waiting for another "
                            "display\n",
                    card_path, mode.hdisplay, mode.vdisplay);
            return;
        }
        const NxRect &p = bufs.sc[0].place;
        nx_frame_want(p.w, p.h);
        fprintf(stderr, "nx: drm: %s %dx%d, screen %dx%d shown at %d,%d %dx%d, %d buffer%s\n",
                card_path, mode.hdisplay, mode.vdisplay, scr_w, scr_h, p.x, p.y, p.w, p.h,
                bufs.count, bufs.count > 1 ? "s" : "");
    }
    show_whole();
}

// The console or another program set its own mode meanwhile, and a display may have come or
// gone: ours again, with all the screen.
static void enter() {
    if (drop_error) {
        fprintf(stderr, "nx: drm: %s: could not let the display go for the other console: %s\n",
                card_path, strerror(drop_error));
        drop_error = 0;
    }
    if (drmSetMaster(fd) != 0) {
        fprintf(stderr, "nx: drm: %s: the display cannot be taken back (%s): another program "
                        "holds it; nothing is shown until the next return to this console\n",
                card_path, strerror(errno));
        return;
    }
    probe_again();
}

static const NxBoxOutput output = {&nx_backend_drm, open_device, restore_crtc, leave, enter,
                                   close_device, draw,         show_batch};

static int drm_open(int *w, int *h) { return nx_box_open(output, w, h); }
static void drm_close() { nx_box_close(output); }

const NxBackend nx_backend_drm = {"drm", drm_open, nx_box_show, drm_close, nx_box_ending};
