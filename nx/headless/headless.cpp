// The headless backend, for tests: input is injected (straight into the event queue, from the
// test's thread), shown pixels are kept for reading back.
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

static uint32_t *shown;
static int shown_w, shown_h;        // device pixels
static int scr_w, scr_h;
static int want_w, want_h;          // the size to show at; 0: the screen's
static int presents;
static long presented_pixels;
static NxRect last_rects[NX_PRESENT_RECTS];   // the last showing's
static int last_count;

static int headless_open(int *w, int *h) {
    scr_w = *w;
    scr_h = *h;
    shown_w = want_w > 0 ? want_w : *w;
    shown_h = want_w > 0 ? want_h : *h;
    want_w = want_h = 0;
    if (shown_w != *w || shown_h != *h) nx_frame_want(shown_w, shown_h);
    shown = (uint32_t *)calloc((size_t)shown_w * shown_h, 4);
    presents = 0;
    presented_pixels = 0;
    last_count = 0;
    return shown ? 0 : -1;
}

static void headless_show(const NxRect *rects, int n) {
    std::lock_guard<std::mutex> hold(nx_frame_lock);
    for (int i = 0; i < n; i++) {
        const NxRect &r = rects[i];
        for (int y = r.y; y < r.y + r.h; y++)
            memcpy(shown + (size_t)y * shown_w + r.x,
                   (const char *)nx_frame.pixels + (size_t)y * nx_frame.stride + r.x * 4,
                   (size_t)r.w * 4);
        presented_pixels += (long)r.w * r.h;
        last_rects[i] = r;
    }
    last_count = n;
    presents++;
}

static void headless_close() {
    free(shown);
    shown = nullptr;
}

const NxBackend nx_backend_headless = {"headless", headless_open, headless_show, headless_close};

void nxtest_use_headless(int w, int h) { nx_backend_insist(&nx_backend_headless, w, h); }

void nxtest_use_headless_shown(int w, int h, int dev_w, int dev_h) {
    nxtest_use_headless(w, h);
    want_w = dev_w;
    want_h = dev_h;
}

void nxtest_key(MWKEY key, bool down) {
    nx_queue_input(NxInput{down ? NX_INPUT_KEY_DOWN : NX_INPUT_KEY_UP, key, 0});
}

void nxtest_key_press(MWKEY key) {
    nxtest_key(key, true);
    nxtest_key(key, false);
}

void nxtest_close_request() { nx_queue_input(NxInput{NX_INPUT_CLOSE, 0, 0}); }

MWCOLORVAL nxtest_colorval(uint32_t px) {
    return 0xFF000000u | (px & 0xFF) << 16 | (px & 0xFF00) | (px >> 16 & 0xFF);
}

MWCOLORVAL nxtest_shown_pixel(int x, int y) {
    if (!shown || x < 0 || y < 0 || x >= scr_w || y >= scr_h) return 0;
    int dx = (int)((2L * x + 1) * shown_w / (2L * scr_w));
    int dy = (int)((2L * y + 1) * shown_h / (2L * scr_h));
    return nxtest_colorval(shown[(size_t)dy * shown_w + dx]);
}

int nxtest_presents() { return presents; }
long nxtest_presented_pixels() { return presented_pixels; }

int nxtest_last_present(NxTestRect *out, int max) {
    int n = last_count < max ? last_count : max;
    for (int i = 0; i < n; i++)
        out[i] = NxTestRect{last_rects[i].x, last_rects[i].y, last_rects[i].w, last_rects[i].h};
    return last_count;
}
