// The bare-box backends' start and stop, around their device code.
#include "box/box.h"
#include "base/frame.h"
#include "base/watch.h"
#include "box/cec.h"
#include "box/console.h"
#include "box/evdev.h"

#include <cstdio>
#include <cstdlib>

static const NxBoxOutput *output;   // the one open, for the console's switches

static void leave() {
    if (const NxBoxOutput *out = output) out->leave();
}

// Keys pressed on the other console, or while the program was busy, are not the menu's.
static void enter() {
    if (const NxBoxOutput *out = output) out->enter();
    nx_evdev_discard();
}

static void console_back(int, short, void *) { nx_console_woken(); }

int nx_box_open(const NxBoxOutput &out, int *w, int *h) {
    NxInset inset;
    const char *overscan = getenv("NX_OVERSCAN");
    if (overscan && *overscan && !nx_parse_overscan(overscan, &inset))
        fprintf(stderr, "nx: NX_OVERSCAN=%s: not N, X,Y or L,T,R,B pixels; none used\n", overscan);
    char device[NX_BOX_DEVICE_LEN] = "";
    NxBuffers *bufs = out.open(*w, *h, inset, device, sizeof device);
    if (!bufs) {
        out.close();
        return -1;
    }
    // The screen is drawn at the size it lands at, and copied out one for one.
    const NxRect &p = bufs->sc[0].place;
    for (int i = 0; i < bufs->count; i++) nx_scaler_one_to_one(&bufs->sc[i]);
    nx_frame_want(p.w, p.h);
    fprintf(stderr, "nx: %s: %s, screen %dx%d shown at %d,%d %dx%d, %d buffer%s\n", out.backend->name,
            device, *w, *h, p.x, p.y, p.w, p.h, bufs->count, bufs->count > 1 ? "s" : "");
    output = &out;
    nx_console_take(leave, enter);
    if (nx_console_wake_fd() >= 0) nx_watch_add(nx_console_wake_fd(), POLLIN, console_back, nullptr);
    nx_signals_take(out.restore);
    nx_evdev_open();
    nx_cec_open();
    return 0;
}

void nx_box_close(const NxBoxOutput &out) {
    nx_signals_release();
    nx_evdev_close();
    nx_cec_close();
    out.close();
    if (nx_console_wake_fd() >= 0) nx_watch_remove(nx_console_wake_fd());
    nx_console_release();
    output = nullptr;
}

// Nothing is drawn while another console is shown: the console's return shows it all.
void nx_box_present(const uint32_t *fb, int stride, int x, int y, int w, int h) {
    if (output && !nx_console_away()) output->draw(fb, stride, NxRect{x, y, w, h});
}

void nx_box_flush() {
    if (output && !nx_console_away()) output->show();
}

int nx_box_next_input(NxInput *, int timeout_ms) {
    nx_watch_run(timeout_ms);
    return 0;
}
