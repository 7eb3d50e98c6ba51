// The headless backend, for tests: input is injected (straight into the event queue, from the
// test's thread); what it was given to show is the last shown frame itself, read back from it.
#include "headless/headless.h"
#include "base/base.h"
#include "base/frame.h"
#include "base/queue.h"
#include "headless/testing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <time.h>

static int scr_w, scr_h;
static int want_w, want_h;          // the size to show at; 0: the screen's
static bool draw_into;              // the screen drawn into the frame, as on the box
static int presents;
static long presented_pixels;
static NxRect last_rects[NX_PRESENT_RECTS];   // the last showing's
static int last_count;

static int headless_open(int *w, int *h) {
    scr_w = *w;
    scr_h = *h;
    if (want_w > 0 && (want_w != *w || want_h != *h)) nx_frame_want(want_w, want_h);
    want_w = want_h = 0;
    if (draw_into) nx_frame_draw_into(true);
    presents = 0;
    presented_pixels = 0;
    last_count = 0;
    return 0;
}

// n must be at most NX_PRESENT_RECTS, the room in last_rects. However many rectangles come, the
// call counts as one showing.
static void headless_show(const NxRect *rects, int n) {
    for (int i = 0; i < n; i++) {
        presented_pixels += (long)rects[i].w * rects[i].h;
        last_rects[i] = rects[i];
    }
    last_count = n;
    presents++;
}

static void headless_close() {}

const NxBackend nx_backend_headless = {"headless", headless_open, headless_show, headless_close,
                                       nullptr};

void nxtest_use_headless(int w, int h) { nx_backend_insist(&nx_backend_headless, w, h); }

void nxtest_use_headless_shown(int w, int h, int dev_w, int dev_h) {
    nxtest_use_headless(w, h);
    want_w = dev_w;
    want_h = dev_h;
}

void nxtest_headless_draw_into(bool on) { draw_into = on; }

void nxtest_key(MWKEY key, bool down) {
    nx_queue_input(NxInput{down ? NX_INPUT_KEY_DOWN : NX_INPUT_KEY_UP, key, 0});
}

void nxtest_key_press(MWKEY key) {
    nxtest_key(key, true);
    nxtest_key(key, false);
}

void nxtest_close_request() { nx_queue_input(NxInput{NX_INPUT_CLOSE, 0, 0}); }

// Red moves to the lowest byte: 0x00FF0000 becomes 0xFF0000FF.
MWCOLORVAL nxtest_colorval(uint32_t px) {
    return 0xFF000000u | (px & 0xFF) << 16 | (px & 0xFF00) | (px >> 16 & 0xFF);
}

MWCOLORVAL nxtest_shown_pixel(int x, int y) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    if (!nx_frame.pixels || x < 0 || y < 0 || x >= scr_w || y >= scr_h) return 0;
    // Takes the screen pixel's centre, x + 1/2, doubled to stay in whole numbers. For a 1280 wide
    // screen in a 1920 wide frame, x = 1 gives 3 * 1920 / 2560, rounded down to 2.
    int dx = (int)((2L * x + 1) * nx_frame.w / (2L * scr_w));
    int dy = (int)((2L * y + 1) * nx_frame.h / (2L * scr_h));
    return nxtest_colorval(nx_frame.pixels[(size_t)dy * (nx_frame.stride / 4) + dx]);
}

int nxtest_presents() { return presents; }
long nxtest_presented_pixels() { return presented_pixels; }

// A result above max tells the caller the list was cut: with 5 rectangles and max 3, three are
// copied and 5 is returned.
int nxtest_last_present(NxTestRect *out, int max) {
    int n = last_count < max ? last_count : max;
    for (int i = 0; i < n; i++)
        out[i] = NxTestRect{last_rects[i].x, last_rects[i].y, last_rects[i].w, last_rects[i].h};
    return last_count;
}
