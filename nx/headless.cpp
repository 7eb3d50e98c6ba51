// The headless backend, for tests: input is injected, shown pixels are kept for reading back.
#include "backend.h"
#include "internal.h"
#include "testing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <png.h>
#include <time.h>

// Injected input waits in a queue that next_input empties oldest first, while each present copies
// one framebuffer rectangle into a separate copy of the screen. A test can so compare what was
// drawn with what was presented. Open must come before the first present, since it allocates that
// copy.
static std::deque<NxInput> injected;
static uint32_t *shown;
static int shown_w, shown_h;
static int presents;

// Zeroed memory makes a pixel that was never presented read as opaque black, 0xFF000000, unlike
// the 0 returned outside the screen.
static int headless_open(int *w, int *h) {
    shown_w = *w;
    shown_h = *h;
    shown = (uint32_t *)calloc((size_t)*w * *h, 4);
    presents = 0;
    return shown ? 0 : -1;
}

// The source stride is in bytes, but the copy is packed at shown_w pixels a row, so the two
// offsets are computed differently. Nothing is clipped here: the rectangle must lie inside the
// screen.
static void headless_present(const uint32_t *fb, int stride, int x, int y, int w, int h) {
    for (int r = y; r < y + h; r++)
        memcpy(shown + (size_t)r * shown_w + x, (const char *)fb + (size_t)r * stride + x * 4,
               (size_t)w * 4);
    presents++;
}

static int headless_next_input(NxInput *in, int timeout_ms) {
    if (!injected.empty()) {
        *in = injected.front();
        injected.pop_front();
        return 1;
    }
    // Nothing can arrive while we sleep (tests inject from this thread): just let the time pass.
    if (timeout_ms > 0) {
        // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
        timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
    return 0;
}

// Input still queued goes too, so it cannot reach the next session; open itself leaves the queue
// alone, which lets a test inject first.
static void headless_close() {
    free(shown);
    shown = nullptr;
    injected.clear();
}

const NxBackend nx_backend_headless = {"headless", headless_open, headless_present,
                                       headless_next_input, headless_close, nullptr};

void nxtest_use_headless(int w, int h) { nx_backend_insist(&nx_backend_headless, w, h); }

void nxtest_key(MWKEY key, bool down) {
    injected.push_back(NxInput{down ? NX_INPUT_KEY_DOWN : NX_INPUT_KEY_UP, key, 0});
}

void nxtest_key_press(MWKEY key) {
    nxtest_key(key, true);
    nxtest_key(key, false);
}

void nxtest_close_request() { injected.push_back(NxInput{NX_INPUT_CLOSE, 0, 0}); }

// Swaps red and blue and forces alpha: 0x00112233 becomes 0xFF332211.
static MWCOLORVAL to_colorval(uint32_t px) {
    return 0xFF000000u | (px & 0xFF) << 16 | (px & 0xFF00) | (px >> 16 & 0xFF);
}

MWCOLORVAL nxtest_pixel(int x, int y) {
    if (!nx_fb_pixels || x < 0 || y < 0 || x >= nx_fb_w || y >= nx_fb_h) return 0;
    return to_colorval(nx_fb_pixels[(size_t)y * (nx_fb_stride / 4) + x]);
}

MWCOLORVAL nxtest_shown_pixel(int x, int y) {
    if (!shown || x < 0 || y < 0 || x >= shown_w || y >= shown_h) return 0;
    return to_colorval(shown[(size_t)y * shown_w + x]);
}

int nxtest_presents() { return presents; }
int nxtest_live_fonts() { return nx_fonts_live(); }
int nxtest_live_pictures() { return nx_pictures_live(); }

int nxtest_save_png(const char *path) {
    if (!nx_fb_pixels) return -1;
    FILE *f = fopen(path, "wbe");
    if (!f) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A libpng error in any later call jumps back here, so creation and write failures share this
    // cleanup. When png is null, info is null too and setjmp is not reached.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, nx_fb_w, nx_fb_h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // On a little-endian machine a pixel lies in memory as blue, green, red, unused. These two
    // settings drop the fourth byte and swap the rest to RGB.
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_set_bgr(png);
    for (int y = 0; y < nx_fb_h; y++)
        png_write_row(png, (png_bytep)(nx_fb_pixels + (size_t)y * (nx_fb_stride / 4)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return 0;
}
