// The bare-box backends' start and stop, around their device code.
#include "box/box.h"
#include "base/frame.h"
#include "box/cec.h"
#include "box/console.h"
#include "box/evdev.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>   // usleep

// Root's alone, as devtmpfs makes a node: no owner, group or mode of udev's yet.
static bool node_unsettled(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && st.st_uid == 0 && st.st_gid == 0 &&
           (st.st_mode & 07777) == 0600;
}

int nx_box_open_node(const char *path, int flags) {
    int fd = open(path, flags);
    if (fd >= 0 || errno != EACCES || !node_unsettled(path)) return fd;
    for (int waited = 0; waited < NX_NODE_WAIT_MS && node_unsettled(path);
         waited += NX_NODE_STEP_MS)
        usleep(NX_NODE_STEP_MS * 1000);
    return open(path, flags);
}

static const NxBoxOutput *output;   // the one open, for the console's switches

static void leave() {
    nx_evdev_grab(false);
    if (const NxBoxOutput *out = output) out->leave();
}

// Keys pressed on the other console, or while the program was busy, are not the menu's.
static void enter() {
    if (const NxBoxOutput *out = output) out->enter();
    nx_evdev_discard();
    nx_evdev_grab(true);
}

// An ending signal, just before the program ends: the display put back, the TV told the box
// is gone, the console given back.
void nx_box_ending() {
    if (const NxBoxOutput *out = output) out->restore();
    nx_cec_release();
    nx_console_release();
}

int nx_box_open(const NxBoxOutput &out, int *w, int *h) {
    NxInset inset;
    const char *overscan = getenv("NX_OVERSCAN");
    if (overscan && *overscan && !nx_parse_overscan(overscan, &inset))
        fprintf(stderr, "nx: NX_OVERSCAN=%s: not N, X,Y or L,T,R,B pixels; none used\n", overscan);
    char device[NX_BOX_DEVICE_LEN] = "";
    // The console first: when another one is in front, the display is left to it (the open
    // sets no mode) until this one is shown.
    output = &out;
    nx_console_take(leave, enter);
    NxBuffers *bufs = out.open(*w, *h, inset, device, sizeof device);
    if (!bufs) {
        output = nullptr;
        out.close();
        nx_console_release();
        return -1;
    }
    // The screen is drawn at the size it lands at, into the frame itself, and copied out one
    // for one.
    nx_frame_draw_into(true);
    const NxRect &p = bufs->sc[0].place;
    for (int i = 0; i < bufs->count; i++) nx_scaler_one_to_one(&bufs->sc[i]);
    nx_frame_want(p.w, p.h);
    if (bufs->count == 0)   // DRM with no display yet: its hotplug brings the line below
        fprintf(stderr, "nx: %s: %s: no display connected; waiting for one\n", out.backend->name,
                device);
    else
        fprintf(stderr, "nx: %s: %s, screen %dx%d shown at %d,%d %dx%d, %d buffer%s\n",
                out.backend->name, device, *w, *h, p.x, p.y, p.w, p.h, bufs->count,
                bufs->count > 1 ? "s" : "");
    nx_evdev_open();
    nx_cec_open();
    return 0;
}

void nx_box_close(const NxBoxOutput &out) {
    nx_evdev_close();
    nx_cec_close();
    out.close();
    nx_console_release();
    output = nullptr;
}

// Nothing is drawn while another console is shown: the console's return shows it all.
void nx_box_show(const NxRect *rects, int n) {
    if (!output || nx_console_away()) return;
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    for (int i = 0; i < n; i++) output->draw(nx_frame.pixels, nx_frame.stride, rects[i]);
    output->show();
}

static bool remotes_open;

void nx_box_remotes_open() {
    nx_evdev_open_remotes();
    nx_cec_open();
    remotes_open = true;
}

void nx_box_remotes_ending() {
    if (remotes_open) nx_cec_release();
}

void nx_box_remotes_close() {
    if (!remotes_open) return;
    nx_evdev_close();
    nx_cec_close();
    remotes_open = false;
}
