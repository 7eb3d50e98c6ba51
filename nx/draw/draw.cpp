// The screen's framebuffer, the mapping of screen coordinates to its device pixels, and
// rectangles into it.
#include "draw/draw.h"
#include "base/scale.h"

#include <cstdlib>

pixman_image_t *nx_fb;
uint32_t *nx_fb_pixels;
int nx_fb_w, nx_fb_h, nx_fb_stride;
int nx_scr_w, nx_scr_h;
static bool fb_given;   // nx_fb_pixels are someone else's
// Drawn with the unused byte opaque: where the frame is a window's buffer, a compositor's
// screenshot may take that byte for alpha. Every colour is opaque, so the colours are those of
// x8r8g8b8.
constexpr pixman_format_code_t NX_FB_FORMAT = PIXMAN_a8r8g8b8;
constexpr uint32_t NX_FB_OPAQUE = 0xFF000000u;

int nx_draw_open(int scr_w, int scr_h, int dev_w, int dev_h, uint32_t *pixels, int stride) {
    nx_draw_close();
    nx_scr_w = scr_w;
    nx_scr_h = scr_h;
    nx_fb_w = dev_w;
    nx_fb_h = dev_h;
    nx_fb_stride = pixels && stride > 0 ? stride : dev_w * 4;
    fb_given = pixels != nullptr;
    nx_fb_pixels = pixels ? pixels : (uint32_t *)calloc((size_t)dev_w * dev_h, 4);
    nx_fb = nx_fb_pixels
                ? pixman_image_create_bits(NX_FB_FORMAT, dev_w, dev_h, nx_fb_pixels, nx_fb_stride)
                : nullptr;
    if (nx_fb) return 0;
    nx_draw_close();
    return -1;
}

void nx_draw_retarget(uint32_t *pixels) {
    if (!fb_given || !nx_fb || pixels == nx_fb_pixels) return;
    pixman_image_t *to = pixman_image_create_bits(NX_FB_FORMAT, nx_fb_w, nx_fb_h, pixels, nx_fb_stride);
    if (!to) abort();   // a few bytes of pixman's own: nothing sensible is left to draw into
    pixman_image_unref(nx_fb);
    nx_fb = to;
    nx_fb_pixels = pixels;
}

void nx_draw_resampled(const uint32_t *pixels, int w, int h, int stride) {
    nx_scale_into(nx_fb, NxRect{0, 0, nx_fb_w, nx_fb_h}, pixels, w, h, stride);
}

void nx_draw_close() {
    if (nx_fb) pixman_image_unref(nx_fb);
    if (!fb_given) free(nx_fb_pixels);
    fb_given = false;
    nx_fb = nullptr;
    nx_fb_pixels = nullptr;
}

// round(v * dev / scr), halves up, for any sign of v.
static long scaled(long v, long dev, long scr) {
    if (dev == scr) return v;
    long n = v * dev * 2 + scr, d = 2 * scr;
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// The first screen position whose device edge is at or before d (cover) or at or after d.
static long back_x(long d, long dev, long scr, bool at_or_before) {
    long v = dev == scr ? d : d * scr / dev;
    if (at_or_before) {
        while (scaled(v, dev, scr) > d) v--;
        while (scaled(v + 1, dev, scr) <= d) v++;
    } else {
        while (scaled(v, dev, scr) < d) v++;
        while (scaled(v - 1, dev, scr) >= d) v--;
    }
    return v;
}

NxRect nx_screen_cover(const NxRect &d) {
    long x0 = back_x(d.x, nx_fb_w, nx_scr_w, true), y0 = back_x(d.y, nx_fb_h, nx_scr_h, true);
    long x1 = back_x(d.x + d.w, nx_fb_w, nx_scr_w, false);
    long y1 = back_x(d.y + d.h, nx_fb_h, nx_scr_h, false);
    return NxRect{(int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0)};
}

NxRect nx_screen_inside(const NxRect &d) {
    long x0 = back_x(d.x, nx_fb_w, nx_scr_w, false), y0 = back_x(d.y, nx_fb_h, nx_scr_h, false);
    long x1 = back_x(d.x + d.w, nx_fb_w, nx_scr_w, true);
    long y1 = back_x(d.y + d.h, nx_fb_h, nx_scr_h, true);
    if (x1 <= x0 || y1 <= y0) return NxRect{0, 0, 0, 0};
    return NxRect{(int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0)};
}

long nx_dev_x(long x) { return scaled(x, nx_fb_w, nx_scr_w); }
long nx_dev_y(long y) { return scaled(y, nx_fb_h, nx_scr_h); }

NxRect nx_dev_rect(const NxRect &r) {
    if (nx_fb_w == nx_scr_w && nx_fb_h == nx_scr_h) return r;
    long x0 = nx_dev_x(r.x), y0 = nx_dev_y(r.y);
    long x1 = nx_dev_x((long)r.x + r.w), y1 = nx_dev_y((long)r.y + r.h);
    return NxRect{(int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0)};
}

int nx_dev_length(int h) {
    long d = scaled(h, nx_fb_h, nx_scr_h);
    return d < 1 ? 1 : (int)d;
}

int nx_dev_line() { return nx_dev_length(1); }

pixman_color_t nx_pixman_color(MWCOLORVAL c) {
    pixman_color_t p;
    p.red = (uint16_t)((c & 0xFF) * 0x101);
    p.green = (uint16_t)((c >> 8 & 0xFF) * 0x101);
    p.blue = (uint16_t)((c >> 16 & 0xFF) * 0x101);
    p.alpha = (uint16_t)((c >> 24 & 0xFF) * 0x101);
    return p;
}

// The screen has no alpha channel: a fill replaces what is there with the colour's RGB.
void nx_fill_device(const NxRect &r, MWCOLORVAL c) {
    if (r.w <= 0 || r.h <= 0) return;
    uint32_t px = NX_FB_OPAQUE | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    pixman_fill(nx_fb_pixels, nx_fb_stride / 4, 32, r.x, r.y, r.w, r.h, px);
    nx_damage(r);
}

void nx_fill(const NxRect &r, MWCOLORVAL c) { nx_fill_device(nx_dev_rect(r), c); }

void nx_fill_clipped(const NxTarget &t, int x, int y, int w, int h, MWCOLORVAL c) {
    NxRect r{t.ox + x, t.oy + y, w, h};
    if (nx_clip(&r, t.clip)) nx_fill(r, c);
}

// The bars in device pixels, each clipped to the device rectangle of what shows; at scale 1
// the rows and columns x to x+w-1, y to y+h-1 as ever.
void nx_outline(const NxTarget &t, int x, int y, int w, int h, MWCOLORVAL c) {
    if (w <= 0 || h <= 0) return;
    NxRect d = nx_dev_rect(NxRect{t.ox + x, t.oy + y, w, h}), clip = nx_dev_rect(t.clip);
    int line = nx_dev_line();
    int tw = line < d.w ? line : d.w, th = line < d.h ? line : d.h;
    NxRect bars[4] = {
        {d.x, d.y, d.w, th},                            // top
        {d.x, d.y + d.h - th, d.w, th},                 // bottom
        {d.x, d.y + th, tw, d.h - 2 * th},              // left
        {d.x + d.w - tw, d.y + th, tw, d.h - 2 * th},   // right
    };
    for (NxRect &b : bars)
        if (nx_clip(&b, clip)) nx_fill_device(b, c);
}
